// Prints the hostile-HTML table and what the fake bridge answers as JSON, for the run of
// the table in the native window: node hostile-table.mjs TRACKER_BASE
import { hostileFixtures, OVERLAY_LINK, OWN_COMMANDS, UNCLEANED, DEFAULT_ANSWERS, ACCOUNTS, STATUS, record } from "./fixtures.mjs";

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
}));
