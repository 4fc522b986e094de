// The back end's refusals of form values (it answers them in German, by fixed texts that
// never quote the value), shown in the page's language; a mail-server error as
// mailErrorText shows it; any other error as it comes.
import { t } from "../i18n.js";
import { errorText } from "./dom.js";
import { mailErrorText } from "./mail-errors.js";

const INPUT_ERRORS = new Map([
  ["Nach einer Änderung von Protokoll, Host, Port oder Benutzername muss das Passwort neu eingegeben werden", "errPasswordAgain"],
  ["Der Host darf nicht leer sein", "errHostEmpty"],
  ["Der Host darf höchstens 253 Bytes lang sein", "errHostTooLong"],
  ["Der Host darf keine Leer- oder Steuerzeichen enthalten", "errHostChars"],
  ["Der Benutzername darf höchstens 320 Bytes lang sein", "errUserTooLong"],
  ["Der Benutzername darf keine Steuerzeichen enthalten", "errUserChars"],
  ["Das Label darf höchstens 200 Zeichen lang sein", "errLabelTooLong"],
  ["Der Port muss zwischen 1 und 65535 liegen", "errPortRange"],
  ["Der Whitelist-Eintrag ist keine gültige E-Mail-Adresse", "errWhitelistAddress"],
  ["Der Whitelist-Eintrag ist kein gültiger Domainname", "errWhitelistDomain"],
  ["Der Whitelist-Eintrag ist eine öffentliche Endung, keine eigene Domain", "errWhitelistPublicSuffix"],
  ["Die Zone ist kein gültiger Domainname", "errZoneDomain"],
  ["Das Label darf keine Steuerzeichen enthalten", "errLabelChars"],
  ["Der Name darf höchstens 200 Zeichen lang sein", "errNameTooLong"],
  ["Der Name darf keine Steuerzeichen enthalten", "errNameChars"],
  ["Name und Zone/Domain dürfen nicht leer sein.", "errNameZoneEmpty"],
  ["Die Quellen-ID ist ungültig", "errSourceId"],
  ["Das Abrufintervall muss mindestens 60 Sekunden betragen", "errPollMinimum"],
  ["Unbekannte Sprache; erlaubt sind de, en, fr, es und it", "errLanguageCode"],
  ["Autostart wird beim Wiederherstellen nicht eingeschaltet", "errAutostartNotRestored"],
  ["Konto nicht gefunden", "errAccountNotFound"],
  ["Quelle nicht gefunden", "errSourceNotFound"],
  ["Whitelist-Eintrag nicht gefunden", "errWhitelistNotFound"],
  ["Mail nicht gefunden", "errMailNotFound"],
  ["Der Benutzername braucht mindestens ein sichtbares Zeichen", "errUserInvisible"],
  ["Das Label braucht mindestens ein sichtbares Zeichen", "errLabelInvisible"],
  ["Der Name braucht mindestens ein sichtbares Zeichen", "errNameInvisible"],
  ["Die Konto-ID steht mehrfach in der Datei", "errAccountIdTwice"],
  ["Das Passwort darf keine Zeilenumbrüche (CR, LF) und kein NUL-Zeichen enthalten", "errPasswordChars"],
  ["Die Domain ist kein gültiger Domainname", "errDomainInvalid"],
  ["Die Domain ist eine öffentliche Endung, keine eigene Domain", "errPublicSuffix"],
  ["Die Absenderadresse ist keine gültige E-Mail-Adresse", "errSenderAddress"],
  ["Der Lernlisten-Eintrag enthält Werte, die das Programm nicht schreibt", "errLearnedValues"],
  ["Die Modell-ID ist weder ein Katalogmodell noch eine Modelldatei im Modellordner", "errModelId"],
]);

export function inputErrorText(err) {
  const text = errorText(err);
  const key = INPUT_ERRORS.get(text);
  return key ? t(key) : mailErrorText(text);
}
