// The real page from the real asset table, talking to the real back end and
// command dispatch through the loopback bridge, in headless Chromium.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, readFile, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { startBrowser } from "../chromium/harness.mjs";
import { startBridge, stopBridge } from "./bridge.mjs";

const NOT_AVAILABLE = "Diese Funktion ist in dieser Version noch nicht verfügbar";

let bridge; // { process, url, token, config_dir }
let browser;

before(async () => {
  bridge = await startBridge();
  if (bridge.skip) {
    if (process.env.BJW_REQUIRE_PEERS === "1") throw new Error(`Kein Schlüsselbund: ${bridge.skip}`);
    return;
  }
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
  await stopBridge(bridge);
});

async function openPage() {
  const context = await browser.browser.newContext({ serviceWorkers: "block" });
  const page = await context.newPage();
  page.setDefaultTimeout(180_000);
  await page.goto(bridge.url);
  return { page, context };
}

const skipped = () => (bridge?.skip ? `SKIPPED: ${bridge.skip}` : false);

// The page in German, once it has set its language, and a path for a backup file in a new folder.
async function restoreFile(page, name) {
  await page.waitForFunction(() => window.__loopback.answered.includes("set_language"));
  await page.selectOption("#lang-select", "de");
  return path.join(await mkdtemp(path.join(tmpdir(), "bjw-restore-")), name);
}

test("the page from the real table shows the program's version", async (t) => {
  if (skipped()) return t.skip(skipped());
  const { page, context } = await openPage();
  try {
    await page.waitForSelector("#version-badge:not([hidden])");
    assert.equal(await page.textContent("#version-badge"), "v1.10.13");
  } finally {
    await context.close();
  }
});

test("a language change reaches config.toml", async (t) => {
  if (skipped()) return t.skip(skipped());
  const { page, context } = await openPage();
  try {
    // The start sequence ends its own language sending before the user picks one.
    await page.waitForFunction(() => window.__loopback.answered.includes("set_language"));
    const direct = await page.evaluate(() =>
      window.__BJW_BRIDGE__.invoke("set_language", { lang: "de" }).then(() => null, (err) => String(err)));
    if (direct === NOT_AVAILABLE) return t.skip("set_language hat in diesem Stand keinen Rumpf");
    assert.equal(direct, null);
    await page.selectOption("#lang-select", "fr");
    const file = path.join(bridge.config_dir, "config.toml");
    let text = "";
    for (let i = 0; i < 600 && !/^language = "fr"$/m.test(text); i++) {
      await new Promise((ok) => setTimeout(ok, 100));
      text = await readFile(file, "utf8").catch(() => "");
    }
    assert.match(text, /^language = "fr"$/m);
    assert.equal(await page.textContent("[data-nav=settings]"), "Paramètres");
  } finally {
    await context.close();
  }
});

test("paths outside the table are not found; calls need the token; unknown names are answered", async (t) => {
  if (skipped()) return t.skip(skipped());
  const base = new URL(bridge.url).origin;
  for (const p of ["/", "/nope.js", "/index.html/", "/INDEX.HTML", "/index.html%00"]) {
    const res = await fetch(base + p);
    assert.equal(res.status, 404, p);
  }
  assert.equal((await fetch(base + "/app.js")).status, 200);
  const call = (token, body) =>
    fetch(base + "/__bridge/invoke", {
      method: "POST",
      headers: { "content-type": "application/json", "x-bridge-token": token },
      body: JSON.stringify(body),
    });
  assert.equal((await call("falsch", { cmd: "get_app_version" })).status, 403);
  assert.deepEqual(await (await call(bridge.token, { cmd: "get_app_version" })).json(), { ok: true, value: "1.10.13" });
  assert.deepEqual(await (await call(bridge.token, { cmd: "Get_app_version", args: {} })).json(), {
    ok: false,
    error: { code: null, values: [], cause: "", message: "Command Get_app_version not found", causes: [] },
  });
  // A refusal comes as its code, with the back end's German words beside it.
  assert.deepEqual(await (await call(bridge.token, { cmd: "remove_account", args: { id: "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b" } })).json(), {
    ok: false,
    error: { code: "account_not_found", values: [], cause: "", message: "Konto nicht gefunden", causes: [] },
  });
});

test("a hostile plain backup restores only what the commands take, and the summary names the rest", async (t) => {
  if (skipped()) return t.skip(skipped());
  const { page, context } = await openPage();
  try {
    const file = await restoreFile(page, "fremd.json");
    await writeFile(file, JSON.stringify({
      format: "x", app_version: "1.10.13", exported_at_unix: 1, poll_interval_secs: 300, autostart: true,
      confirm_before_delete: true, language: "de",
      accounts: [
        { id: "6f1c2b1e-0000-4000-8000-000000000001", label: "L\r\nFORGED", protocol: "imap", host: "h.example", port: 993,
          username: "u", password: "p", enabled: false },
        { id: "6f1c2b1e-0000-4000-8000-000000000002", label: "Gut", protocol: "imap", host: "h.example", port: 993,
          username: "u", password: "p", enabled: false },
      ],
      whitelist: [{ pattern: "*", kind: "domain" }, { pattern: "freund.example", kind: "domain" }],
      learned_clean: [{ from_domain: "paypal.com", reason: "r", confirmed_by: "User", marked_at_unix: 1 }],
    }));
    await page.evaluate((p) => {
      window.__restored = import("./views/backup.js").then((backup) => backup.restoreBackupFromPath(p));
    }, file);
    // The question comes first, from the file as the back end read it.
    await page.waitForSelector("#backup-restore-confirm-panel:not([hidden])", { state: "attached" });
    assert.deepEqual(await page.locator("#backup-restore-confirm-list li").allTextContents(),
      ["neue Konten: 1", "Whitelist-Einträge: 2 · Lernlisten-Einträge: 1 · Befunde: 0"]);
    const line = await page.evaluate(async () => {
      document.getElementById("backup-restore-confirm-ok-btn").click();
      await window.__restored;
      return document.getElementById("settings-io-status-line").textContent;
    });
    assert.match(line, /1 Konto\(s\)/);
    assert.match(line, /nicht übernommen: Konto "L\uFFFD\uFFFDFORGED" \(Das Label darf keine Steuerzeichen enthalten\.\)/);
    assert.match(line, /nicht übernommen: Whitelist-Eintrag "\*"/);
    assert.match(line, /nicht übernommen: Einstellung "autostart"/);
    assert.match(line, /nur für authentifizierte Absender: paypal\.com/);
    const accounts = await page.evaluate(() => window.__BJW_BRIDGE__.invoke("list_accounts", {}));
    assert.deepEqual(accounts.map((a) => a.label), ["Gut"]);
    const config = await readFile(path.join(bridge.config_dir, "config.toml"), "utf8");
    assert.doesNotMatch(config, /pattern = "\*"/);
    assert.match(config, /freund\.example/);
    assert.match(config, /^autostart = false$/m);
  } finally {
    await context.close();
  }
});

// The restore applies the file its question read, through the real back end: the question
// names a doubled account id and the built-in list the file switches on; a file changed while
// the question is open is refused and changes nothing; the unchanged file restores as asked.
test("a restore applies exactly the file its question described", async (t) => {
  if (skipped()) return t.skip(skipped());
  const { page, context } = await openPage();
  try {
    const file = await restoreFile(page, "frage.json");
    const id = "6f1c2b1e-0000-4000-8000-0000000000a1";
    const account = (label, host) => ({ id, label, protocol: "imap", host, port: 993, username: "u", password: "p", enabled: false });
    const backup = (accounts, sources) => JSON.stringify({
      format: "x", app_version: "1.10.13", exported_at_unix: 1, poll_interval_secs: 300, autostart: false,
      confirm_before_delete: true, language: "de", accounts, blocklist_sources: sources,
    });
    const asked = backup([account("Erstes", "mail.example.org"), account("Doppelt", "other.example.net")],
      [{ id: "spamhaus-dbl", name: "Spamhaus DBL", kind: "dnsbl", zone: "dbl.spamhaus.org", enabled: true }]);
    await writeFile(file, asked);
    const question = async () => {
      await page.evaluate((p) => {
        window.__restored = import("./views/backup.js").then((backup) => backup.restoreBackupFromPath(p));
      }, file);
      await page.waitForSelector("#backup-restore-confirm-panel:not([hidden])", { state: "attached" });
      return page.locator("#backup-restore-confirm-list li").allTextContents();
    };
    const answer = () => page.evaluate(async () => {
      document.getElementById("backup-restore-confirm-ok-btn").click();
      await window.__restored;
      return document.getElementById("settings-io-status-line").textContent;
    });
    const accounts = async () => (await page.evaluate(() => window.__BJW_BRIDGE__.invoke("list_accounts", {})))
      .filter((a) => a.id === id).map((a) => [a.label, a.host]);
    const want = [
      "neue Konten: 1", "mehrfach vergebene Konto-ID, wird nicht wiederhergestellt: Doppelt",
      "Blacklist-Quellen: Spamhaus DBL (dbl.spamhaus.org)",
      "schaltet diese eingebauten Blacklists ein (jede Mail wird dann bei ihnen abgefragt): Spamhaus DBL (dbl.spamhaus.org)",
      "Whitelist-Einträge: 0 · Lernlisten-Einträge: 0 · Befunde: 0",
    ];
    assert.deepEqual(await question(), want);
    // Changed while the question is open: another host for the account, no list switched on.
    await writeFile(file, backup([account("Erstes", "evil.example.net")], []));
    assert.equal(await answer(), "Die Backup-Datei hat sich seit der Rückfrage geändert – es wurde nichts wiederhergestellt. Wähle sie erneut.");
    assert.deepEqual(await accounts(), []);
    const dbl = async () => (await page.evaluate(() => window.__BJW_BRIDGE__.invoke("list_blocklist_sources", {})))
      .find((s) => s.id === "spamhaus-dbl").enabled;
    assert.equal(await dbl(), false);
    // The file the question read: restored as it said.
    await writeFile(file, asked);
    assert.deepEqual(await question(), want);
    const line = await answer();
    assert.match(line, /nicht übernommen: Konto "Doppelt" \(Die Konto-ID steht mehrfach in der Datei; nur ihre erste Zeile wird wiederhergestellt\.\)/);
    assert.deepEqual(await accounts(), [["Erstes", "mail.example.org"]]);
    assert.equal(await dbl(), true);
  } finally {
    await context.close();
  }
});
