// Prints the hostile-HTML table and what the fake bridge answers as JSON, for the run of
// the table in the native window: node hostile-table.mjs TRACKER_BASE
import { hostileFixtures, clickFixtures, textLinkFixtures, CLICK_LINK, OVERLAY_LINK, OWN_COMMANDS, UNCLEANED, DEFAULT_ANSWERS, ACCOUNTS, STATUS, record } from "./fixtures.mjs";
import { TRANSLATIONS, fill } from "../../src/i18n.js";

const base = process.argv[2] ?? "";
const rows = hostileFixtures(() => base).map(([name, body]) => ({ name, html: body() }));
process.stdout.write(JSON.stringify({
  rows,
  own_commands: [...OWN_COMMANDS],
  uncleaned: UNCLEANED,
  overlay_link: OVERLAY_LINK,
  answers: { ...DEFAULT_ANSWERS, list_accounts: ACCOUNTS, get_status: STATUS },
  // A yellow record: a click on a link asks first, and the test says no (nothing is launched).
  finding: record({ message_id: "1", risk_band: "Yellow" }),
  // Links that paint nothing or lie over the text, in a green mail: a click asks first.
  click_rows: clickFixtures().map(([name, html]) => ({ name, html })),
  green_finding: record({ message_id: "1", risk_band: "Green" }),
  green_ask: fill(TRANSLATIONS.de.linkOpenConfirmHtml, { host: new URL(CLICK_LINK).host, url: CLICK_LINK }),
  // Text-view links whose host may read as another, in a green mail: each asks first,
  // naming the true host.
  text_link_rows: textLinkFixtures().map(({ name, text, target, host }) => ({
    name, text, target, ask: fill(TRANSLATIONS.de.linkOpenConfirmHost, { host, url: target }),
  })),
}));
