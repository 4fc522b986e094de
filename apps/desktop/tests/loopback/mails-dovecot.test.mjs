// The mails view on the whole stack: the real page through the loopback bridge,
// the real back end scanning a real Dovecot on 127.0.0.1 (scripts/dovecot-peer),
// in headless Chromium. One hostile HTML mail with an attachment, one plain mail
// with tricky links: scan, rows, content, HTML view, saving, deleting, hiding.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { startBrowser, drained } from "../chromium/harness.mjs";
import { startBridge, stopBridge } from "./bridge.mjs";
import { startDovecot, stopDovecot, doveadm as doveadmOn } from "./dovecot.mjs";

const USER = "imap@example.org";
const requirePeers = process.env.BJW_REQUIRE_PEERS === "1";

let dovecot; // { dir, imaps, password, lifeline } or { skip }
let bridge;
let browser;
let skipReason = "";
const tracker = { hits: [], base: "", server: null };
let tmp = "";

const doveadm = (args, input) => doveadmOn(dovecot, args, input);
const messagesOnServer = () => Number(/messages=(\d+)/.exec(doveadm(["mailbox", "status", "-u", USER, "messages", "INBOX"]))[1]);

before(async () => {
  dovecot = await startDovecot();
  if (dovecot.skip) { skipReason = dovecot.skip; return; }
  bridge = await startBridge({ SSL_CERT_FILE: path.join(dovecot.dir, "ca.pem") });
  if (bridge.skip) { skipReason = `Kein Schlüsselbund: ${bridge.skip}`; return; }
  tracker.server = http.createServer((req, res) => { tracker.hits.push(req.url); res.writeHead(200, { "content-type": "image/png" }); res.end(); });
  await new Promise((ok) => tracker.server.listen(0, "127.0.0.1", ok));
  tracker.base = `http://127.0.0.1:${tracker.server.address().port}`;
  tmp = await mkdtemp(path.join(os.tmpdir(), "bjw-save."));
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
  await stopBridge(bridge);
  if (tracker.server) await new Promise((ok) => tracker.server.close(ok));
  if (tmp) await rm(tmp, { recursive: true, force: true });
  await stopDovecot(dovecot);
});

// Bytes 0..255 twice: every byte value survives the road.
const ATTACHMENT = Buffer.from([...Array(512).keys()].map((i) => i % 256));
const T = () => tracker.base;
const hostileHtml = () => `<html><head><base href="${T()}/base/"><meta http-equiv="refresh" content="0;url=${T()}/refresh">
<style>@import url(${T()}/import.css);@font-face{font-family:X;src:url(${T()}/font.woff)}p{font-family:X;background:url(${T()}/css.png)}</style>
<link rel="stylesheet" href="${T()}/link.css"></head>
<body onload="fetch('${T()}/onload')" background="${T()}/body.png">
<script>fetch("${T()}/script");location="${T()}/nav"</script>
<p onclick="fetch('${T()}/click')">Ihr Konto wird gesperrt. Bitte bestätigen.</p>
<img src="${T()}/pixel.png"><input type="image" src="${T()}/input.png">
<form action="${T()}/form"><button>Bestätigen</button></form>
<a href="${T()}/login">Jetzt anmelden</a>
<svg xmlns:xlink="http://www.w3.org/1999/xlink" width="200" height="40"><a xlink:href="${T()}/svg-a"><rect width="200" height="40" fill="red"></rect></a><a><set attributeName="href" to="${T()}/svg-set"></set><rect y="20" width="200" height="20"></rect></a></svg>
<div><template shadowrootmode="open"><a href="${T()}/shadow" style="display:block;height:30px">Schatten</a></template></div>
</body></html>`;

const base64Lines = (buf) => buf.toString("base64").replace(/.{1,76}/g, "$&\r\n");
function hostileMail() {
  return [
    "From: Bank Support <support@bank-sicher.example>", "To: imap@example.org", "Subject: Konto gesperrt",
    "Date: Mon, 15 Jan 2024 09:00:00 -0500", "Message-ID: <hostile@example.org>", "MIME-Version: 1.0",
    'Content-Type: multipart/mixed; boundary="aussen"', "",
    "--aussen", 'Content-Type: multipart/alternative; boundary="innen"', "",
    "--innen", "Content-Type: text/plain; charset=utf-8", "", "Ihr Konto wird gesperrt.", "",
    "--innen", "Content-Type: text/html; charset=utf-8", "Content-Transfer-Encoding: base64", "",
    base64Lines(Buffer.from(hostileHtml(), "utf8")), "--innen--", "",
    "--aussen", 'Content-Type: application/pdf; name="Rechnung.pdf"', 'Content-Disposition: attachment; filename="Rechnung.pdf"',
    "Content-Transfer-Encoding: base64", "", base64Lines(ATTACHMENT), "--aussen--", "",
  ].join("\r\n");
}
const PLAIN_TEXT = "Hallo,\r\nsiehe https://example.org/info. Oder (www.shop.example/a_(b)) und mailto:chef@example.org.\r\n"
  + "Nicht: javascript:alert(1) und https://paypal.com@evil.example/login\r\n";
const plainMail = () => [
  "From: Anna <anna@example.org>", "To: imap@example.org", "Subject: Links", "Date: Tue, 16 Jan 2024 09:00:00 -0500",
  "Message-ID: <plain@example.org>", "MIME-Version: 1.0", "Content-Type: text/plain; charset=utf-8", "", PLAIN_TEXT,
].join("\r\n");

const rowOf = (page, subject) =>
  page.locator(".finding-row").filter({ has: page.locator(".finding-subject", { hasText: new RegExp(`^${subject}$`) }) });
const invoke = (page, cmd, args = {}) =>
  page.evaluate(([c, a]) => window.__BJW_BRIDGE__.invoke(c, a).then((v) => ({ v }), (e) => ({ e: String(e) })), [cmd, args]);

test("scan, rows, content, HTML view, saving and deleting against Dovecot; hiding once empty", { timeout: 480_000 }, async (t) => {
  if (skipReason) {
    if (requirePeers) throw new Error(skipReason);
    return t.skip(`SKIPPED: ${skipReason}`);
  }
  doveadm(["save", "-u", USER], hostileMail());
  doveadm(["save", "-u", USER], plainMail());
  assert.equal(messagesOnServer(), 2);

  const context = await browser.browser.newContext({ serviceWorkers: "block" });
  const page = await context.newPage();
  page.setDefaultTimeout(180_000);
  const dialogs = [];
  // A failed accept is kept with the dialogs, so that a wait it breaks says so.
  page.on("dialog", (d) => { dialogs.push(d.message()); d.accept().catch((e) => dialogs.push(`accept failed: ${e.message}`)); });
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  try {
    // German texts; the page's event stream is watched, so the scan starts only
    // once the page hears its events.
    await context.addInitScript(() => {
      localStorage.setItem("brenviajunkwarden.lang", "de");
      const Source = window.EventSource;
      window.__sources = [];
      window.EventSource = class extends Source {
        constructor(...args) { super(...args); window.__sources.push(this); }
      };
    });
    await page.goto(bridge.url);
    await page.waitForFunction(() => window.__loopback.answered.includes("get_findings")
      && window.__sources.some((s) => s.readyState === EventSource.OPEN), null, { polling: 100 });
    const added = await invoke(page, "add_account", { input: {
      label: "Dovecot", protocol: "imap", host: "localhost", port: dovecot.imaps, username: USER, password: dovecot.password } });
    assert.ok(added.v?.id, `add_account: ${JSON.stringify(added)}`);
    const scan = await invoke(page, "trigger_scan");
    assert.equal(scan.e, undefined, `trigger_scan: ${scan.e}`);

    // Rows.
    await page.waitForFunction(() => document.querySelectorAll(".finding-row").length === 2, null, { polling: 100 });
    assert.equal(await rowOf(page, "Konto gesperrt").count(), 1);
    assert.equal(await rowOf(page, "Links").count(), 1);

    // The plain mail: inert links only, no address in the document.
    const plain = rowOf(page, "Links");
    await plain.locator("button", { hasText: "Inhalt" }).click();
    await page.waitForFunction(() => document.querySelector(".mail-content-text .mail-link"), null, { polling: 100 });
    const links = await plain.locator(".mail-link").allTextContents();
    assert.ok(links.includes("https://example.org/info"), `sentence point left out: ${links}`);
    assert.ok(links.includes("www.shop.example/a_(b)"), `brackets: ${links}`);
    assert.ok(!links.some((l) => l.startsWith("javascript:")), `no script link: ${links}`);
    assert.equal(await plain.locator(".mail-content-text a, .mail-content-text [href]").count(), 0, "links carry no address");
    assert.equal(await plain.locator(".content-view-btn[data-view=html]").isDisabled(), true, "no HTML part");

    // The hostile mail: text first, then the HTML view.
    const hostile = rowOf(page, "Konto gesperrt");
    await hostile.locator("button", { hasText: "Inhalt" }).click();
    await hostile.locator(".content-view-btn[data-view=html]:not([disabled])").click();
    const handle = await page.waitForSelector("iframe.mail-content-html");
    assert.equal(await handle.getAttribute("sandbox"), "allow-scripts");
    let frame = await handle.contentFrame();
    await frame.waitForLoadState("load");
    assert.match(await frame.textContent("body"), /Ihr Konto wird gesperrt/);
    const frameOf = async () => (await page.$("iframe.mail-content-html")).contentFrame();
    const count = await frame.evaluate(() => document.querySelectorAll("body *").length);
    for (let i = 0; i < count; i++) {
      const el = (await (await frameOf()).$$("body *"))[i];
      if (!el) continue;
      await el.click({ force: true, timeout: 500 }).catch(() => {});
      await el.click({ force: true, button: "middle", timeout: 500 }).catch(() => {});
    }
    frame = await frameOf();
    await drained(page, frame);
    assert.equal(await frame.evaluate(() => location.href), "about:srcdoc", "the frame stays");
    const cleanedLinks = await frame.evaluate(() => [...document.querySelectorAll("[data-href]")].map((a) => a.getAttribute("data-href")));
    for (const url of await page.evaluate(() => window.__loopback.opened))
      assert.ok(cleanedLinks.includes(url), `only a cleaned link of the mail is opened (${url})`);
    assert.deepEqual(tracker.hits, [], "the tracker gets no request");

    // The attachment, saved where the save dialog says.
    const target = path.join(tmp, "Rechnung.pdf");
    await page.evaluate((p) => { window.__BJW_BRIDGE__.saveDialog = async (options) => { window.__loopback.dialogs.push({ kind: "save", options }); return p; }; }, target);
    await hostile.locator(".attachment-save").first().click();
    await page.waitForFunction(() => window.__loopback.answered.includes("save_message_attachment"));
    await page.waitForFunction((p) => document.querySelector("#toast")?.textContent === `Anhang gespeichert: ${p}`, target);
    assert.deepEqual(await readFile(target), ATTACHMENT, "the bytes are the attachment's");

    // Deleting both; the window hides once the list is empty.
    for (const subject of ["Links", "Konto gesperrt"]) {
      const left = await page.locator(".finding-row").count();
      await rowOf(page, subject).locator("button", { hasText: "Vom Server löschen" }).click();
      await page.waitForFunction((n) => document.querySelectorAll(".finding-row").length === n - 1, left, { polling: 100 })
        .catch(async (e) => {
          const seen = await page.evaluate(() => ({ answered: window.__loopback.answered.slice(-8), toast: document.querySelector("#toast")?.textContent }));
          throw new Error(`${subject}: the row stays (${e.message}); dialogs ${JSON.stringify(dialogs)}, page ${JSON.stringify(seen)}`);
        });
      if (left === 2) {
        assert.equal(messagesOnServer(), 1, "doveadm: one mail left");
        assert.ok(!(await page.evaluate(() => window.__loopback.answered.includes("hide_main_window"))), "a mail left: the window stays");
      }
    }
    await page.waitForFunction(() => window.__loopback.answered.includes("hide_main_window"));
    assert.equal(messagesOnServer(), 0, "doveadm: both gone");
    assert.equal(dialogs.filter((d) => d.startsWith("Diese Mail wird unwiderruflich")).length, 2, "each deletion asked");
    assert.deepEqual(tracker.hits, [], "still no request");
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("a wrong password: the polling and the scan name the account, the page shows it until it is mended", { timeout: 300_000 }, async (t) => {
  if (skipReason) {
    if (requirePeers) throw new Error(skipReason);
    return t.skip(`SKIPPED: ${skipReason}`);
  }
  doveadm(["save", "-u", USER], plainMail());
  const context = await browser.browser.newContext({ serviceWorkers: "block" });
  const page = await context.newPage();
  page.setDefaultTimeout(180_000);
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  const ids = [];
  try {
    await context.addInitScript(() => localStorage.setItem("brenviajunkwarden.lang", "de"));
    await page.goto(bridge.url);
    await page.waitForFunction(() => window.__loopback.answered.includes("get_findings"), null, { polling: 100 });
    const account = (label, password) => ({ label, protocol: "imap", host: "localhost", port: dovecot.imaps, username: USER, password });
    for (const [label, password] of [["Gut", dovecot.password], ["Falsch", "nicht-das-passwort"]]) {
      const added = await invoke(page, "add_account", { input: account(label, password) });
      assert.ok(added.v?.id, `add_account: ${JSON.stringify(added)}`);
      ids.push(added.v.id);
    }
    await page.reload();
    // The polling's failure reaches the page as an event (or with the first load).
    const note = page.locator("#scan-failures .scan-failure");
    await note.first().waitFor();
    assert.match(await note.first().textContent(), /^Konto „Falsch“ wird nicht überwacht – letzte Prüfung fehlgeschlagen \(.+\): IMAP-Login fehlgeschlagen: /);

    await page.click("#scan-now-btn");
    await page.waitForFunction(() => document.getElementById("mails-status-line").textContent.startsWith("Scan abgeschlossen"), null, { polling: 100 });
    const line = await page.textContent("#mails-status-line");
    assert.match(line, /^Scan abgeschlossen: \d+ Mail\(s\), \d+ mit Funden\. Konto „Falsch“ nicht geprüft: IMAP-Login fehlgeschlagen: /);
    assert.equal(await page.getAttribute("#mails-status-line", "class"), "status-line warn");
    assert.equal(await rowOf(page, "Links").count() >= 1, true, "the good account was scanned");
    assert.equal(await note.count(), 1);
    const rowNote = page.locator(".account-row", { hasText: "Falsch" }).locator(".account-row-failure");
    assert.match(await rowNote.textContent(), /^Letzte Prüfung fehlgeschlagen \(.+\): IMAP-Login fehlgeschlagen: /);

    // The password mended: the next scan ends the note.
    const mended = await invoke(page, "update_account", { id: ids[1], input: account("Falsch", dovecot.password) });
    assert.equal(mended.e, undefined, `update_account: ${mended.e}`);
    await page.click("#scan-now-btn");
    await page.waitForFunction(() => document.getElementById("mails-status-line").className === "status-line ok", null, { polling: 100 });
    await page.waitForFunction(() => document.getElementById("scan-failures").hidden, null, { polling: 100 });
    assert.deepEqual(errors, []);
  } finally {
    for (const id of ids) await invoke(page, "remove_account", { id });
    await context.close();
  }
});

test("a mail rated from its headers alone says so; removing its account asks and takes its findings along", { timeout: 300_000 }, async (t) => {
  if (skipReason) {
    if (requirePeers) throw new Error(skipReason);
    return t.skip(`SKIPPED: ${skipReason}`);
  }
  // A fake support call in the text only: the headers look clean, no model is loaded.
  doveadm(["save", "-u", USER], [
    "From: Support <info@news.example.net>", "To: imap@example.org", "Subject: Nur Kopf", "Date: Wed, 17 Jan 2024 09:00:00 -0500",
    "Message-ID: <headers-only@example.org>", "MIME-Version: 1.0", "Content-Type: text/plain; charset=utf-8", "",
    "Ihr Rechner ist infiziert. Rufen Sie sofort den Microsoft-Support an: +1 800 555 0199", "",
  ].join("\r\n"));
  const context = await browser.browser.newContext({ serviceWorkers: "block" });
  const page = await context.newPage();
  page.setDefaultTimeout(180_000);
  const dialogs = [];
  page.on("dialog", (d) => { dialogs.push(d.message()); d.accept().catch((e) => dialogs.push(`accept failed: ${e.message}`)); });
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  let id = null;
  try {
    await context.addInitScript(() => localStorage.setItem("brenviajunkwarden.lang", "de"));
    await page.goto(bridge.url);
    await page.waitForFunction(() => window.__loopback.answered.includes("get_findings"), null, { polling: 100 });
    const added = await invoke(page, "add_account", { input: {
      label: "Kopfkonto", protocol: "imap", host: "localhost", port: dovecot.imaps, username: USER, password: dovecot.password } });
    assert.ok(added.v?.id, `add_account: ${JSON.stringify(added)}`);
    id = added.v.id;
    await page.reload();  // the page lists the account it did not add itself
    await page.waitForFunction(() => window.__loopback.answered.includes("get_findings"), null, { polling: 100 });
    await page.click("#scan-now-btn");
    // The first test's account still polls the same INBOX.
    const row = rowOf(page, "Nur Kopf").filter({ has: page.locator(".account-badge", { hasText: /^Kopfkonto$/ }) });
    await row.waitFor();
    assert.match(await row.locator(".risk-badge").textContent(), /^Grün · \d+$/);
    const stored = (await invoke(page, "get_findings")).v.find((r) => r.account_id === added.v.id && r.subject === "Nur Kopf");
    // This bridge runs no engine services: the page cannot tell whether a model is set up,
    // so the row says it.
    assert.equal(await row.locator(".headers-only-badge").count(), 1, JSON.stringify(stored?.result.checks.map((c) => [c.id, c.ran, c.detail])));
    assert.equal(await row.locator(".headers-only-badge").textContent(), "nur Kopfzeilen geprüft");
    await row.locator("button", { hasText: "Details" }).click();
    assert.equal(await row.locator(".run-missing-checks").textContent(), "„Jetzt mit KI prüfen“ holt die Prüfungen des Mailtexts nach.");
    const lines = await row.locator(".check-item").allTextContents();
    for (const want of [
      "– Rückruf-Masche (Sicherheitsmeldung + Telefonnummer statt Link): nicht ausgeführt – Mailtext beim Scan nicht abgerufen",
      "– Linktext/Adresse vs. tatsächliches Ziel: nicht ausgeführt – Mailtext beim Scan nicht abgerufen",
      "– Versteckter Fülltext / Verschleierung: nicht ausgeführt – Mailtext beim Scan nicht abgerufen",
      "– KI-Analyse (Stufe 2): nicht ausgeführt – kein KI-Modell geladen",
    ]) assert.ok(lines.includes(want), `${want} in ${JSON.stringify(lines)}`);

    // Removing the account asks, naming it; afterwards nothing of it is in the list or the file's list.
    await page.click('[data-nav="settings"]');
    await page.evaluate(() => { document.getElementById("accounts-panel").open = true; });
    const accountRow = page.locator(".account-row", { hasText: "Kopfkonto" });
    await accountRow.locator("button", { hasText: "Entfernen" }).click();
    await accountRow.waitFor({ state: "detached" });
    id = null;
    assert.equal(dialogs.filter((d) => d.startsWith("Das Konto „Kopfkonto“ wird entfernt")).length, 1, `asked: ${JSON.stringify(dialogs)}`);
    await page.click('[data-nav="mails"]');
    await row.waitFor({ state: "detached" });
    const left = await invoke(page, "get_findings");
    assert.ok(Array.isArray(left.v) && left.v.length > 0, "the other account's findings stay");
    assert.deepEqual(left.v.filter((r) => r.account_id === added.v.id), [], "no finding of the removed account is left");
    assert.deepEqual(errors, []);
  } finally {
    if (id) await invoke(page, "remove_account", { id });
    await context.close();
  }
});
