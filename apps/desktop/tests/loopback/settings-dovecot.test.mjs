// The settings view on the whole stack: the real page through the loopback bridge, the
// real back end testing and storing an account of a real Dovecot, in headless Chromium.
// Only loopback literals: the account's host is 127.0.0.2, whose certificate (issued
// for that address) is the one the bridge trusts; no name is ever resolved.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { startBrowser } from "../chromium/harness.mjs";
import { startBridge, stopBridge } from "./bridge.mjs";
import { startDovecot, stopDovecot, doveadm } from "./dovecot.mjs";

const USER = "imap@example.org";
const HOST = "127.0.0.2";
const requirePeers = process.env.BJW_REQUIRE_PEERS === "1";

let dovecot; // { dir, imaps, password, lifeline } or { skip }
let bridge;
let browser;
let skipReason = "";

before(async () => {
  dovecot = await startDovecot();
  if (dovecot.skip) { skipReason = dovecot.skip; return; }
  bridge = await startBridge({ SSL_CERT_FILE: path.join(dovecot.dir, "self.pem") });
  if (bridge.skip) { skipReason = `Kein Schlüsselbund: ${bridge.skip}`; return; }
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
  await stopBridge(bridge);
  await stopDovecot(dovecot);
});

const mail = (n) => [
  "From: Anna <anna@example.org>", `To: ${USER}`, `Subject: Mail ${n}`, "Date: Tue, 16 Jan 2024 09:00:00 -0500",
  `Message-ID: <settings-${n}@example.org>`, "MIME-Version: 1.0", "Content-Type: text/plain; charset=utf-8", "", "Hallo.", "",
].join("\r\n");

// The back end's own answer, as the page's bridge gets it.
async function ask(page, cmd, args = {}) {
  const r = await page.evaluate(([c, a]) => window.__BJW_BRIDGE__.invoke(c, a).then((v) => ({ v }), (e) => ({ e: String(e) })), [cmd, args]);
  assert.equal(r.e, undefined, `${cmd}: ${r.e}`);
  return r.v;
}
const statusLine = (page, id) => page.evaluate((i) => {
  const el = document.getElementById(i);
  return { text: el.textContent, tone: el.className.replace("status-line", "").trim() };
}, id);
const waitStatus = (page, id, text) => page.waitForFunction(([i, want]) => document.getElementById(i).textContent === want,
  [id, text], { polling: 100 });
const answered = (page, cmd) => page.evaluate((c) => window.__loopback.answered.filter((n) => n === c).length, cmd);

test("an IMAP account of Dovecot: live test, edit with reveal, whitelist, source, removal", { timeout: 480_000 }, async (t) => {
  if (skipReason) {
    if (requirePeers) throw new Error(skipReason);
    return t.skip(`SKIPPED: ${skipReason}`);
  }
  doveadm(dovecot, ["save", "-u", USER], mail(1));
  doveadm(dovecot, ["save", "-u", USER], mail(2));

  const context = await browser.browser.newContext({ serviceWorkers: "block" });
  const page = await context.newPage();
  page.setDefaultTimeout(180_000);
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("dialog", (d) => d.accept());
  try {
    await context.addInitScript(() => localStorage.setItem("brenviajunkwarden.lang", "de"));
    await page.goto(bridge.url);
    await page.waitForFunction(() => window.__loopback.answered.includes("list_blocklist_sources"), null, { polling: 100 });
    await page.click("[data-nav=settings]");
    assert.deepEqual(await ask(page, "list_accounts"), []);

    // Adding: the live test runs once the host field is left, with the whole form.
    await page.click("#accounts-panel > summary");
    assert.equal(await page.textContent("#accounts-list"), "Noch keine Konten eingerichtet.");
    await page.click("#show-add-account-btn");
    await page.fill("#label-input", "Dovecot");
    await page.fill("#port-input", String(dovecot.imaps));
    await page.fill("#username-input", USER);
    await page.fill("#password-input", dovecot.password);
    await page.click("#host-input");
    await page.keyboard.type(HOST, { delay: 30 });
    assert.equal(await answered(page, "test_account"), 0, "no test while the host is typed");
    await page.press("#host-input", "Tab");
    // The IMAP test reads at most one header: "1" for a mailbox that holds mail.
    await waitStatus(page, "account-status-line", "Verbindung erfolgreich, 1 Mail(s) gefunden.");
    assert.deepEqual(await statusLine(page, "account-status-line"), { text: "Verbindung erfolgreich, 1 Mail(s) gefunden.", tone: "ok" });
    assert.equal(await answered(page, "test_account"), 1);
    await page.click("#save-account-btn");
    await page.waitForFunction(() => document.querySelectorAll("#accounts-list .account-row").length === 1, null, { polling: 100 });
    assert.equal(await page.isHidden("#add-account-panel"), true, "the form closes");
    const [stored] = await ask(page, "list_accounts");
    const { id, ...fields } = stored;
    assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual(fields, { label: "Dovecot", protocol: "imap", host: HOST, port: dovecot.imaps, username: USER, enabled: true });
    assert.equal(await page.textContent("#accounts-list .account-row-meta"), `IMAP · ${HOST}:${dovecot.imaps} · ${USER}`);
    assert.equal(await ask(page, "get_account_password", { id }), dovecot.password);

    // Editing: the stored password is revealed, hidden again (the field empties), the label
    // changes; the manual test uses the stored password, and saving keeps it.
    await page.click("#accounts-list .account-row button:text-is('Bearbeiten')");
    assert.equal(await page.inputValue("#password-input"), "");
    await page.click("#password-toggle-btn");
    await page.waitForFunction(() => document.getElementById("password-input").type === "text", null, { polling: 100 });
    assert.equal(await page.inputValue("#password-input"), dovecot.password, "the stored password is shown");
    await page.click("#password-toggle-btn");
    assert.equal(await page.getAttribute("#password-input", "type"), "password");
    assert.equal(await page.inputValue("#password-input"), "", "hidden again: the field is empty");
    await page.fill("#label-input", "Dovecot lokal");
    await page.click("#test-account-btn");
    await waitStatus(page, "account-status-line", "Verbindung erfolgreich, 1 Mail(s) gefunden.");
    await page.click("#save-account-btn");
    await page.waitForFunction(() => document.querySelector("#accounts-list .account-row-label")?.textContent === "Dovecot lokal",
      null, { polling: 100 });
    const [edited] = await ask(page, "list_accounts");
    assert.deepEqual(edited, { ...stored, label: "Dovecot lokal" });
    assert.equal(await ask(page, "get_account_password", { id }), dovecot.password, "the stored password is kept");

    // Whitelist: a domain entry, stored in lower case, shown with "@", then removed.
    await page.click("#whitelist-panel > summary");
    assert.equal(await page.textContent("#whitelist-list"), "Keine Whitelist-Einträge.");
    await page.fill("#whitelist-input", "Freunde.Example");
    await page.selectOption("#whitelist-kind-select", "domain");
    await page.click("#whitelist-add-btn");
    await page.waitForFunction(() => document.querySelectorAll("#whitelist-list .whitelist-row").length === 1, null, { polling: 100 });
    assert.deepEqual(await ask(page, "list_whitelist"), [{ pattern: "freunde.example", kind: "domain" }]);
    assert.equal(await page.textContent("#whitelist-list .whitelist-pattern"), "@freunde.example");
    assert.equal(await page.inputValue("#whitelist-input"), "");
    await page.click("#whitelist-list .whitelist-row button");
    await page.waitForFunction(() => document.getElementById("whitelist-list").textContent === "Keine Whitelist-Einträge.", null, { polling: 100 });
    assert.deepEqual(await ask(page, "list_whitelist"), []);

    // A block-list source: added through the form (never tested: that would be a DNS query), then removed.
    await page.click("#blocklist-panel > summary");
    const before = await ask(page, "list_blocklist_sources");
    await page.click("#show-add-blocklist-source-btn");
    await page.fill("#blocklist-source-name-input", "Eigene Liste");
    await page.selectOption("#blocklist-source-kind-select", "dnsbl");
    await page.fill("#blocklist-source-zone-input", "dbl.lokal.test");
    await page.click("#save-blocklist-source-btn");
    await page.waitForFunction((n) => document.querySelectorAll("#blocklist-sources-list .blocklist-row").length === n + 1,
      before.length, { polling: 100 });
    const sources = await ask(page, "list_blocklist_sources");
    const added = sources.find((s) => s.name === "Eigene Liste");
    assert.ok(added, JSON.stringify(sources));
    assert.deepEqual({ kind: added.kind, zone: added.zone, enabled: added.enabled }, { kind: "dnsbl", zone: "dbl.lokal.test", enabled: false });
    assert.deepEqual(sources.filter((s) => s !== added), before, "the others stay");
    const row = page.locator(`#blocklist-sources-list .blocklist-row[data-id="${added.id}"]`);
    assert.equal(await row.locator(".blocklist-meta").textContent(), "dbl.lokal.test (Domain-Liste)");
    // A new source starts paused; its check box switches it on.
    assert.equal(await row.locator("input[type=checkbox]").isChecked(), false);
    await row.locator("input[type=checkbox]").check();
    await page.waitForFunction(() => window.__loopback.answered.includes("set_blocklist_source_enabled"), null, { polling: 100 });
    assert.equal((await ask(page, "list_blocklist_sources")).find((s) => s.id === added.id)?.enabled, true);
    await row.locator("button:text-is('Entfernen')").click();
    await page.waitForFunction((n) => document.querySelectorAll("#blocklist-sources-list .blocklist-row").length === n,
      before.length, { polling: 100 });
    assert.deepEqual(await ask(page, "list_blocklist_sources"), before);
    assert.equal(await answered(page, "test_blocklist_source"), 0);

    // Removing the account.
    await page.click("#accounts-list .account-row button:text-is('Entfernen')");
    await page.waitForFunction(() => document.getElementById("accounts-list").textContent === "Noch keine Konten eingerichtet.",
      null, { polling: 100 });
    assert.deepEqual(await ask(page, "list_accounts"), []);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
