// The window in one language, still under the pointer, with questions that name their act.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chromiumMissing, browserPerFile, openPage } from "./harness.mjs";
import { record, ACCOUNTS, ACCOUNT_A, STATUS } from "./fixtures.mjs";

const missing = chromiumMissing();
const held = browserPerFile(missing);
const skip = missing ?? false;

const MODEL = { selected_model_id: "qwen", loaded: true, gpu_enabled: false };
const NO_MODEL = { selected_model_id: null, loaded: false, gpu_enabled: false };

async function open({ lang = "de", answers = {}, storage = {}, confirm = false } = {}) {
  const o = await openPage(held.br.browser, held.srv.url, {
    storage: { "brenviajunkwarden.lang": lang, ...storage },
    answers: { list_accounts: ACCOUNTS, get_status: STATUS, get_model_status: MODEL, ...answers },
  });
  o.dialogs = [];
  o.page.on("dialog", async (d) => {
    o.dialogs.push(d.message());
    if (confirm) await d.accept(); else await d.dismiss();
  });
  await o.page.waitForFunction(() => window.__fake.count("get_model_status") > 0, null, { polling: 50 });
  return o;
}
const row = (page, id) => page.locator(`.finding-row[data-key="${ACCOUNT_A}:${id}"]`);
const report = (id, label, ran, detail, findings = []) => ({ id, label, ran, detail, findings });
const checksOf = (id, checks) => ({ message_id: id, findings: checks.flatMap((c) => c.findings), checks });
const lines = (page, id) => row(page, id).locator(".check-item").allTextContents();
const findingsCalls = (page) => page.evaluate(() => window.__fake.calls.filter((c) => c.cmd === "get_findings").map((c) => c.args));

// What the back end answers for one stored mail, in the language the page asks for.
const STORED = {
  de: [report("domain", "Absenderdomain", true, "unauffällig"),
    report("link_mismatch", "Linktext/Adresse vs. tatsächliches Ziel", false, "Mailtext beim Scan nicht abgerufen")],
  en: [report("domain", "Sender domain", true, "recorded in German at the scan: “unauffällig”"),
    report("link_mismatch", "Link text/address vs. actual target", false, "mail text not fetched during the scan")],
};
const storedIn = (lang) => [record({ message_id: "1", result: checksOf("1", STORED[lang]) })];

test("a language switch asks for the stored reports in the new language; every line is in it", { skip }, async () => {
  const { page, close, errors } = await open({ answers: { get_findings: storedIn("de") } });
  try {
    assert.deepEqual((await findingsCalls(page))[0], { lang: "de" });
    await row(page, "1").locator("button", { hasText: "Details" }).click();
    assert.deepEqual(await lines(page, "1"), ["✓ Absenderdomain: unauffällig",
      "– Linktext/Adresse vs. tatsächliches Ziel: nicht ausgeführt – Mailtext beim Scan nicht abgerufen"]);
    await page.evaluate((list) => { window.__fake.answers.get_findings = list; }, storedIn("en"));
    await page.selectOption("#lang-select", "en");
    await page.waitForFunction(() => document.querySelector(".check-item")?.textContent.includes("Sender domain"), null, { polling: 50 });
    assert.deepEqual((await findingsCalls(page)).at(-1), { lang: "en" });
    assert.deepEqual(await lines(page, "1"), ["✓ Sender domain: recorded in German at the scan: “unauffällig”",
      "– Link text/address vs. actual target: not run – mail text not fetched during the scan"]);
    assert.deepEqual(errors, []);
  } finally { await close(); }
});

test("without a model the list says once that only headers are checked; the model check is off and says why, the details promise nothing", { skip }, async () => {
  const headersOnly = (id, band = "Green") => record({ message_id: id, risk_band: band, result: checksOf(id, [report("domain", "D", true, "ok")]) });
  const full = record({ message_id: "3", result: checksOf("3", [report("link_mismatch", "L", true, "keine")]) });
  // run: the details' note of the missing checks; off: the model check's hover text while it is off
  for (const [lang, model, note, badges, run, off] of [
    ["de", NO_MODEL, "Kein KI-Modell eingerichtet: Es werden nur die Kopfzeilen der Mails geprüft. Links und Mailtext prüft „Jetzt mit KI prüfen“, sobald in den Einstellungen ein Modell eingerichtet ist („KI-Modell (Stufe 2)“).", 0,
      null, "Erst möglich, wenn in den Einstellungen ein KI-Modell eingerichtet ist („KI-Modell (Stufe 2)“)."],
    ["en", NO_MODEL, "No AI model set up: only the mails' headers are checked. “Check with AI now” checks links and text once a model is set up in the settings (“AI model (stage 2)”).", 0,
      null, "Possible once an AI model is set up in the settings (“AI model (stage 2)”)."],
    ["de", MODEL, null, 2, "„Jetzt mit KI prüfen“ holt die Prüfungen des Mailtexts nach.", null],
    // not known: each row says it
    ["de", { __error: "nicht verfügbar" }, null, 2, "„Jetzt mit KI prüfen“ holt die Prüfungen des Mailtexts nach.", null],
  ]) {
    const { page, close } = await open({ lang, answers: { get_model_status: model, get_findings: [headersOnly("1", "Red"), headersOnly("2"), full] } });
    try {
      const label = `${lang} ${JSON.stringify(model)}`;
      await page.waitForFunction(() => document.querySelectorAll(".finding-row").length === 3, null, { polling: 50 });
      // with a model or none known the rows look the same before and after the model's status
      if (note) await page.waitForSelector("#headers-only-note:not([hidden])");
      assert.equal(await page.isVisible("#headers-only-note"), note != null, label);
      if (note) assert.equal(await page.textContent("#headers-only-note"), note, label);
      assert.equal(await page.locator(".headers-only-badge").count(), badges, label);
      assert.equal(await row(page, "3").locator(".headers-only-badge").count(), 0, label);
      for (const id of ["1", "2", "3"]) {
        const check = row(page, id).locator(".finding-actions button").nth(-3);
        assert.equal(await check.isDisabled(), off != null, `${label} row ${id}`);
        assert.equal(await check.getAttribute("title"), off, `${label} row ${id}`);
      }
      await row(page, "2").locator(".finding-actions button").nth(-2).click();  // details
      assert.equal(await row(page, "2").locator(".finding-details").count(), 1, label);
      if (run) assert.equal(await row(page, "2").locator(".run-missing-checks").textContent(), run, label);
      else assert.equal(await row(page, "2").locator(".run-missing-checks").count(), 0, label);
      await row(page, "3").locator(".finding-actions button").nth(-2).click();
      assert.equal(await row(page, "3").locator(".run-missing-checks").count(), 0, label);
    } finally { await close(); }
  }
});

test("ticking two boxes one after the other ticks both: the selection bar moves no row", { skip }, async () => {
  const { page, close } = await open({ answers: { get_findings: [record({ message_id: "1" }), record({ message_id: "2" })] } });
  try {
    await row(page, "2").waitFor();
    // Both places are taken before the first click, as a hand aims at them.
    const at = [];
    for (const id of ["1", "2"]) {
      const box = await row(page, id).locator(".finding-select").boundingBox();
      at.push([box.x + box.width / 2, box.y + box.height / 2]);
    }
    for (const [x, y] of at) await page.mouse.click(x, y);
    assert.equal(await page.isVisible("#bulk-actions-row"), true);
    assert.equal(await row(page, "1").locator(".finding-select").isChecked(), true);
    assert.equal(await row(page, "2").locator(".finding-select").isChecked(), true);
    assert.equal(await page.textContent("#bulk-selection-count"), "2 Mail(s) ausgewählt");
    assert.equal(await page.evaluate(() => window.__fake.count("add_whitelist_entry")), 0);
  } finally { await close(); }
});

test("every form that opens is in view and has the focus", { skip }, async () => {
  const account = ACCOUNTS[0];
  const { page, close } = await open({ answers: {
    list_accounts: [account], __saveDialog: "/home/anna/b.bjwbak", __openDialog: "/home/anna/b.bjwbak",
    default_backup_dir: "/home/anna", inspect_backup_file: "encrypted",
  } });
  try {
    await page.click("[data-nav=settings]");
    // The form's top and its buttons are in the window.
    const inView = (id) => page.evaluate((i) => {
      const panel = document.getElementById(i);
      const buttons = [...panel.querySelectorAll("button")].filter((b) => b.offsetParent !== null);
      const last = buttons.at(-1).getBoundingClientRect();
      return panel.getBoundingClientRect().top >= 0 && last.bottom <= innerHeight + 1;  // a part of a pixel below
    }, id);
    const focused = () => page.evaluate(() => document.activeElement?.id ?? "");
    const forms = [
      ["account edit", async () => {
        await page.click("#accounts-panel summary");
        await page.evaluate(() => { document.querySelector("main > section.active").scrollTop = 0; });
        await page.click(".account-row button:has-text('Bearbeiten')");
      }, "add-account-panel", "label-input", () => page.click("#cancel-add-account-btn")],
      ["backup passphrase", async () => {
        await page.click("#backup-panel summary");
        await page.evaluate(() => { document.querySelector("main > section.active").scrollTop = 0; });
        await page.click("#export-settings-btn");
      }, "backup-passphrase-panel", "backup-passphrase-input", () => page.click("#backup-passphrase-cancel-btn")],
      ["restore passphrase", async () => {
        await page.evaluate(() => { document.querySelector("main > section.active").scrollTop = 0; });
        await page.click("#import-settings-btn");
      }, "backup-passphrase-panel", "backup-passphrase-input", () => page.click("#backup-passphrase-cancel-btn")],
      ["block-list source", async () => {
        await page.click("#blocklist-panel summary");
        await page.evaluate(() => { document.querySelector("main > section.active").scrollTop = 0; });
        await page.click("#show-add-blocklist-source-btn");
      }, "add-blocklist-source-panel", "blocklist-source-name-input", () => page.click("#cancel-add-blocklist-source-btn")],
    ];
    for (const [name, openIt, panel, field, closeIt] of forms) {
      await openIt();
      await page.waitForSelector(`#${panel}:not([hidden])`);
      await page.waitForFunction((f) => document.activeElement?.id === f, field, { polling: 50 });
      assert.equal(await inView(panel), true, name);
      assert.equal(await focused(), field, name);
      await closeIt();
    }
  } finally { await close(); }
});

test("each question names its act and Cancel declines it", { skip }, async () => {
  const red = record({ message_id: "1", risk_band: "Red", risk_score: 90, subject: "Konto gesperrt",
    result: checksOf("1", [report("domain", "Absenderdomain", true, "Lookalike-Domain pay-pal.example", [{ category: "Phishing", confidence: 0.9, reason: "r", stage: "Heuristic" }]),
      report("reply_to_mismatch", "Reply-To", true, "anders", [{ category: "Phishing", confidence: 0.5, reason: "s", stage: "Heuristic" }])]) });
  for (const [lang, want] of [
    ["de", { link: "Link öffnen", del: "Löschen", remove: "Konto entfernen", found: "Wichtigster Fund: Absenderdomain: Lookalike-Domain pay-pal.example" }],
    ["en", { link: "Open link", del: "Delete", remove: "Remove account", found: "Main finding: Absenderdomain: Lookalike-Domain pay-pal.example" }],
  ]) {
    const { page, close } = await open({ lang, answers: { get_findings: [red], list_accounts: [ACCOUNTS[0]] } });
    try {
      const asked = () => page.evaluate(() => window.__fake.questions.map((q) => [q.accept, q.message]));
      await row(page, "1").waitFor();
      await page.evaluate(async () => (await import("./views/content.js")).openMailLink(
        window.__fake.answers.get_findings[0], "https://pay-pal.example/login"));
      await row(page, "1").locator(".finding-select").check();
      await page.click("#bulk-delete-btn");
      await row(page, "1").locator(".finding-actions .danger").nth(1).click();  // delete
      await page.click("[data-nav=settings]");
      await page.click("#accounts-panel summary");
      await page.locator(".account-row .danger").click();
      await page.waitForFunction(() => window.__fake.questions.length === 4, null, { polling: 50 });
      const q = await asked();
      assert.deepEqual(q.map(([accept]) => accept), [want.link, want.del, want.del, want.remove], lang);
      assert.ok(q[0][1].startsWith(`${want.found}\n\n`) && q[0][1].endsWith("\n\nhttps://pay-pal.example/login"), q[0][1]);
      // Cancel answered every one: nothing happened.
      for (const cmd of ["delete_message", "delete_messages", "remove_account"]) {
        assert.equal(await page.evaluate((c) => window.__fake.count(c), cmd), 0, cmd);
      }
      assert.deepEqual(await page.evaluate(() => window.__fake.opened), []);
    } finally { await close(); }
  }
});

test("the theme button steps through follow the desktop, light, dark, whatever the desktop does between clicks", { skip }, async () => {
  for (const start of ["light", "dark"]) {
    const { page, close } = await open({ answers: { __desktopScheme: start } });
    try {
      const seen = async () => ({
        theme: await page.getAttribute("html", "data-theme"),
        icon: await page.getAttribute("#theme-toggle", "data-icon"),
        stored: await page.evaluate(() => localStorage.getItem("brenviajunkwarden.theme")),
        title: await page.getAttribute("#theme-toggle", "title"),
        label: await page.getAttribute("#theme-toggle", "aria-label"),
      });
      const state = (theme, stored) => {
        const [icon, title] = { dark: ["moon", "Design: dunkel (eigene Wahl)"], light: ["sun", "Design: hell (eigene Wahl)"],
          null: ["screen", "Design: wie der Desktop"] }[stored];
        return { theme, icon, stored, title, label: title };
      };
      // The desktop's scheme as the shell tells it (its answer and its event) and as the
      // browser has it, switched as a night mode does.
      const desktop = async (scheme) => {
        await page.emulateMedia({ colorScheme: scheme });
        await page.evaluate((s) => {
          window.__fake.answers.__desktopScheme = s;
          window.__fake.emit("desktop-scheme", s);
        }, scheme);
      };
      assert.deepEqual(await seen(), state(start, null));
      // Four rounds of three clicks, the desktop flipping before every click: always the same steps.
      let scheme = start;
      for (let click = 0; click < 12; click++) {
        scheme = scheme === "light" ? "dark" : "light";
        await desktop(scheme);
        await page.click("#theme-toggle");
        const stored = [ "light", "dark", null ][click % 3];
        await page.waitForFunction((s) => localStorage.getItem("brenviajunkwarden.theme") === s, stored, { polling: 50 });
        if (stored == null) await page.waitForFunction((s) => document.documentElement.dataset.theme === s, scheme, { polling: 50 });
        assert.deepEqual(await seen(), state(stored ?? scheme, stored), `${start}, click ${click + 1}, desktop ${scheme}`);
      }
      // Following again: the desktop's change shows.
      await desktop(scheme === "light" ? "dark" : "light");
      assert.equal(await page.getAttribute("html", "data-theme"), scheme === "light" ? "dark" : "light");
      assert.equal(await page.getAttribute("#theme-toggle", "data-icon"), "screen");
    } finally { await close(); }
  }
});

test("with no account the scans are off and the first start says it once", { skip }, async () => {
  const { page, close } = await open({ answers: { list_accounts: [], get_status: { ...STATUS, accounts_configured: 0 } } });
  try {
    await page.waitForFunction(() => window.__fake.count("get_status") > 0 && document.getElementById("scan-now-btn").disabled, null, { polling: 50 });
    for (const id of ["#scan-now-btn", "#rescan-now-btn"]) {
      assert.equal(await page.isDisabled(id), true, id);
      assert.equal(await page.getAttribute(id, "title"), "Kein Konto konfiguriert.", id);
    }
    assert.equal(await page.isVisible("#mails-empty"), true);
    assert.equal(await page.textContent("#mails-status-line"), "");
    assert.equal(await page.locator("text=Kein Konto konfiguriert.").count(), 0);
    // an account added: the scans are on again
    await page.evaluate((a) => { window.__fake.answers.list_accounts = a; }, ACCOUNTS);
    await page.evaluate(async () => (await import("./views/findings.js")).loadAccounts());
    assert.equal(await page.isDisabled("#scan-now-btn"), false);
    assert.equal(await page.getAttribute("#rescan-now-btn", "title"), "Bereits gescannte Mails erneut mit den aktuellen Einstellungen prüfen");
  } finally { await close(); }
});

test("the mail search's placeholder is whole in every language", { skip }, async () => {
  for (const lang of ["de", "en", "fr", "es", "it"]) {
    const { page, close } = await open({ lang });
    try {
      const { need, room } = await page.evaluate(() => {
        const input = document.getElementById("mail-search-input");
        const style = getComputedStyle(input);
        const ctx = document.createElement("canvas").getContext("2d");
        ctx.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
        const pad = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
        return { need: ctx.measureText(input.placeholder).width, room: input.clientWidth - pad };
      });
      assert.ok(need <= room, `${lang}: ${need} px of text in ${room} px`);
    } finally { await close(); }
  }
});

test("the help's search shows its first hit while the word is typed", { skip }, async () => {
  const { page, close } = await open();
  try {
    await page.setViewportSize({ width: 900, height: 400 });
    await page.keyboard.press("F1");
    await page.waitForFunction(() => document.activeElement?.id === "help-search-input", null, { polling: 50 });
    // a word far down the help: each key shows the first hit of what is typed so far
    await page.keyboard.type("Changelog", { delay: 0 });
    const seen = await page.evaluate(() => {
      const hit = document.querySelector("mark.help-hit.current");
      if (!hit) return null;
      const r = hit.getBoundingClientRect();
      const first = document.querySelector("mark.help-hit") === hit;
      return { first, visible: r.top >= 0 && r.bottom <= innerHeight, text: hit.textContent };
    });
    assert.deepEqual(seen, { first: true, visible: true, text: "Changelog" });
    assert.equal(await page.textContent("#help-search-status"), `${await page.locator("mark.help-hit").count()} Treffer – Enter springt zum nächsten`);
  } finally { await close(); }
});
