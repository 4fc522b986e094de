// Translation table and lookup of the page. German is the default and the fallback.
// Nothing here touches the document or the storage at import; every function reads
// the stored language when it is called.
//
// Glossary (recurring terms, one form per language):
//   term            de                  en             fr                    es                    it
//   mail            Mail                mail           mail                  correo                mail
//   settings        Einstellungen       settings       Paramètres            Ajustes               Impostazioni
//   update (noun)   Update              update         mise à jour           actualización         aggiornamento
//   release notes   Hinweise/Changelog  notes          notes de version      notas de la versión   note di rilascio
//   install         installieren        install        installer             instalar              installare
//   finding         Fund                finding        alerte                hallazgo              rilevamento
//   risk level      Risikostufe         risk level     niveau de risque      nivel de riesgo       livello di rischio
//   stage 1 / 2     Stufe 1 / 2         stage 1 / 2    étape 1 / 2           fase 1 / 2            fase 1 / 2
//   AI model        KI-Modell           AI model       modèle d'IA           modelo de IA          modello IA
//   block list      Blacklist-Quelle    blocklist      liste de blocage      lista de bloqueo      blacklist
//   tray            Tray                tray           zone de notification  bandeja del sistema   area di notifica
// Quotation marks: de „…“, en “…”, fr « … » (no-break spaces inside), es «…», it «…».
// Address: informal in every language but English (du, tu, tú, tu).

export const STORAGE_KEY = "brenviajunkwarden.lang";
export const LANGS = ["de", "en", "fr", "es", "it"];

const de = {
  navMails: "Mails",
  navSettings: "Einstellungen",
  navHelpMenu: "Hilfe ▾",
  navHelp: "Hilfe",
  navFaq: "FAQ",
  navAbout: "Über",
  navUpdates: "Updates & Changelog",

  updateIntervalLabel: "Automatische Hintergrundprüfung",
  updateIntervalOff: "Aus (nur manuell)",
  updateIntervalDaily: "Täglich",
  updateIntervalWeekly: "Wöchentlich",
  updateIntervalMonthly: "Monatlich",
  updateAutoInstallLabel: "Gefundenes Update automatisch installieren",
  updateAutoInstallHint: "Gilt nur zusammen mit der Hintergrundprüfung. Ohne Haken wird ein gefundenes Update nur angezeigt; mit Haken installiert das Programm es selbst und startet danach neu.",
  updateTitle: "Updates",
  updateBadge: "Update {version} verfügbar",
  updateBadgeTitle: "Neue Version gefunden – Änderungen anzeigen und installieren",
  updateNowBtn: "Jetzt aktualisieren",
  updateNowBusy: "Wird aktualisiert…",
  updateTooltipTitle: "Neue Version {version}",
  updateTooltipHint: "Klick auf „Jetzt aktualisieren“ lädt die Version herunter, installiert sie und startet das Programm sofort neu.",
  updateTooltipBusy: "Wird heruntergeladen und installiert – das Programm startet danach automatisch neu.",
  versionBadgeTitle: "Änderungen dieser Version anzeigen (Changelog)",
  newReleaseTitle: "Neu in Version {version}",
  releaseModalInstalled: "Installiert ist Version {version}.",
  noReleaseNotes: "Für diese Version liegen keine Hinweise vor.",
  closeBtn: "Schließen",
  currentReleaseTitle: "Neu in Version {version} ({date})",
  fullChangelogLink: "Vollständigen Changelog auf der Webseite ansehen",
  checkUpdateBtn: "Nach Updates suchen",
  checkingUpdate: "Suche nach Updates…",
  updateAvailable: "Update verfügbar: Version {version}",
  upToDate: "Du hast die neueste Version ({version}).",
  updateCheckFailed: "Versionsprüfung nicht verfügbar (Webseite evtl. noch nicht erreichbar).",
  downloadPageLink: "Zur Download-Seite",
  updateInstallBtn: "Jetzt installieren",
  updateInstalling: "Update {version} wird heruntergeladen und installiert…",
  updateInstallFailed: "Installation fehlgeschlagen – bitte manuell herunterladen",

  helpHeading: "Hilfe",
  faqHeading: "Häufige Fragen",
  aboutLegalImpressum: "Impressum",
  aboutLegalDatenschutz: "Datenschutz",
  aboutLegalNutzungsbedingungen: "Nutzungsbedingungen",
  helpSearchPlaceholder: "Begriff in der Hilfe suchen …",
  helpSearchHits: "{count} Treffer – Enter springt zum nächsten",
  helpSearchNoHits: "Kein Treffer",

  progressOf: "{done} von {total}",
  progressRemaining: "noch ca. {time}",
  progressCalculating: "Restzeit wird berechnet …",
  progressWorking: "läuft …",
  progressFinishing: "wird abgeschlossen …",
  durSec: "{n} s",
  durMinSec: "{m} Min {s} s",
  durHourMin: "{h} Std {m} Min",

  helpSections: [
    { heading: "Tastenkürzel & aktive Mail", body: "Ein Klick macht eine Mail zur aktiven Mail (deutlich umrandet); ↑ und ↓ wechseln sie. Die Entf-Taste löscht sie vom Server (abschaltbar unter Einstellungen → Mail-Liste und Tastatur; die Sicherheitsabfrage gilt weiterhin), danach wird die nächste Mail aktiv. Esc hebt die Auswahl auf und klappt Details und Inhalt zu; ein zweites Esc schickt das Programm in den Hintergrund (Tray). Esc schließt auch Hilfe und Einstellungen und führt zurück zur Mail-Liste – bei ungespeicherten Einstellungen kommt vorher ein Hinweis. F1 öffnet die Hilfe; ihr Suchfeld springt schon beim Tippen zum ersten Treffer, Enter zum nächsten. Nach dem Löschen der letzten Mail kann das Programm von selbst in den Hintergrund gehen. Die Anzeigegröße der Liste (samt Knöpfen und Text) stellst du in den Einstellungen ein; sie bleibt erhalten." },
    { heading: "Konto einrichten", body: "Unter Einstellungen → Konten fügst du ein IMAP- oder POP3-Postfach mit Server, Port, Benutzername und Passwort hinzu. Der erste Abruf prüft die letzten 50 Mails, spätere Abrufe nur neue. Alle Kontodaten liegen verschlüsselt auf deinem Rechner, nie im Klartext." },
    { heading: "Wie die Erkennung funktioniert", body: "Stufe 1 prüft jede Mail sofort mit festen Regeln: Authentifizierung (SPF, DKIM, DMARC), Anhänge, Absenderdomain (Verwechslungs- und Unicode-Erkennung), verdächtige Formulierungen und Abgleich mit Blacklists. Grenzfälle gehen an ein lokales KI-Modell (Stufe 2), das auch prüft, ob Linktexte und im Text genannte Adressen zum echten Linkziel und zur Absenderdomain passen. Der Risikowert (0 bis 100) verrechnet alle Funde miteinander: Jeder weitere Hinweis erhöht ihn, auch wenn keiner allein schwer wiegt. Die Risikofarben (Grün, Gelb, Orange, Rot) fassen diesen Wert zusammen. Die Erkennung ist nach bestem Bemühen, keine Garantie." },
    { heading: "Mail-Liste: Details, Inhalt, Whitelist", body: "„Details“ zeigt, welche Prüfungen gelaufen sind und was sie gefunden haben. „Inhalt“ lädt den vollständigen Text erst auf Wunsch, zeigt ihn als Text oder als entschärfte HTML-Ansicht ohne Skripte und externe Inhalte und listet die Anhänge, die du genau so speichern kannst, wie sie angekommen sind. Links öffnen sich im Browser; beim Überfahren siehst du zuerst das echte Ziel. Setzt du den Absender auf die Whitelist, entfällt für ihn Stufe 2 (Stufe 1 läuft weiter). Löschen entfernt die Mail endgültig vom Mailserver, nicht nur aus der Liste." },
    { heading: "Mails suchen", body: "Das Suchfeld neben dem Knopf für das Mail-Programm durchsucht Betreff, Absender, Empfänger und Inhalt der gelisteten Mails; danach bleiben nur die Treffer sichtbar, Zurücksetzen, Esc oder ein leeres Feld zeigen wieder alle. Inhalt und Empfänger durchsucht bei IMAP der Mailserver, ohne dass etwas heruntergeladen wird; POP3-Konten bieten keine Serversuche, dort zählen nur Betreff und Absender. Ein geöffneter Mailtext hat ein eigenes Suchfeld, das jeden Treffer markiert; während einer Mailsuche öffnet sich der Text mit dem Suchbegriff und springt zum ersten Treffer. Die Pfeile ▲ ▼ erscheinen nur bei mehreren Treffern und wechseln zwischen ihnen (auch Enter; in der Text- und der HTML-Ansicht)." },
    { heading: "Blacklist-Quellen", body: "Unter Einstellungen → Blacklist-Quellen kannst du externe Reputationsdienste (Domain- oder IP-Listen) hinzufügen, testen und einzeln pausieren; pausierte Quellen werden beim Scan nicht abgefragt." },
    { heading: "Autostart & Tray", body: "Ob das Programm bei der Anmeldung am Desktop mitstartet, stellst du in den Einstellungen ein. Der Schließen-Knopf des Fensters blendet es nur in den Tray aus; die Prüfung im Hintergrund läuft weiter. Beenden geht nur über das Tray-Menü." },
    { heading: "Updates", body: "Unter Hilfe → Über → Updates findest du den Knopf für die manuelle Suche und eine optionale automatische Hintergrundprüfung (täglich, wöchentlich, monatlich), die anfangs aus ist. Ein gefundenes Update wird nur angezeigt, mit seinen Hinweisen, und erst nach einem Klick auf „Jetzt installieren“ installiert – außer du hast das automatische Installieren angehakt (dann startet das Programm auch neu). Gibt es eine neuere Version, erscheinen oben neben der Versionsnummer ein Hinweis und der Knopf „Jetzt aktualisieren“; beim Überfahren siehst du eine kurze Beschreibung, und der Knopf lädt herunter, installiert und startet sofort neu." },
  ],
  faqEntries: [
    { q: "Werden meine Mails irgendwohin hochgeladen?", a: "Nein. Kopfzeilen, Text und die Prüfung in Stufe 2 laufen vollständig auf deinem Rechner. Ins Netz geht das Programm nur für: den Abruf bei deinem eigenen Mailserver, die DNS-Abfrage der Absenderdomain bei den aktivierten Blacklist-Quellen, die Update-Prüfung, das Herunterladen eines KI-Modells, wenn du eines auswählst, die Verbindung zum lokalen KI-Server (Lemonade Server) auf deinem eigenen Rechner und – nur wenn du zustimmst – die Abfrage, ob es von diesem Server eine neue Version gibt. Deine Mails selbst werden dabei nirgendwohin geschickt." },
    { q: "Was macht die KI (Stufe 2) genau?", a: "Sie läuft nur bei Grenzfällen, die Stufe 1 nicht eindeutig einordnen konnte, komplett lokal (kein Cloud-Dienst), und liefert eine zusätzliche Einschätzung im Zusammenhang – mit Kategorie und Begründung." },
    { q: "Was macht der KI-Autopilot?", a: "Er lernt aus deinen Bestätigungen: Wurde dieselbe Absenderdomain mindestens zweimal über „Als sauber markieren“ als sauber bestätigt (oder hat die KI selbst zweimal einen Verdacht als unbegründet eingestuft), gelten spätere ähnliche Mails dieser Domain automatisch als sicher – erkennbar am Abzeichen für Gelerntes –, ohne die KI erneut zu fragen. Anfangs aus; einschalten kannst du ihn unter Einstellungen → KI-Autopilot. Er ändert nur die Bewertung und löscht oder verschiebt nie eine Mail." },
    { q: "Was bedeutet die Risiko-Ampel?", a: "Grün: nichts gefunden; Gelb und Orange: Verdacht unterschiedlicher Stärke; Rot: hohe Sicherheit einer konkreten Bedrohung. Der Wert (0 bis 100) verrechnet alle Funde einer Mail miteinander: Mehrere Hinweise zusammen ergeben einen höheren Wert als jeder für sich." },
  ],
};

const en = {
  navMails: "Mail",
  navSettings: "Settings",
  navHelpMenu: "Help ▾",
  navHelp: "Help",
  navFaq: "FAQ",
  navAbout: "About",
  navUpdates: "Updates & changelog",

  updateIntervalLabel: "Automatic background check",
  updateIntervalOff: "Off (manual only)",
  updateIntervalDaily: "Daily",
  updateIntervalWeekly: "Weekly",
  updateIntervalMonthly: "Monthly",
  updateAutoInstallLabel: "Install a found update automatically",
  updateAutoInstallHint: "Only applies together with the background check. Unticked, a found update is only shown; ticked, the program installs it by itself and then restarts.",
  updateTitle: "Updates",
  updateBadge: "Update {version} available",
  updateBadgeTitle: "New version found – show changes and install",
  updateNowBtn: "Update now",
  updateNowBusy: "Updating…",
  updateTooltipTitle: "New version {version}",
  updateTooltipHint: "Clicking “Update now” downloads the version, installs it and restarts the program right away.",
  updateTooltipBusy: "Downloading and installing – the program restarts automatically afterwards.",
  versionBadgeTitle: "Show the changes in this version (changelog)",
  newReleaseTitle: "New in version {version}",
  releaseModalInstalled: "Installed: version {version}.",
  noReleaseNotes: "There are no notes for this version.",
  closeBtn: "Close",
  currentReleaseTitle: "New in version {version} ({date})",
  fullChangelogLink: "See the full changelog on the website",
  checkUpdateBtn: "Check for updates",
  checkingUpdate: "Checking for updates…",
  updateAvailable: "Update available: version {version}",
  upToDate: "You have the latest version ({version}).",
  updateCheckFailed: "Version check unavailable (the website may not be reachable yet).",
  downloadPageLink: "Go to the download page",
  updateInstallBtn: "Install now",
  updateInstalling: "Downloading and installing update {version}…",
  updateInstallFailed: "Installation failed – please download it manually",

  helpHeading: "Help",
  faqHeading: "Frequently Asked Questions",
  aboutLegalImpressum: "Legal notice (in German)",
  aboutLegalDatenschutz: "Privacy policy (in German)",
  aboutLegalNutzungsbedingungen: "Terms of use (in German)",
  helpSearchPlaceholder: "Search the help …",
  helpSearchHits: "{count} hits – Enter jumps to the next",
  helpSearchNoHits: "No hits",

  progressOf: "{done} of {total}",
  progressRemaining: "about {time} left",
  progressCalculating: "Estimating time left …",
  progressWorking: "working …",
  progressFinishing: "finishing …",
  durSec: "{n} s",
  durMinSec: "{m} min {s} s",
  durHourMin: "{h} h {m} min",

  helpSections: [
    { heading: "Keyboard shortcuts & active mail", body: "A click makes a mail the active mail (clearly outlined); ↑ and ↓ move it. The Delete key deletes it from the server (can be switched off under Settings → mail list and keyboard; the confirmation still applies), and the next mail becomes active. Esc clears the selection and folds details and content; a second Esc sends the program to the background (tray). Esc also closes help and settings and returns to the mail list, with a notice first if settings are unsaved. F1 opens the help; its search field jumps to the first hit while you type, Enter to the next. After the last mail is deleted the program can go to the background by itself. The display size of the list (buttons and text included) is set in the settings and kept." },
    { heading: "Setting up an account", body: "Add an IMAP or POP3 mailbox under Settings → Accounts with server, port, user name and password. The first fetch checks the last 50 mails, later fetches only new ones. All account data is stored encrypted on your computer, never in plain text." },
    { heading: "How detection works", body: "Stage 1 checks every mail at once with fixed rules: authentication (SPF, DKIM, DMARC), attachments, sender domain (look-alike and Unicode detection), suspicious wording and block-list matches. Borderline results go to a local AI model (stage 2), which also checks whether link texts and addresses named in the text match the real link target and the sender domain. The risk score (0 to 100) combines all findings: every further sign raises it, even when none weighs much on its own. The risk colours (green, yellow, orange, red) sum up that score. Detection is best effort, not a guarantee." },
    { heading: "Mail list: Details, Content, Whitelist", body: "“Details” shows which checks ran and what they found. “Content” loads the full text on demand, shows it as text or as a defused HTML view without scripts or external content, and lists the attachments, which you can save exactly as they arrived. Links open in the browser; hovering shows the real target first. Whitelisting the sender skips stage 2 for that sender (stage 1 still runs). Deleting removes the mail from the mail server for good, not only from the list." },
    { heading: "Searching mails", body: "The search field beside the mail-program button searches subject, sender, recipients and content of the listed mails; afterwards only the hits stay visible, and reset, Esc or an empty field show all again. Over IMAP the mail server searches content and recipients without anything being downloaded; POP3 accounts offer no server search, so only subject and sender count there. An opened mail text has its own search field that marks every hit; during a mail search the text opens with the search term and jumps to the first hit. The arrows ▲ ▼ appear only with several hits and move between them (Enter too; in the text and the HTML view)." },
    { heading: "Blocklist sources", body: "Under Settings → Blocklist sources you can add, test and pause external reputation services (domain or IP lists) one by one; paused sources are not queried during a scan." },
    { heading: "Autostart & tray", body: "Whether the program starts when you log in to your desktop is set in the settings. The window's close button only hides the window to the tray; checking goes on in the background. Quitting is only possible through the tray menu." },
    { heading: "Updates", body: "Under Help → About → Updates you find the button for a manual check and an optional automatic background check (daily, weekly, monthly), off by default. A found update is only shown, with its notes, and installed after a click on “Install now” – unless automatic installation is ticked (which also restarts the program). When a newer version exists, a notice and the “Update now” button appear beside the version number at the top; hovering shows a short description, and the button downloads, installs and restarts at once." },
  ],
  faqEntries: [
    { q: "Are my mails uploaded anywhere?", a: "No. Headers, text and the stage-2 check run entirely on your computer. The program only goes online to fetch from your own mail server, to look up the sender domain in the enabled blocklist sources over DNS, to check for updates, to download an AI model when you pick one, to talk to the local AI server (Lemonade Server) on your own computer and – only with your consent – to ask whether that server has a new release. Your mails themselves are never sent anywhere." },
    { q: "What exactly does the AI (Stage 2) do?", a: "It only runs for borderline cases that stage 1 could not classify clearly, entirely locally (no cloud service), and adds an assessment in context, with a category and a reason." },
    { q: "What does the AI autopilot do?", a: "It learns from your confirmations: once the same sender domain has been confirmed clean at least twice with “Mark as clean” (or the AI itself judged a suspicion unfounded twice), later similar mails from that domain are rated safe automatically – shown by the learned badge – without asking the AI again. Off by default; switch it on under Settings → AI autopilot. It only changes the rating and never deletes or moves a mail." },
    { q: "What does the risk indicator mean?", a: "Green: nothing found; yellow and orange: suspicion of different strength; red: high confidence of a concrete threat. The score (0 to 100) combines all findings of a mail: several signs together give a higher score than any one of them alone." },
  ],
};

const fr = {
  navMails: "Mails",
  navSettings: "Paramètres",
  navHelpMenu: "Aide ▾",
  navHelp: "Aide",
  navFaq: "FAQ",
  navAbout: "À propos",
  navUpdates: "Mises à jour & historique",

  updateIntervalLabel: "Vérification automatique en arrière-plan",
  updateIntervalOff: "Désactivée (manuelle uniquement)",
  updateIntervalDaily: "Tous les jours",
  updateIntervalWeekly: "Toutes les semaines",
  updateIntervalMonthly: "Tous les mois",
  updateAutoInstallLabel: "Installer automatiquement une mise à jour trouvée",
  updateAutoInstallHint: "Ne vaut qu'avec la vérification en arrière-plan. Sans coche, une mise à jour trouvée est seulement signalée ; avec, le programme l'installe tout seul puis redémarre.",
  updateTitle: "Mises à jour",
  updateBadge: "Mise à jour {version} disponible",
  updateBadgeTitle: "Nouvelle version trouvée – voir les changements et installer",
  updateNowBtn: "Mettre à jour",
  updateNowBusy: "Mise à jour en cours…",
  updateTooltipTitle: "Nouvelle version {version}",
  updateTooltipHint: "Un clic sur « Mettre à jour » télécharge la version, l'installe et redémarre aussitôt le programme.",
  updateTooltipBusy: "Téléchargement et installation en cours – le programme redémarre ensuite tout seul.",
  versionBadgeTitle: "Voir les nouveautés de cette version (historique)",
  newReleaseTitle: "Nouveautés de la version {version}",
  releaseModalInstalled: "Version installée : {version}.",
  noReleaseNotes: "Aucune note n'est disponible pour cette version.",
  closeBtn: "Fermer",
  currentReleaseTitle: "Nouveautés de la version {version} ({date})",
  fullChangelogLink: "Voir l'historique complet sur le site",
  checkUpdateBtn: "Rechercher des mises à jour",
  checkingUpdate: "Recherche de mises à jour…",
  updateAvailable: "Mise à jour disponible : version {version}",
  upToDate: "Tu as la dernière version ({version}).",
  updateCheckFailed: "Vérification de version indisponible (le site n'est peut-être pas encore joignable).",
  downloadPageLink: "Aller à la page de téléchargement",
  updateInstallBtn: "Installer maintenant",
  updateInstalling: "Téléchargement et installation de la mise à jour {version}…",
  updateInstallFailed: "Échec de l'installation – télécharge-la manuellement",

  helpHeading: "Aide",
  faqHeading: "Questions fréquentes",
  aboutLegalImpressum: "Mentions légales (en allemand)",
  aboutLegalDatenschutz: "Confidentialité (en allemand)",
  aboutLegalNutzungsbedingungen: "Conditions d'utilisation (en allemand)",
  helpSearchPlaceholder: "Chercher dans l'aide …",
  helpSearchHits: "{count} résultat(s) – Entrée passe au suivant",
  helpSearchNoHits: "Aucun résultat",

  progressOf: "{done} sur {total}",
  progressRemaining: "encore env. {time}",
  progressCalculating: "Calcul du temps restant …",
  progressWorking: "en cours …",
  progressFinishing: "finalisation …",
  durSec: "{n} s",
  durMinSec: "{m} min {s} s",
  durHourMin: "{h} h {m} min",

  helpSections: [
    { heading: "Raccourcis clavier & mail active", body: "Un clic fait d'un mail le mail actif (bien encadré) ; ↑ et ↓ le déplacent. La touche Suppr l'efface du serveur (désactivable dans Paramètres → liste des mails et clavier ; la confirmation reste demandée), puis le mail suivant devient actif. Échap annule la sélection et replie détails et contenu ; un second Échap envoie le programme en arrière-plan (zone de notification). Échap ferme aussi l'aide et les paramètres et ramène à la liste des mails, avec un avertissement d'abord si des paramètres ne sont pas enregistrés. F1 ouvre l'aide ; son champ de recherche saute au premier résultat pendant la frappe, Entrée au suivant. Une fois le dernier mail supprimé, le programme peut passer tout seul en arrière-plan. La taille d'affichage de la liste (boutons et texte compris) se règle dans les paramètres et reste mémorisée." },
    { heading: "Configurer un compte", body: "Ajoute une boîte IMAP ou POP3 dans Paramètres → Comptes avec serveur, port, nom d'utilisateur et mot de passe. La première relève examine les 50 derniers mails, les suivantes seulement les nouveaux. Toutes les données de compte sont stockées chiffrées sur ton ordinateur, jamais en clair." },
    { heading: "Comment fonctionne la détection", body: "L'étape 1 examine chaque mail tout de suite avec des règles fixes : authentification (SPF, DKIM, DMARC), pièces jointes, domaine de l'expéditeur (détection des sosies et des caractères Unicode), formulations suspectes, correspondances avec les listes de blocage. Les cas limites passent à un modèle d'IA local (étape 2), qui vérifie aussi si les textes des liens et les adresses citées correspondent à la vraie cible du lien et au domaine de l'expéditeur. Le score de risque (0 à 100) combine toutes les alertes : chaque indice de plus le fait monter, même si aucun ne pèse lourd à lui seul. Les couleurs (vert, jaune, orange, rouge) résument ce score. La détection fait de son mieux, sans garantie." },
    { heading: "Liste des mails : détails, contenu, liste blanche", body: "« Détails » montre quelles vérifications ont tourné et ce qu'elles ont trouvé. « Contenu » charge le texte complet à la demande, l'affiche en texte ou dans une vue HTML désamorcée, sans scripts ni contenu externe, et liste les pièces jointes, que tu peux enregistrer telles qu'elles sont arrivées. Les liens s'ouvrent dans le navigateur ; au survol, tu vois d'abord la vraie cible. Mettre l'expéditeur sur liste blanche lui épargne l'étape 2 (l'étape 1 tourne toujours). Supprimer efface définitivement le mail du serveur, pas seulement de la liste." },
    { heading: "Rechercher des mails", body: "Le champ de recherche à côté du bouton du logiciel de messagerie cherche dans l'objet, l'expéditeur, les destinataires et le contenu des mails listés ; ensuite, seuls les résultats restent visibles, et Réinitialiser, Échap ou un champ vide affichent à nouveau tout. En IMAP, c'est le serveur qui cherche dans le contenu et les destinataires, sans rien télécharger ; les comptes POP3 n'ont pas de recherche côté serveur, seuls l'objet et l'expéditeur comptent alors. Un texte de mail ouvert a son propre champ de recherche qui marque chaque résultat ; pendant une recherche de mails, le texte s'ouvre avec le terme cherché et saute au premier résultat. Les flèches ▲ ▼ n'apparaissent qu'avec plusieurs résultats et passent de l'un à l'autre (Entrée aussi ; en vue texte comme en vue HTML)." },
    { heading: "Listes de blocage", body: "Dans Paramètres → Listes de blocage, tu peux ajouter, tester et mettre en pause un par un des services de réputation externes (listes de domaines ou d'adresses IP) ; les sources en pause ne sont pas interrogées pendant une analyse." },
    { heading: "Démarrage auto & zone de notification", body: "Le lancement du programme à l'ouverture de ta session se règle dans les paramètres. Le bouton de fermeture de la fenêtre ne fait que la masquer dans la zone de notification ; la surveillance continue en arrière-plan. Pour quitter, passe par le menu de la zone de notification." },
    { heading: "Mises à jour", body: "Dans Aide → À propos → Mises à jour, tu trouves le bouton de recherche manuelle et une vérification automatique en arrière-plan (tous les jours, toutes les semaines, tous les mois), désactivée au départ. Une mise à jour trouvée est seulement affichée, avec ses notes, et installée après un clic sur « Installer maintenant » – sauf si l'installation automatique est cochée (le programme redémarre alors aussi). Quand une version plus récente existe, un avis et le bouton « Mettre à jour » apparaissent en haut à côté du numéro de version ; au survol, une courte description s'affiche, et le bouton télécharge, installe et redémarre aussitôt." },
  ],
  faqEntries: [
    { q: "Mes mails sont-ils envoyés quelque part ?", a: "Non. Les en-têtes, le texte et la vérification de l'étape 2 restent entièrement sur ton ordinateur. Le programme ne se connecte au réseau que pour relever ton propre serveur de messagerie, interroger par DNS les listes de blocage activées sur le domaine de l'expéditeur, chercher des mises à jour, télécharger un modèle d'IA quand tu en choisis un, parler au serveur d'IA local (Lemonade Server) sur ton propre ordinateur et – seulement si tu l'acceptes – vérifier si ce serveur a une nouvelle version. Tes mails eux-mêmes ne sont jamais envoyés nulle part." },
    { q: "Que fait exactement l'IA (étape 2) ?", a: "Elle n'intervient que pour les cas limites que l'étape 1 n'a pas pu trancher, entièrement en local (aucun service cloud), et donne une évaluation de plus, en contexte, avec une catégorie et une justification." },
    { q: "Que fait le pilote automatique IA ?", a: "Il apprend de tes confirmations : dès qu'un même domaine d'expéditeur a été confirmé sain au moins deux fois avec « Marquer comme sain » (ou que l'IA a elle-même jugé deux fois un soupçon infondé), les mails semblables de ce domaine sont ensuite jugés sûrs automatiquement – signalés par le badge d'apprentissage – sans redemander à l'IA. Désactivé au départ ; active-le dans Paramètres → Pilote automatique IA. Il ne change que l'évaluation et ne supprime ni ne déplace jamais un mail." },
    { q: "Que signifient les couleurs de risque ?", a: "Vert : rien trouvé ; jaune et orange : soupçon plus ou moins fort ; rouge : menace concrète très probable. Le score (0 à 100) combine toutes les alertes d'un mail : plusieurs indices ensemble donnent un score plus élevé que chacun pris seul." },
  ],
};

const es = {
  navMails: "Correos",
  navSettings: "Ajustes",
  navHelpMenu: "Ayuda ▾",
  navHelp: "Ayuda",
  navFaq: "Preguntas",
  navAbout: "Acerca de",
  navUpdates: "Actualizaciones y novedades",

  updateIntervalLabel: "Comprobación automática en segundo plano",
  updateIntervalOff: "Desactivada (solo manual)",
  updateIntervalDaily: "Cada día",
  updateIntervalWeekly: "Cada semana",
  updateIntervalMonthly: "Cada mes",
  updateAutoInstallLabel: "Instalar automáticamente la actualización encontrada",
  updateAutoInstallHint: "Solo vale junto con la comprobación en segundo plano. Sin marcar, una actualización encontrada solo se muestra; marcada, el programa la instala por sí mismo y luego se reinicia.",
  updateTitle: "Actualizaciones",
  updateBadge: "Actualización {version} disponible",
  updateBadgeTitle: "Nueva versión encontrada: ver los cambios e instalar",
  updateNowBtn: "Actualizar ahora",
  updateNowBusy: "Actualizando…",
  updateTooltipTitle: "Nueva versión {version}",
  updateTooltipHint: "Al hacer clic en «Actualizar ahora» se descarga la versión, se instala y el programa se reinicia enseguida.",
  updateTooltipBusy: "Descargando e instalando: el programa se reiniciará solo después.",
  versionBadgeTitle: "Ver las novedades de esta versión (historial)",
  newReleaseTitle: "Novedades de la versión {version}",
  releaseModalInstalled: "Versión instalada: {version}.",
  noReleaseNotes: "No hay notas para esta versión.",
  closeBtn: "Cerrar",
  currentReleaseTitle: "Novedades de la versión {version} ({date})",
  fullChangelogLink: "Ver el historial completo en la web",
  checkUpdateBtn: "Buscar actualizaciones",
  checkingUpdate: "Buscando actualizaciones…",
  updateAvailable: "Actualización disponible: versión {version}",
  upToDate: "Tienes la última versión ({version}).",
  updateCheckFailed: "La comprobación de versión no está disponible (puede que la web aún no sea accesible).",
  downloadPageLink: "Ir a la página de descarga",
  updateInstallBtn: "Instalar ahora",
  updateInstalling: "Descargando e instalando la actualización {version}…",
  updateInstallFailed: "La instalación ha fallado: descárgala a mano",

  helpHeading: "Ayuda",
  faqHeading: "Preguntas frecuentes",
  aboutLegalImpressum: "Aviso legal (en alemán)",
  aboutLegalDatenschutz: "Privacidad (en alemán)",
  aboutLegalNutzungsbedingungen: "Condiciones de uso (en alemán)",
  helpSearchPlaceholder: "Buscar en la ayuda …",
  helpSearchHits: "{count} resultado(s): Intro salta al siguiente",
  helpSearchNoHits: "Sin resultados",

  progressOf: "{done} de {total}",
  progressRemaining: "quedan unos {time}",
  progressCalculating: "Calculando el tiempo restante …",
  progressWorking: "en curso …",
  progressFinishing: "terminando …",
  durSec: "{n} s",
  durMinSec: "{m} min {s} s",
  durHourMin: "{h} h {m} min",

  helpSections: [
    { heading: "Atajos de teclado y correo activo", body: "Un clic convierte un correo en el correo activo (bien recuadrado); ↑ y ↓ lo mueven. La tecla Supr lo borra del servidor (se puede desactivar en Ajustes → lista de correos y teclado; la confirmación se sigue pidiendo) y el siguiente correo pasa a ser el activo. Esc quita la selección y pliega detalles y contenido; un segundo Esc manda el programa a segundo plano (bandeja del sistema). Esc también cierra la ayuda y los ajustes y vuelve a la lista de correos, avisando antes si hay ajustes sin guardar. F1 abre la ayuda; su campo de búsqueda salta al primer resultado mientras escribes e Intro al siguiente. Tras borrar el último correo, el programa puede pasar solo a segundo plano. El tamaño de la lista (con botones y texto) se ajusta en los ajustes y se conserva." },
    { heading: "Configurar una cuenta", body: "Añade un buzón IMAP o POP3 en Ajustes → Cuentas con servidor, puerto, usuario y contraseña. La primera consulta revisa los últimos 50 correos; las siguientes, solo los nuevos. Todos los datos de las cuentas se guardan cifrados en tu ordenador, nunca en texto plano." },
    { heading: "Cómo funciona la detección", body: "La fase 1 revisa cada correo al instante con reglas fijas: autenticación (SPF, DKIM, DMARC), adjuntos, dominio del remitente (detección de imitaciones y de caracteres Unicode), expresiones sospechosas y coincidencias con listas de bloqueo. Los casos dudosos pasan a un modelo de IA local (fase 2), que también comprueba si los textos de los enlaces y las direcciones citadas coinciden con el destino real del enlace y con el dominio del remitente. La puntuación de riesgo (0 a 100) combina todos los hallazgos: cada indicio más la sube, aunque ninguno pese mucho por sí solo. Los colores (verde, amarillo, naranja, rojo) resumen esa puntuación. La detección hace lo que puede, sin garantía." },
    { heading: "Lista de correos: detalles, contenido, lista blanca", body: "«Detalles» muestra qué comprobaciones se hicieron y qué encontraron. «Contenido» carga el texto completo cuando lo pides, lo muestra como texto o en una vista HTML desactivada, sin scripts ni contenido externo, y lista los adjuntos, que puedes guardar tal como llegaron. Los enlaces se abren en el navegador; al pasar el ratón ves primero el destino real. Poner al remitente en la lista blanca le ahorra la fase 2 (la fase 1 sigue). Borrar elimina el correo del servidor para siempre, no solo de la lista." },
    { heading: "Buscar correos", body: "El campo de búsqueda junto al botón del programa de correo busca en asunto, remitente, destinatarios y contenido de los correos listados; después solo quedan a la vista los resultados, y Restablecer, Esc o un campo vacío vuelven a mostrarlo todo. Con IMAP, el servidor busca en el contenido y los destinatarios sin descargar nada; las cuentas POP3 no ofrecen búsqueda en el servidor, así que allí solo cuentan asunto y remitente. Un texto de correo abierto tiene su propio campo de búsqueda que marca cada resultado; durante una búsqueda de correos, el texto se abre con el término y salta al primer resultado. Las flechas ▲ ▼ solo aparecen con varios resultados y pasan de uno a otro (también Intro; en la vista de texto y en la HTML)." },
    { heading: "Listas de bloqueo", body: "En Ajustes → Listas de bloqueo puedes añadir, probar y pausar una a una fuentes externas de reputación (listas de dominios o de IP); las fuentes en pausa no se consultan durante un análisis." },
    { heading: "Inicio automático y bandeja", body: "Si el programa arranca al iniciar sesión en tu escritorio se elige en los ajustes. El botón de cerrar de la ventana solo la oculta en la bandeja del sistema; la vigilancia sigue en segundo plano. Para salir, usa el menú de la bandeja." },
    { heading: "Actualizaciones", body: "En Ayuda → Acerca de → Actualizaciones tienes el botón para buscar a mano y una comprobación automática opcional en segundo plano (cada día, cada semana, cada mes), desactivada de entrada. Una actualización encontrada solo se muestra, con sus notas, y se instala tras un clic en «Instalar ahora», salvo que hayas marcado la instalación automática (que también reinicia el programa). Cuando hay una versión más nueva, arriba junto al número de versión aparecen un aviso y el botón «Actualizar ahora»; al pasar el ratón ves una breve descripción, y el botón descarga, instala y reinicia al momento." },
  ],
  faqEntries: [
    { q: "¿Se suben mis correos a algún sitio?", a: "No. Las cabeceras, el texto y la comprobación de la fase 2 se hacen por completo en tu ordenador. El programa solo se conecta a la red para recoger el correo de tu propio servidor, consultar por DNS el dominio del remitente en las listas de bloqueo activadas, buscar actualizaciones, descargar un modelo de IA cuando eliges uno, hablar con el servidor de IA local (Lemonade Server) en tu propio ordenador y, solo si das tu permiso, comprobar si ese servidor tiene una versión nueva. Tus correos en sí no se envían nunca a ninguna parte." },
    { q: "¿Qué hace exactamente la IA (fase 2)?", a: "Solo actúa en los casos dudosos que la fase 1 no pudo clasificar con claridad, totalmente en local (sin servicios en la nube), y aporta una valoración adicional en contexto, con una categoría y un motivo." },
    { q: "¿Qué hace el piloto automático de IA?", a: "Aprende de tus confirmaciones: cuando el mismo dominio de remitente se ha confirmado como limpio al menos dos veces con «Marcar como limpio» (o la propia IA ha considerado infundada una sospecha dos veces), los correos parecidos de ese dominio se valoran después como seguros automáticamente, con la insignia de aprendido, sin volver a preguntar a la IA. Desactivado de entrada; actívalo en Ajustes → Piloto automático de IA. Solo cambia la valoración y nunca borra ni mueve un correo." },
    { q: "¿Qué significa el semáforo de riesgo?", a: "Verde: no se encontró nada; amarillo y naranja: sospecha de distinta intensidad; rojo: alta probabilidad de una amenaza concreta. La puntuación (0 a 100) combina todos los hallazgos de un correo: varios indicios juntos dan una puntuación más alta que cada uno por separado." },
  ],
};

const it = {
  navMails: "Posta",
  navSettings: "Impostazioni",
  navHelpMenu: "Aiuto ▾",
  navHelp: "Guida",
  navFaq: "Domande",
  navAbout: "Informazioni",
  navUpdates: "Aggiornamenti e novità",

  updateIntervalLabel: "Controllo automatico in background",
  updateIntervalOff: "Disattivato (solo manuale)",
  updateIntervalDaily: "Ogni giorno",
  updateIntervalWeekly: "Ogni settimana",
  updateIntervalMonthly: "Ogni mese",
  updateAutoInstallLabel: "Installa automaticamente l'aggiornamento trovato",
  updateAutoInstallHint: "Vale solo insieme al controllo in background. Senza spunta un aggiornamento trovato viene solo mostrato; con la spunta il programma lo installa da solo e poi si riavvia.",
  updateTitle: "Aggiornamenti",
  updateBadge: "Aggiornamento {version} disponibile",
  updateBadgeTitle: "Trovata una nuova versione – vedi le modifiche e installa",
  updateNowBtn: "Aggiorna ora",
  updateNowBusy: "Aggiornamento in corso…",
  updateTooltipTitle: "Nuova versione {version}",
  updateTooltipHint: "Un clic su «Aggiorna ora» scarica la versione, la installa e riavvia subito il programma.",
  updateTooltipBusy: "Download e installazione in corso – poi il programma si riavvia da solo.",
  versionBadgeTitle: "Mostra le novità di questa versione (cronologia)",
  newReleaseTitle: "Novità della versione {version}",
  releaseModalInstalled: "Versione installata: {version}.",
  noReleaseNotes: "Per questa versione non ci sono note.",
  closeBtn: "Chiudi",
  currentReleaseTitle: "Novità della versione {version} ({date})",
  fullChangelogLink: "Vedi la cronologia completa sul sito",
  checkUpdateBtn: "Cerca aggiornamenti",
  checkingUpdate: "Ricerca aggiornamenti…",
  updateAvailable: "Aggiornamento disponibile: versione {version}",
  upToDate: "Hai già l'ultima versione ({version}).",
  updateCheckFailed: "Controllo della versione non disponibile (forse il sito non è ancora raggiungibile).",
  downloadPageLink: "Vai alla pagina di download",
  updateInstallBtn: "Installa ora",
  updateInstalling: "Download e installazione dell'aggiornamento {version}…",
  updateInstallFailed: "Installazione non riuscita – scaricalo a mano",

  helpHeading: "Guida",
  faqHeading: "Domande frequenti",
  aboutLegalImpressum: "Note legali (in tedesco)",
  aboutLegalDatenschutz: "Privacy (in tedesco)",
  aboutLegalNutzungsbedingungen: "Condizioni d'uso (in tedesco)",
  helpSearchPlaceholder: "Cerca nella guida …",
  helpSearchHits: "{count} risultati – Invio passa al successivo",
  helpSearchNoHits: "Nessun risultato",

  progressOf: "{done} di {total}",
  progressRemaining: "ancora circa {time}",
  progressCalculating: "Calcolo del tempo rimanente …",
  progressWorking: "in corso …",
  progressFinishing: "completamento …",
  durSec: "{n} s",
  durMinSec: "{m} min {s} s",
  durHourMin: "{h} h {m} min",

  helpSections: [
    { heading: "Scorciatoie da tastiera e mail attiva", body: "Un clic rende una mail la mail attiva (ben evidenziata); ↑ e ↓ la spostano. Il tasto Canc la elimina dal server (si può disattivare in Impostazioni → elenco mail e tastiera; la conferma resta), poi diventa attiva la mail successiva. Esc annulla la selezione e chiude dettagli e contenuto; un secondo Esc manda il programma in background (area di notifica). Esc chiude anche la guida e le impostazioni e torna all'elenco delle mail, con un avviso prima se ci sono impostazioni non salvate. F1 apre la guida; il suo campo di ricerca salta al primo risultato mentre scrivi, Invio al successivo. Dopo aver eliminato l'ultima mail il programma può passare da solo in background. La dimensione dell'elenco (pulsanti e testo compresi) si imposta nelle impostazioni e resta memorizzata." },
    { heading: "Configurare un account", body: "Aggiungi una casella IMAP o POP3 in Impostazioni → Account con server, porta, nome utente e password. Il primo controllo esamina le ultime 50 mail, i successivi solo quelle nuove. Tutti i dati degli account sono salvati cifrati sul tuo computer, mai in chiaro." },
    { heading: "Come funziona il rilevamento", body: "La fase 1 controlla subito ogni mail con regole fisse: autenticazione (SPF, DKIM, DMARC), allegati, dominio del mittente (riconoscimento di domini simili e caratteri Unicode), formulazioni sospette e corrispondenze con le blacklist. I casi incerti passano a un modello IA locale (fase 2), che verifica anche se i testi dei link e gli indirizzi citati corrispondono alla vera destinazione del link e al dominio del mittente. Il punteggio di rischio (da 0 a 100) combina tutti i rilevamenti: ogni indizio in più lo alza, anche se nessuno da solo pesa molto. I colori (verde, giallo, arancione, rosso) riassumono questo punteggio. Il rilevamento fa del suo meglio, senza garanzie." },
    { heading: "Elenco mail: dettagli, contenuto, whitelist", body: "«Dettagli» mostra quali controlli sono stati eseguiti e cosa hanno trovato. «Contenuto» carica il testo completo solo quando lo chiedi, lo mostra come testo o in una vista HTML resa innocua, senza script né contenuti esterni, ed elenca gli allegati, che puoi salvare esattamente come sono arrivati. I link si aprono nel browser; passandoci sopra vedi prima la vera destinazione. Mettere il mittente in whitelist gli risparmia la fase 2 (la fase 1 continua). Eliminare rimuove la mail dal server per sempre, non solo dall'elenco." },
    { heading: "Cercare le mail", body: "Il campo di ricerca accanto al pulsante del programma di posta cerca in oggetto, mittente, destinatari e contenuto delle mail elencate; dopo restano visibili solo i risultati, e Reimposta, Esc o un campo vuoto mostrano di nuovo tutto. Con IMAP è il server a cercare nel contenuto e nei destinatari, senza scaricare nulla; gli account POP3 non offrono ricerca sul server, quindi lì contano solo oggetto e mittente. Un testo di mail aperto ha un suo campo di ricerca che evidenzia ogni risultato; durante una ricerca di mail il testo si apre con il termine e salta al primo risultato. Le frecce ▲ ▼ compaiono solo con più risultati e passano dall'uno all'altro (anche Invio; nella vista testo e in quella HTML)." },
    { heading: "Fonti blacklist", body: "In Impostazioni → Fonti blacklist puoi aggiungere, provare e mettere in pausa uno per uno servizi di reputazione esterni (elenchi di domini o di IP); le fonti in pausa non vengono interrogate durante una scansione." },
    { heading: "Avvio automatico e area di notifica", body: "Se il programma parte quando accedi al desktop lo scegli nelle impostazioni. Il pulsante di chiusura della finestra la nasconde soltanto nell'area di notifica; il controllo continua in background. Per uscire usa il menu dell'area di notifica." },
    { heading: "Aggiornamenti", body: "In Aiuto → Informazioni → Aggiornamenti trovi il pulsante per la ricerca manuale e un controllo automatico facoltativo in background (ogni giorno, ogni settimana, ogni mese), disattivato all'inizio. Un aggiornamento trovato viene solo mostrato, con le sue note, e installato dopo un clic su «Installa ora», a meno che tu non abbia spuntato l'installazione automatica (che riavvia anche il programma). Quando esiste una versione più recente, in alto accanto al numero di versione compaiono un avviso e il pulsante «Aggiorna ora»; passandoci sopra vedi una breve descrizione, e il pulsante scarica, installa e riavvia subito." },
  ],
  faqEntries: [
    { q: "Le mie mail vengono caricate da qualche parte?", a: "No. Intestazioni, testo e controllo della fase 2 restano interamente sul tuo computer. Il programma va in rete solo per scaricare la posta dal tuo server, per interrogare via DNS le blacklist attive sul dominio del mittente, per cercare aggiornamenti, per scaricare un modello IA quando ne scegli uno, per parlare con il server IA locale (Lemonade Server) sul tuo computer e – solo con il tuo consenso – per verificare se quel server ha una nuova versione. Le tue mail non vengono mai inviate da nessuna parte." },
    { q: "Cosa fa esattamente l'IA (fase 2)?", a: "Interviene solo nei casi incerti che la fase 1 non ha saputo classificare con chiarezza, tutto in locale (nessun servizio cloud), e aggiunge una valutazione nel contesto, con una categoria e una motivazione." },
    { q: "Cosa fa il pilota automatico IA?", a: "Impara dalle tue conferme: quando lo stesso dominio mittente è stato confermato pulito almeno due volte con «Segna come pulita» (o l'IA stessa ha giudicato infondato un sospetto due volte), le mail simili successive di quel dominio vengono considerate sicure in automatico – lo indica il badge dell'apprendimento – senza chiedere di nuovo all'IA. Disattivato all'inizio; attivalo in Impostazioni → Pilota automatico IA. Cambia solo la valutazione e non elimina né sposta mai una mail." },
    { q: "Cosa significa il semaforo del rischio?", a: "Verde: niente di trovato; giallo e arancione: sospetto di diversa intensità; rosso: alta probabilità di una minaccia concreta. Il punteggio (da 0 a 100) combina tutti i rilevamenti di una mail: più indizi insieme danno un punteggio più alto di ciascuno preso da solo." },
  ],
};

export const TRANSLATIONS = { de, en, fr, es, it };

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function currentLang() {
  const stored = storage()?.getItem(STORAGE_KEY);
  return stored && Object.hasOwn(TRANSLATIONS, stored) ? stored : "de";
}

export function hasStoredLang() {
  return storage()?.getItem(STORAGE_KEY) != null;
}

export function setLang(lang) {
  if (typeof lang === "string" && Object.hasOwn(TRANSLATIONS, lang)) {
    storage()?.setItem(STORAGE_KEY, lang);
  }
}

function rawText(key) {
  const lang = TRANSLATIONS[currentLang()];
  if (Object.hasOwn(lang, key)) return lang[key];
  if (Object.hasOwn(TRANSLATIONS.de, key)) return TRANSLATIONS.de[key];
  return key;
}

// One pass over the raw text: a parameter's value is never searched for placeholders.
export function fill(text, params) {
  if (params == null) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (_, name) =>
    Object.hasOwn(params, name) && params[name] != null ? String(params[name]) : "");
}

export function t(key, params) {
  return fill(rawText(key), params);
}

function listOf(key) {
  const lang = TRANSLATIONS[currentLang()];
  if (Array.isArray(lang[key])) return lang[key];
  return Array.isArray(TRANSLATIONS.de[key]) ? TRANSLATIONS.de[key] : [];
}

export function helpSections() {
  return listOf("helpSections");
}

export function faqEntries() {
  return listOf("faqEntries");
}

export function applyTranslations(doc = globalThis.document) {
  doc.documentElement.lang = currentLang();
  for (const el of doc.querySelectorAll("[data-i18n]")) el.textContent = t(el.dataset.i18n);
  for (const el of doc.querySelectorAll("[data-i18n-placeholder]")) {
    el.placeholder = t(el.dataset.i18nPlaceholder);
  }
  for (const el of doc.querySelectorAll("[data-i18n-title]")) {
    const text = t(el.dataset.i18nTitle);
    el.title = text;
    el.setAttribute("aria-label", text);
  }
}
