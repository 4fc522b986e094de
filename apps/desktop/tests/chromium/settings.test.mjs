// The settings view against the fake bridge: general settings, the unsaved-changes guard,
// the account form's live test, the lists and the backup dialogs.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chromiumMissing, browserPerFile, openPage } from "./harness.mjs";
import { backendError } from "./fixtures.mjs";
import { TRANSLATIONS } from "../../src/i18n.js";
import { ERROR_TEXTS } from "../../src/i18n-errors.js";

const missing = chromiumMissing();
const held = browserPerFile(missing);
const skip = missing ?? false;

const STATUS = {
  poll_interval_minutes: 7, autostart_enabled: true, autostart_state: "active", cuda_build: false,
  confirm_before_delete: true, autopilot_enabled: false, update_check_interval: null, update_auto_install: false,
  preferred_mail_client: null, accounts_configured: 1, polling_active: true, open_findings: 0,
};
const ACCOUNT = { id: "acc-1", label: "Privat", protocol: "imap", host: "127.0.0.1", port: 993, username: "anna", enabled: true };

async function openSettings(answers = {}, lang = "de") {
  const o = await openPage(held.br.browser, held.srv.url, {
    storage: { "brenviajunkwarden.lang": lang },
    answers: { get_status: STATUS, list_accounts: [ACCOUNT], list_mail_clients: [], ...answers },
  });
  o.dialogs = [];
  o.decline = false;  // true: a confirm box is answered with Cancel
  o.page.on("dialog", async (d) => {
    o.dialogs.push(d.message());
    if (d.type() === "confirm" && o.decline) await d.dismiss(); else await d.accept();
  });
  await o.page.waitForFunction(() => window.__fake.count("list_blocklist_sources") > 0, null, { polling: 50 });
  await o.page.click('[data-nav="settings"]');
  return o;
}
const calls = (page, cmd) => page.evaluate((c) => window.__fake.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const setAnswer = (page, cmd, value) => page.evaluate(([c, v]) => { window.__fake.answers[c] = v; }, [cmd, value]);
const text = (page, id) => page.locator(`#${id}`).textContent();
const settle = (page) => page.evaluate(() => new Promise((ok) => setTimeout(ok, 0)));

test("poll interval: parsed field, sent and reloaded", { skip }, async () => {
  const { page, close, errors } = await openSettings();
  try {
    assert.equal(await page.inputValue("#poll-interval-input"), "7");
    // a number field sanitises what it holds, so the parse of typed text is checked directly
    const parsed = await page.evaluate(async () => {
      const { parseWholeNumber } = await import("./views/settings.js");
      return ["", "abc", "0", "12abc", "-3", " 8.9 "].map((v) => parseWholeNumber(v, 5));
    });
    assert.deepEqual(parsed, [5, 5, 5, 12, -3, 8]);
    for (const [typed, sent] of [["", 5], ["0", 5], ["12", 12], ["-3", -3]]) {
      const before = (await calls(page, "set_poll_interval")).length;
      await page.evaluate((v) => { document.getElementById("poll-interval-input").value = v; }, typed);
      await page.click("#save-interval-btn");
      await page.waitForFunction((n) => window.__fake.count("set_poll_interval") > n, before);
      assert.deepEqual((await calls(page, "set_poll_interval")).at(-1), { minutes: sent }, typed);
    }
    await setAnswer(page, "set_poll_interval", { __error: "Ungültiges Intervall" });
    await page.fill("#poll-interval-input", "-3");
    await page.click("#save-interval-btn");
    await settle(page);
    assert.deepEqual(await page.locator("#settings-io-status-line").textContent(), "");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("autostart line per state and off", { skip }, async () => {
  const cases = [
    ["active", true, "✓ Im Autostart des Desktops eingetragen – BrenviaJunkwarden startet bei der Anmeldung.", "ok"],
    ["missing", true, /^⚠ Nicht im Autostart/, "warn"],
    ["disabled_in_windows", true, /^⚠ Im Autostart des Desktops deaktiviert/, "warn"],
    ["strange", true, /^⚠ Nicht im Autostart/, "warn"],
    [undefined, true, /^⚠ Nicht im Autostart/, "warn"],
    ["active", false, null, null],
  ];
  for (const [state, enabled, want, tone] of cases) {
    const { page, close } = await openSettings({ get_status: { ...STATUS, autostart_state: state, autostart_enabled: enabled } });
    try {
      const line = page.locator("#autostart-status");
      if (want == null) {
        assert.equal(await line.isHidden(), true);
        continue;
      }
      if (typeof want === "string") assert.equal(await line.textContent(), want);
      else assert.match(await line.textContent(), want);
      assert.equal(await line.getAttribute("class"), `small-note autostart-status ${tone}`);
    } finally {
      await close();
    }
  }
});

test("list zoom: drag applies, release saves, the back end's clamp wins", { skip }, async () => {
  const { page, close } = await openSettings({ set_ui_prefs: { hide_when_list_empty: true, delete_key_enabled: true, list_scale: 160, show_live_stats: true } });
  try {
    await page.evaluate(() => {
      const r = document.getElementById("list-scale-range");
      r.value = "140";
      r.dispatchEvent(new Event("input"));
    });
    assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue("--list-scale")), "1.4");
    assert.equal(await calls(page, "set_ui_prefs").then((c) => c.length), 0);
    await page.evaluate(() => document.getElementById("list-scale-range").dispatchEvent(new Event("change")));
    await page.waitForFunction(() => document.getElementById("list-scale-value").textContent === "160 %");
    assert.equal((await calls(page, "set_ui_prefs"))[0].prefs.list_scale, 140);
    assert.equal(await page.inputValue("#list-scale-range"), "160");
  } finally {
    await close();
  }
});

test("unsaved-changes guard: what counts, stay and discard", { skip }, async () => {
  const { page, close } = await openSettings({ get_account_password: "geheim" });
  try {
    const modalItems = () => page.locator("#unsaved-modal-list li").allTextContents();
    // interval typed
    await page.fill("#poll-interval-input", "30");
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("#unsaved-modal").isVisible(), true);
    assert.deepEqual(await modalItems(), ["Abrufintervall geändert, aber noch nicht gespeichert"]);
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("#unsaved-modal").isHidden(), true);
    assert.equal(await page.locator('section[data-view="settings"]').getAttribute("class"), "view active");
    await page.focus("#poll-interval-input");
    await page.keyboard.press("Escape");
    await page.click("#unsaved-discard-btn");
    assert.equal(await page.inputValue("#poll-interval-input"), "7");
    assert.match(await page.locator('section[data-view="mails"]').getAttribute("class"), /active/);
    // account form opened and unchanged; stored password revealed: no modal
    await page.click('[data-nav="settings"]');
    await page.click("#accounts-panel summary");
    await page.click(".account-row button:has-text('Bearbeiten')");
    await page.click("#password-toggle-btn");
    await page.waitForFunction(() => document.getElementById("password-input").value === "geheim");
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("#unsaved-modal").isHidden(), true);
    assert.match(await page.locator('section[data-view="mails"]').getAttribute("class"), /active/);
    // whitelist typed, and a changed account form
    await page.click('[data-nav="settings"]');
    await page.fill("#label-input", "Arbeit");
    await page.click("#whitelist-panel summary");
    await page.fill("#whitelist-input", "a@b.example");
    await page.keyboard.press("Escape");
    assert.deepEqual(await modalItems(), [
      "Konto-Formular (Änderungen noch nicht mit „Hinzufügen“/„Speichern“ übernommen)",
      "Whitelist-Eintrag eingegeben, aber noch nicht hinzugefügt",
    ]);
    await page.click("#unsaved-discard-btn");
    assert.equal(await page.locator("#add-account-panel").isHidden(), true);
    assert.equal(await page.inputValue("#whitelist-input"), "");
  } finally {
    await close();
  }
});

test("live account test: never to a half-typed host; POP3 port", { skip }, async () => {
  const { page, close } = await openSettings({ test_account: { message_count: 3 } });
  try {
    await page.click("#accounts-panel summary");
    await page.click("#show-add-account-btn");
    await page.fill("#username-input", "anna");
    await page.fill("#password-input", "pw");
    await page.clock.runFor(2000);
    await page.focus("#host-input");
    for (const ch of "imap.example.com") {
      await page.keyboard.type(ch);
      await page.clock.runFor(1500);
    }
    assert.equal((await calls(page, "test_account")).length, 0);
    await page.focus("#label-input");
    await page.clock.runFor(100);
    await page.waitForFunction(() => window.__fake.count("test_account") === 1);
    const [first] = await calls(page, "test_account");
    assert.equal(first.input.host, "imap.example.com");
    assert.equal(first.id, null);
    await page.waitForFunction(() => document.getElementById("account-status-line").textContent === "Verbindung erfolgreich, 3 Mail(s) gefunden.");
    // a change of another field tests 800 ms later; emptying the host cancels
    await page.fill("#password-input", "pw2");
    await page.fill("#host-input", "");
    await page.focus("#label-input");
    await page.clock.runFor(2000);
    assert.equal((await calls(page, "test_account")).length, 1);
    assert.equal(await text(page, "account-status-line"), "");
    // a POP3 switch sets 995 and tests again
    await page.fill("#host-input", "127.0.0.1");
    await page.focus("#label-input");
    await page.clock.runFor(100);
    await page.waitForFunction(() => window.__fake.count("test_account") === 2);
    await page.selectOption("#protocol-select", "pop3");
    assert.equal(await page.inputValue("#port-input"), "995");
    await page.clock.runFor(900);
    await page.waitForFunction(() => window.__fake.count("test_account") === 3);
    // an emptied port is the chosen protocol's port
    await page.fill("#port-input", "");
    await page.click("#save-account-btn");
    await page.waitForFunction(() => window.__fake.count("add_account") === 1);
    assert.equal((await calls(page, "add_account"))[0].input.port, 995);
  } finally {
    await close();
  }
});

test("account form: a port outside 1-65535 is refused in words before any call", { skip }, async () => {
  const { page, close, errors } = await openSettings({ test_account: { message_count: 3 } });
  const words = "Der Port muss eine ganze Zahl von 1 bis 65535 sein (leer: Standard-Port des Protokolls).";
  try {
    await page.click("#accounts-panel summary");
    await page.click("#show-add-account-btn");
    await page.fill("#port-input", "70000");
    await page.fill("#host-input", "imap.example.com");
    await page.fill("#username-input", "anna");
    await page.fill("#password-input", "pw");
    for (const port of ["70000", "65536", "0", "-1", "1.5", "99999999999"]) {
      await page.fill("#port-input", port);
      await page.clock.runFor(1000);
      assert.equal(await text(page, "account-status-line"), words, `live test, port ${port}`);
      await page.click("#test-account-btn");
      assert.equal(await text(page, "account-status-line"), words, `test button, port ${port}`);
      await page.click("#save-account-btn");
      assert.equal(await text(page, "account-status-line"), words, `save, port ${port}`);
      assert.match(await page.getAttribute("#account-status-line", "class"), /\berror\b/);
    }
    assert.equal((await calls(page, "test_account")).length, 0);
    assert.equal((await calls(page, "add_account")).length, 0);
    // the edges pass
    for (const port of ["1", "65535"]) {
      const before = (await calls(page, "test_account")).length;
      await page.fill("#port-input", port);
      await page.click("#test-account-btn");
      await page.waitForFunction((n) => window.__fake.count("test_account") > n, before);
      assert.equal((await calls(page, "test_account")).at(-1).input.port, Number(port));
    }
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("removing an account asks first, naming it; Cancel keeps it", { skip }, async () => {
  const o = await openSettings();
  const { page, close, errors } = o;
  try {
    await page.locator("#accounts-panel > summary").click();
    assert.equal(await text(page, "show-add-account-btn"), "Mailkonto eintragen");
    const remove = page.locator(".account-row button", { hasText: "Entfernen" });
    o.decline = true;
    await remove.click();
    assert.deepEqual(o.dialogs, ["Das Konto „Privat“ wird entfernt, mit seinem gespeicherten Passwort und allen seinen Funden in der Liste. Die Mails auf dem Server bleiben unberührt. Fortfahren?"]);
    await settle(page);
    assert.deepEqual(await calls(page, "remove_account"), []);
    const findingsLoads = await page.evaluate(() => window.__fake.count("get_findings"));
    o.decline = false;
    await setAnswer(page, "list_accounts", []);
    await remove.click();
    await page.waitForFunction((n) => window.__fake.count("get_findings") > n, findingsLoads, { polling: 50 });
    assert.deepEqual(await calls(page, "remove_account"), [{ id: "acc-1" }]);
    assert.equal(await text(page, "accounts-list"), "Noch keine Konten eingerichtet.");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("the set-up button of the empty list shows the account form, scrolled into view", { skip }, async () => {
  const { page, close, errors } = await openPage(held.br.browser, held.srv.url, {
    storage: { "brenviajunkwarden.lang": "de" },
    answers: { get_status: { ...STATUS, accounts_configured: 0 }, list_accounts: [], list_mail_clients: [] },
  });
  try {
    await page.waitForFunction(() => window.__fake.count("list_blocklist_sources") > 0, null, { polling: 50 });
    await page.click("#setup-account-btn");
    assert.equal(await page.isVisible('section[data-view="settings"]'), true);
    assert.equal(await page.evaluate(() => document.getElementById("accounts-panel").open), true);
    assert.equal(await text(page, "add-account-heading"), "Konto hinzufügen");
    const box = await page.locator("#add-account-panel").boundingBox();
    const viewport = page.viewportSize();
    assert.ok(box.y >= 0 && box.y < viewport.height / 2, `form at ${box.y}`);
    assert.equal(await page.evaluate(() => document.activeElement?.id), "label-input");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("password reveal: 30 s, then hidden and empty; a typed password stays", { skip }, async () => {
  const { page, close } = await openSettings({ get_account_password: "geheim" });
  try {
    await page.click("#accounts-panel summary");
    await page.click(".account-row button:has-text('Bearbeiten')");
    await page.click("#password-toggle-btn");
    await page.waitForFunction(() => document.getElementById("password-input").type === "text");
    assert.equal(await page.inputValue("#password-input"), "geheim");
    assert.equal(await page.getAttribute("#password-toggle-btn", "title"), "Passwort verbergen");
    await page.clock.runFor(30000);
    assert.equal(await page.getAttribute("#password-input", "type"), "password");
    assert.equal(await page.inputValue("#password-input"), "");
    await page.click("#save-account-btn");
    await page.waitForFunction(() => window.__fake.count("update_account") === 1);
    assert.equal((await calls(page, "update_account"))[0].input.password, "");
    await page.click(".account-row button:has-text('Bearbeiten')");
    await page.click("#password-toggle-btn");
    await page.waitForFunction(() => document.getElementById("password-input").type === "text");
    await page.fill("#password-input", "neu");
    await page.clock.runFor(30000);
    assert.equal(await page.inputValue("#password-input"), "neu");
  } finally {
    await close();
  }
});

// Neither removal can be undone: each asks first, naming what goes, and Cancel keeps it.
test("removing a block-list source or a whitelist entry asks first; Cancel keeps it", { skip }, async () => {
  const source = { id: "s1", name: "Spamhaus DBL", enabled: true, kind: "dnsbl", zone: "dbl.example" };
  const entry = { pattern: "firma.example", kind: "domain" };
  for (const [lang, panel, button, cmd, args, question] of [
    ["de", "blocklist-panel", "#blocklist-sources-list button.danger", "remove_blocklist_source", { id: "s1" },
      "Die Quelle „Spamhaus DBL“ wird aus den Blacklist-Quellen entfernt. Fortfahren?"],
    ["en", "whitelist-panel", "#whitelist-list button.danger", "remove_whitelist_entry", entry,
      "The entry “@firma.example” will be removed from the whitelist; its mails are rated like everyone else’s again from the next check. Continue?"],
  ]) {
    const o = await openSettings({ list_blocklist_sources: [source], list_whitelist: [entry] }, lang);
    const { page, close, errors } = o;
    try {
      await page.click(`#${panel} summary`);
      o.decline = true;
      await page.click(button);
      await settle(page);
      assert.deepEqual(o.dialogs, [question], lang);
      assert.deepEqual(await calls(page, cmd), [], `${lang}: Cancel keeps it`);
      const asked = await page.evaluate(() => window.__fake.questions.at(-1).accept);
      assert.equal(asked, lang === "de" ? "Quelle entfernen" : "Remove entry", `${lang}: the act on the button`);
      o.decline = false;
      await page.click(button);
      await page.waitForFunction((c) => window.__fake.count(c) === 1, cmd, { polling: 50 });
      assert.deepEqual(await calls(page, cmd), [args]);
      assert.deepEqual(errors, []);
    } finally { await close(); }
  }
});

test("lists: abuse.ch row, test on demand, removing the edited source, blank whitelist entry", { skip }, async () => {
  const sources = [
    { id: "s1", name: "Spamhaus DBL", enabled: true, kind: "dnsbl", zone: "dbl.example" },
    { id: "s2", name: "abuse.ch", enabled: false, kind: "abuse_ch" },
  ];
  const { page, close } = await openSettings({
    list_blocklist_sources: sources, test_blocklist_source: { reachable: true, detail: "Antwort 127.0.0.2" },
    list_whitelist: [{ pattern: "firma.example", kind: "domain" }],
  });
  try {
    await page.click("#blocklist-panel summary");
    const rows = page.locator("#blocklist-sources-list .account-row");
    assert.equal(await rows.nth(0).locator(".blocklist-edit-btn").count(), 1);
    assert.equal(await rows.nth(1).locator(".blocklist-edit-btn").count(), 0);
    assert.equal(await rows.nth(1).locator(".blocklist-meta").textContent(), "abuse.ch");
    assert.equal(await rows.nth(0).locator(".blocklist-status").textContent(), "noch nicht getestet");
    assert.equal((await calls(page, "test_blocklist_source")).length, 0);
    await rows.nth(0).locator(".blocklist-test-btn").click();
    await page.waitForFunction(() => document.querySelector(".blocklist-status").textContent === "erreichbar");
    assert.equal(await rows.nth(0).locator(".blocklist-status").getAttribute("title"), "Antwort 127.0.0.2");
    await rows.nth(0).locator(".blocklist-edit-btn").click();
    assert.equal(await page.inputValue("#blocklist-source-zone-input"), "dbl.example");
    await rows.nth(0).locator("button.danger").click();
    await page.waitForFunction(() => document.getElementById("add-blocklist-source-panel").hidden);
    assert.equal(await rows.nth(0).locator(".blocklist-status").textContent(), "noch nicht getestet");
    await page.click("#whitelist-panel summary");
    assert.deepEqual(await page.locator(".whitelist-row span").allTextContents(), ["@firma.example", "Domain"]);
    await page.fill("#whitelist-input", "   ");
    await page.click("#whitelist-add-btn");
    await settle(page);
    assert.equal((await calls(page, "add_whitelist_entry")).length, 0);
  } finally {
    await close();
  }
});

// A refusal comes as its code and shows in the reader's language, never as the back
// end's German message; an error without a code shows as it comes.
test("refused form values: the back end's codes in the page's language, others as they come", { skip }, async () => {
  const uncoded = { code: null, values: [], cause: "", message: "IMAP-Login fehlgeschlagen: NO [AUTHENTICATIONFAILED]" };
  for (const lang of ["en", "de"]) {
    const T = TRANSLATIONS[lang];
    const E = ERROR_TEXTS[lang];
    const { page, close } = await openSettings({
      update_account: { __error: backendError("password_again") },
      test_account: { __error: uncoded },
      add_whitelist_entry: { __error: backendError("whitelist_domain") },
    }, lang);
    try {
      await page.click("#accounts-panel summary");
      await page.click(`.account-row button:has-text('${T.editBtn}')`);
      assert.equal(await page.isVisible("#password-edit-hint"), true);
      if (lang === "en") {
        assert.equal(await text(page, "password-edit-hint"),
          "Leave empty to keep the stored password. After a change of protocol, host, port or user name the password is needed again.");
      }
      await page.fill("#host-input", "mail.example.org");
      await page.click("#save-account-btn");
      await page.waitForFunction(() => document.getElementById("account-status-line").classList.contains("error"));
      assert.equal(await text(page, "account-status-line"), T.addFailed.replace("{err}", E.password_again), lang);
      await page.click("#test-account-btn");
      const failed = T.testFailed.replace("{err}", uncoded.message);
      await page.waitForFunction((want) => document.getElementById("account-status-line").textContent === want, failed);
      await page.click("#whitelist-panel summary");
      await page.fill("#whitelist-input", "firma example");
      await page.selectOption("#whitelist-kind-select", "domain");
      await page.click("#whitelist-add-btn");
      await page.waitForFunction(() => document.getElementById("whitelist-status-line").textContent !== "");
      assert.equal(await text(page, "whitelist-status-line"), T.addFailed.replace("{err}", E.whitelist_domain), lang);
      assert.equal(await page.inputValue("#whitelist-input"), "firma example", "the entry stays to be mended");
      if (lang === "en") {
        assert.equal(await text(page, "whitelist-status-line"), "Adding failed: The whitelist entry is not a valid domain name.");
      }
    } finally {
      await close();
    }
  }
});

const SUMMARY = { accounts_imported: 2, whitelist_imported: 1, blocklist_sources_imported: 3, learned_imported: 0, findings_imported: 0, warnings: [] };

test("backup passphrase panel: length in code points, weak hint, mismatch", { skip }, async () => {
  const { page, close } = await openSettings({ __saveDialog: "/home/anna/b.bjwbak", default_backup_dir: "/home/anna/Backups" });
  try {
    await page.click("#backup-panel summary");
    await page.click("#export-settings-btn");
    await page.waitForSelector("#backup-passphrase-panel:not([hidden])");
    const save = await page.evaluate(() => window.__fake.opened.find((o) => o.save).save);
    assert.equal(save.defaultPath, "/home/anna/Backups/BrenviaJunkwarden-Backup.bjwbak");
    const weak = page.locator("#backup-passphrase-hint-weak");
    for (const [pass, weakShown] of [["abc", false], ["😀😀😀", false], ["😀😀😀😀", true], ["abcdefghijk", true], ["abcdefghijkl", false]]) {
      await page.fill("#backup-passphrase-input", pass);
      assert.equal(await weak.isVisible(), weakShown, pass);
    }
    await page.fill("#backup-passphrase-input", "😀😀😀");
    await page.fill("#backup-passphrase-confirm-input", "😀😀😀");
    await page.click("#backup-passphrase-ok-btn");
    assert.equal(await text(page, "backup-passphrase-error"), "Die Passphrase muss mindestens 4 Zeichen lang sein.");
    await page.fill("#backup-passphrase-input", "vier");
    await page.fill("#backup-passphrase-confirm-input", "fünf");
    await page.click("#backup-passphrase-ok-btn");
    assert.equal(await text(page, "backup-passphrase-error"), "Die beiden Eingaben stimmen nicht überein.");
    assert.equal((await calls(page, "export_settings_encrypted")).length, 0);
    await page.fill("#backup-passphrase-confirm-input", "vier");
    await page.click("#backup-passphrase-ok-btn");
    await page.waitForFunction(() => window.__fake.count("export_settings_encrypted") === 1);
    assert.deepEqual((await calls(page, "export_settings_encrypted"))[0], { path: "/home/anna/b.bjwbak", passphrase: "vier" });
    await page.waitForFunction(() => document.getElementById("settings-io-status-line").className === "status-line ok");
    assert.equal(await page.inputValue("#backup-passphrase-input"), "");
  } finally {
    await close();
  }
});

const PREVIEW = {
  accounts_replaced: ["Testkonto"], accounts_added: 1, blocklist_sources: ["SpamCop BL (bl.spamcop.net)", "Spamhaus DBL (dbl.spamhaus.org)"],
  whitelist: 2, learned: 3, findings: 4, accounts_doubled: ["Doppelt"], blocklist_switched_on: ["Spamhaus DBL (dbl.spamhaus.org)"],
  file_hash: "9f86d081884c7d65", settings_weakened: ["update_auto_install", "autopilot_enabled", "confirm_before_delete", "unknown"],
  whitelist_shared_domains: ["gmail.com"],
};

test("restore: wrong then right passphrase, no cancel while the file is read, warnings without tone", { skip }, async () => {
  const { page, close } = await openSettings({
    __openDialog: "/home/anna/b.bjwbak", inspect_backup_file: "encrypted",
    preview_backup_file: { __error: backendError("backup_wrong_passphrase") }, import_settings_from_path: SUMMARY,
  });
  try {
    await page.click("#backup-panel summary");
    await page.click("#import-settings-btn");
    await page.waitForSelector("#backup-passphrase-panel:not([hidden])");
    await page.fill("#backup-passphrase-input", "falsch");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.getElementById("backup-passphrase-error").textContent === "Falsche Passphrase oder beschädigte Datei.");
    assert.equal(await page.locator("#backup-passphrase-panel").isVisible(), true);
    assert.equal(await text(page, "settings-io-status-line"), "");
    await setAnswer(page, "preview_backup_file", { __pending: true });
    await page.fill("#backup-passphrase-input", "richtig");
    await page.click("#backup-passphrase-ok-btn");
    await page.waitForFunction(() => window.__fake.count("preview_backup_file") === 2);
    await page.keyboard.press("Escape");
    await page.click("#backup-passphrase-cancel-btn", { force: true });
    assert.equal(await page.locator("#backup-passphrase-panel").isVisible(), true);
    assert.equal((await calls(page, "import_settings_from_path")).length, 0);
    // a new try: the question, then a summary carrying two warnings
    await close();
    const o = await openSettings({
      __openDialog: "/home/anna/b.bjwbak", inspect_backup_file: "encrypted", preview_backup_file: PREVIEW,
      import_settings_from_path: { ...SUMMARY, learned_imported: 4, warnings: ["a", "b"] },
    });
    await o.page.click("#backup-panel summary");
    await o.page.click("#import-settings-btn");
    await o.page.waitForSelector("#backup-passphrase-panel:not([hidden])");
    await o.page.fill("#backup-passphrase-input", "richtig");
    await o.page.click("#backup-passphrase-ok-btn");
    await o.page.waitForSelector("#backup-restore-confirm-panel:not([hidden])");
    await o.page.click("#backup-restore-confirm-ok-btn");
    await o.page.waitForFunction(() => document.getElementById("settings-io-status-line").textContent.includes("Warnung"));
    assert.deepEqual(await calls(o.page, "import_settings_from_path"), [{ path: "/home/anna/b.bjwbak", passphrase: "richtig", fileHash: PREVIEW.file_hash }]);
    assert.equal(await o.page.locator("#settings-io-status-line").textContent(),
      "2 Konto(s) · 1 Whitelist-Eintrag/-Einträge · 3 Blacklist-Quelle(n) · 4 Lernlisten-Eintrag/-Einträge – 2 Warnung(en), siehe Konsole");
    assert.equal(await o.page.getAttribute("#settings-io-status-line", "class"), "status-line");
    // the import reloaded the page's data
    assert.equal((await calls(o.page, "list_accounts")).length, 2);
    await o.close();
  } finally {
    await close().catch(() => {});
  }
});

// Before anything changes, the page names what the file replaces, the account ids it holds
// twice, the built-in block lists it switches on, the protections it weakens and the
// free-mail domains it whitelists; Cancel is the default (Enter on the
// focused button, Escape, a click) and changes nothing. The restore is bound to the file the
// question read: one changed since is refused by the back end, and the page says so.
test("restore asks first, naming the accounts it replaces, doubled ids and lists it switches on; Cancel changes nothing", { skip }, async () => {
  const { page, close } = await openSettings({
    __openDialog: "/home/anna/b.json", inspect_backup_file: "legacy_plain", preview_backup_file: PREVIEW,
    import_settings_from_path: SUMMARY,
  });
  try {
    await page.click("#backup-panel summary");
    const loads = (await calls(page, "list_accounts")).length;
    for (const how of ["Enter", "Escape", "click"]) {
      await page.click("#import-settings-btn");
      await page.waitForSelector("#backup-restore-confirm-panel:not([hidden])");
      assert.deepEqual(await page.locator("#backup-restore-confirm-list li").allTextContents(), [
        "ersetzt die Konten: Testkonto", "neue Konten: 1", "mehrfach vergebene Konto-ID, wird nicht wiederhergestellt: Doppelt",
        "Blacklist-Quellen: SpamCop BL (bl.spamcop.net), Spamhaus DBL (dbl.spamhaus.org)",
        "schaltet diese eingebauten Blacklists ein (jede Mail wird dann bei ihnen abgefragt): Spamhaus DBL (dbl.spamhaus.org)",
        "ändert diese Schutzeinstellungen: Updates werden ohne Rückfrage installiert, der KI-Autopilot stuft ähnliche "
          + "Mails selbstständig als sicher ein, Mails werden ohne Rückfrage gelöscht",
        "nimmt diese Freemail-Domains in die Whitelist auf (jeder Absender dort gilt dann als bekannt): gmail.com",
        "Whitelist-Einträge: 2 · Lernlisten-Einträge: 3 · Befunde: 4",
      ], how);
      assert.equal(await page.evaluate(() => document.activeElement.id), "backup-restore-confirm-cancel-btn", how);
      if (how === "click") await page.click("#backup-restore-confirm-cancel-btn");
      else await page.keyboard.press(how);
      await page.waitForSelector("#backup-restore-confirm-panel", { state: "hidden" });
      assert.equal(await text(page, "settings-io-status-line"), "Wiederherstellung abgebrochen – nichts wurde geändert.", how);
    }
    assert.deepEqual(await calls(page, "preview_backup_file"), Array(3).fill({ path: "/home/anna/b.json", passphrase: null }));
    assert.equal((await calls(page, "import_settings_from_path")).length, 0);
    assert.equal((await calls(page, "list_accounts")).length, loads, "no reload after a cancelled restore");
    // names from the file stay text
    await setAnswer(page, "preview_backup_file", { ...PREVIEW, accounts_replaced: ["<b>fett</b>"], blocklist_sources: [] });
    await page.click("#import-settings-btn");
    await page.waitForSelector("#backup-restore-confirm-panel:not([hidden])");
    assert.equal(await page.locator("#backup-restore-confirm-list li").first().textContent(), "ersetzt die Konten: <b>fett</b>");
    assert.equal(await page.locator("#backup-restore-confirm-list b").count(), 0);
    await setAnswer(page, "import_settings_from_path", { __error: backendError("backup_changed") });
    await page.click("#backup-restore-confirm-ok-btn");
    await page.waitForFunction(() => window.__fake.count("import_settings_from_path") === 1);
    assert.deepEqual(await calls(page, "import_settings_from_path"), [{ path: "/home/anna/b.json", passphrase: null, fileHash: PREVIEW.file_hash }]);
    const changed = "Die Backup-Datei hat sich seit der Rückfrage geändert – es wurde nichts wiederhergestellt. Wähle sie erneut.";
    await page.waitForFunction((want) => document.getElementById("settings-io-status-line").textContent === want, changed);
  } finally {
    await close();
  }
});

// The restore's summary is drawn from its parts again after a language switch: every part,
// the refusal of a skipped entry and the notes after it follow the reader's language.
test("restore summary follows a language switch", { skip }, async () => {
  const { page, close } = await openSettings({
    __openDialog: "/home/anna/b.json", inspect_backup_file: "legacy_plain", preview_backup_file: PREVIEW,
    import_settings_from_path: {
      ...SUMMARY, findings_imported: 5, findings_skipped: 1, accounts_replaced: ["Testkonto"], warnings: ["a"],
      skipped: [{ kind: "whitelist", name: "firma example", reason: backendError("whitelist_domain") }],
    },
  });
  const line = () => text(page, "settings-io-status-line");
  try {
    await page.click("#backup-panel summary");
    await page.click("#import-settings-btn");
    await page.click("#backup-restore-confirm-ok-btn");
    await page.waitForFunction(() => document.getElementById("settings-io-status-line").textContent.includes("Warnung"));
    const german = "2 Konto(s) · 1 Whitelist-Eintrag/-Einträge · 3 Blacklist-Quelle(n) · 5 Mail(s) im Verlauf · ersetzt: Testkonto"
      + ` · ${TRANSLATIONS.de.settingsImportFindingsSkipped.replace("{n}", "1")}`
      + " · nicht übernommen: Whitelist-Eintrag \"firma example\" (Der Whitelist-Eintrag ist kein gültiger Domainname.)"
      + " – 1 Warnung(en), siehe Konsole – Das war ein unverschlüsseltes Backup einer älteren Version."
      + " Bitte erstelle jetzt ein neues verschlüsseltes Backup und lösche die alte Datei.";
    assert.equal(await line(), german);
    await page.selectOption("#lang-select", "en");
    assert.equal(await line(), "2 account(s) · 1 whitelist entry/entries · 3 blocklist source(s) · 5 mail(s) in the history"
      + " · replaced: Testkonto · 1 finding(s) not restored"
      + " · not restored: Whitelist entry \"firma example\" (The whitelist entry is not a valid domain name.)"
      + " – 1 warning(s), see console – That was an unencrypted backup from an older version."
      + " Please create a new encrypted backup now and delete the old file.");
    assert.equal(await page.getAttribute("#settings-io-status-line", "class"), "status-line", "the tone stays");
    for (const lang of ["fr", "es", "it"]) {
      await page.selectOption("#lang-select", lang);
      const T = TRANSLATIONS[lang];
      assert.ok((await line()).startsWith(T.settingsImportSummaryAccounts.replace("{n}", "2")), lang);
      assert.ok((await line()).includes(ERROR_TEXTS[lang].whitelist_domain), lang);
      assert.ok((await line()).endsWith(T.settingsImportLegacyNote), lang);
    }
    await page.selectOption("#lang-select", "de");
    assert.equal(await line(), german);
  } finally {
    await close();
  }
});

test("found backup: a failed restore keeps the banner, a good one with a failed reload removes it", { skip }, async () => {
  const { page, close } = await openSettings({
    find_previous_backup: "/home/anna/.alt/b.json", inspect_backup_file: "legacy_plain",
    preview_backup_file: { __error: backendError("backup_not_a_backup") },
  });
  try {
    await page.click("#backup-panel summary");
    const banner = page.locator("#settings-backup-found-banner");
    assert.equal(await banner.isVisible(), true);
    await page.click("#settings-backup-found-restore-btn");
    await page.waitForFunction(() => document.getElementById("settings-io-status-line").textContent === "Das ist keine BrenviaJunkwarden-Backup-Datei.");
    assert.equal(await banner.isVisible(), true);
    assert.equal((await calls(page, "dismiss_previous_backup")).length, 0);
    await setAnswer(page, "preview_backup_file", PREVIEW);
    await setAnswer(page, "import_settings_from_path", SUMMARY);
    await setAnswer(page, "list_accounts", { __error: "Speicher nicht lesbar" });
    await page.click("#settings-backup-found-restore-btn");
    await page.click("#backup-restore-confirm-ok-btn");
    await page.waitForFunction(() => document.getElementById("settings-backup-found-banner").hidden);
    assert.equal((await calls(page, "dismiss_previous_backup")).length, 1);
    assert.equal(await text(page, "settings-io-status-line"),
      "2 Konto(s) · 1 Whitelist-Eintrag/-Einträge · 3 Blacklist-Quelle(n) – Das war ein unverschlüsseltes Backup einer älteren Version. Bitte erstelle jetzt ein neues verschlüsseltes Backup und lösche die alte Datei. – Wiederhergestellt, aber die Anzeige konnte nicht neu geladen werden – starte das Programm neu.");
  } finally {
    await close();
  }
});
