// The back end's mail-server errors that name a passing cause, shown in the page's
// language; the server's own words after them (the cause) stay as they come, and
// every other error is shown as it comes.
import { t } from "../i18n.js";

const MAIL_ERRORS = [
  ["Postfach wird gerade von einem anderen Programm benutzt", "errMailboxInUse"],
  ["POP3-Server ist voruebergehend ausgelastet", "errPop3Busy"],
  ["POP3-Server meldet einen dauerhaften Fehler (Betreiber des Servers fragen)", "errPop3SystemFailure"],
  ["Der POP3-Server haelt noch die letzte, abgebrochene Sitzung dieses Programms fest; die naechste Pruefung versucht es erneut",
    "errPop3OwnSessionHeld"],
  ["Der POP3-Server gibt Mails keine oder doppelte Kennungen (UIDL); das Programm unterscheidet sie selbst nach ihren Kopfzeilen",
    "errPop3IdsUnclear"],
  ["Die Mail ist auf dem POP3-Server nicht sicher von einer anderen zu unterscheiden und wird dort nicht geoeffnet oder geloescht",
    "errPop3UnclearMail"],
];

export function mailErrorText(text) {
  const s = String(text ?? "");
  for (const [german, key] of MAIL_ERRORS) {
    if (s === german) return t(key);
    if (s.startsWith(`${german}: `)) return `${t(key)}${s.slice(german.length)}`;
  }
  return s;
}
