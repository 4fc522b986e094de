// The page against the fake bridge in headless Chromium.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chromiumMissing, browserPerFile, openPage } from "./harness.mjs";
import { ACCOUNTS, ACCOUNT_A, record, backendError } from "./fixtures.mjs";

const missing = chromiumMissing();
const held = browserPerFile(missing);
const ready = (page) => page.waitForFunction(() => window.__fake?.count("get_live_stats") > 0 || window.__fake?.count("get_ui_prefs") > 0, null, { polling: 50 });

async function open(opts) {
  const o = await openPage(held.br.browser, held.srv.url, opts);
  await ready(o.page);
  await o.page.waitForFunction(() => window.__fake.count("get_live_stats") > 0 || !window.__fake.answers.get_ui_prefs.show_live_stats, null, { polling: 50 });
  return o;
}
const calls = (page, cmd) => page.evaluate((c) => window.__fake.calls.filter((x) => x.cmd === c), cmd);

test("first start takes the back end's language once; an unknown one is not stored", { skip: missing ?? false }, async () => {
  const { page, close } = await open({ answers: { get_startup_language: "fr" } });
  try {
    assert.equal(await page.textContent("[data-nav=settings]"), "Paramètres");
    assert.equal(await page.evaluate(() => localStorage.getItem("brenviajunkwarden.lang")), "fr");
    assert.equal(await page.getAttribute("html", "lang"), "fr");
    await page.reload();
    await ready(page);
    assert.equal((await calls(page, "get_startup_language")).length, 0);
    assert.equal(await page.textContent("[data-nav=settings]"), "Paramètres");
  } finally { await close(); }

  const second = await open({ answers: { get_startup_language: "pt" } });
  try {
    const p = second.page;
    assert.equal(await p.textContent("[data-nav=settings]"), "Einstellungen");
    assert.equal(await p.evaluate(() => localStorage.getItem("brenviajunkwarden.lang")), null);
    await p.waitForFunction(() => window.__fake.count("set_language") > 0, null, { polling: 50 });
    assert.deepEqual((await calls(p, "set_language"))[0].args, { lang: "de" });
  } finally { await second.close(); }
});

test("the page is painted only once its texts are in the stored or the first-start language", { skip: missing ?? false }, async () => {
  // The parsed document is marked as booting; the mark goes (within the task that
  // translates, so no frame comes between) only when the texts are in the language.
  const watchBoot = () => {
    window.__boot = { reveals: [] };
    new MutationObserver((records) => {
      for (const r of records) {
        if (r.type === "attributes" && r.oldValue != null && !r.target.hasAttribute("data-booting")) {
          window.__boot.reveals.push(document.querySelector("[data-nav=settings]").textContent);
        }
      }
    }).observe(document, { subtree: true, attributes: true, attributeFilter: ["data-booting"], attributeOldValue: true });
  };
  for (const [opts, firstStart, nav] of [
    [{ storage: { "brenviajunkwarden.lang": "en" } }, false, "Settings"],
    [{ answers: { get_startup_language: "it" } }, true, "Impostazioni"],
  ]) {
    const { page, close } = await open(opts);
    try {
      await page.addInitScript(watchBoot);
      if (firstStart) await page.evaluate(() => localStorage.removeItem("brenviajunkwarden.lang"));
      await page.reload();
      await ready(page);
      assert.deepEqual(await page.evaluate(() => window.__boot.reveals), [nav]);
      const visibility = await page.evaluate(() => {
        const shown = getComputedStyle(document.body).visibility;
        document.documentElement.dataset.booting = "";
        const booting = getComputedStyle(document.body).visibility;
        delete document.documentElement.dataset.booting;
        return { shown, booting };
      });
      assert.deepEqual(visibility, { shown: "visible", booting: "hidden" });
    } finally { await close(); }
  }
});

test("a failed load is logged and the start goes on", { skip: missing ?? false }, async () => {
  const { page, close } = await open({ answers: { get_findings: { __error: "Fehler" }, list_accounts: { __error: "kaputt" } } });
  try {
    assert.ok((await calls(page, "get_live_stats")).length >= 1);
    assert.ok((await calls(page, "get_available_update")).length === 1);
  } finally { await close(); }
});

test("the findings list is drawn without waiting for the version or the earlier backup", { skip: missing ?? false }, async () => {
  // Neither answers: the list comes all the same, with the scan failures after it.
  const { page, close } = await openPage(held.br.browser, held.srv.url, { answers: {
    get_app_version: { __pending: true }, find_previous_backup: { __pending: true },
    list_accounts: ACCOUNTS, get_findings: [record({ message_id: "7", subject: "Rechnung" })],
  } });
  try {
    await page.waitForSelector(`.finding-row[data-key="${ACCOUNT_A}:7"]`);
    await page.waitForFunction(() => window.__fake.count("list_scan_failures") === 1, null, { polling: 50 });
    assert.equal(await page.isHidden("#version-badge"), true);
    const order = (await page.evaluate(() => window.__fake.calls.map((c) => c.cmd)))
      .filter((c) => ["list_accounts", "get_findings", "list_scan_failures", "find_previous_backup"].includes(c));
    assert.deepEqual(order, ["list_accounts", "get_findings", "list_scan_failures", "find_previous_backup"]);
    // The step after the loads waits for the version: nothing of it is asked yet.
    assert.equal(await page.evaluate(() => window.__fake.count("get_available_update")), 0);
  } finally { await close(); }
});

test("navigate payloads and language change", { skip: missing ?? false }, async () => {
  const { page, close } = await open({ storage: { "brenviajunkwarden.lang": "en" } });
  try {
    await page.evaluate(() => window.__fake.emit("navigate", "settings"));
    assert.equal(await page.getAttribute("section.active", "data-view"), "settings");
    await page.evaluate(() => window.__fake.emit("navigate", { view: "mails", riskBand: "Orange" }));
    assert.equal(await page.getAttribute("section.active", "data-view"), "mails");
    assert.match(await page.getAttribute("[data-nav=mails]", "class"), /active/);
    await page.selectOption("#lang-select", "it");
    assert.equal(await page.textContent("[data-nav=settings]"), "Impostazioni");
    assert.equal(await page.textContent("#help-content h3"), "Scorciatoie da tastiera e mail attiva");
    const sent = await calls(page, "set_language");
    assert.deepEqual(sent.at(-1).args, { lang: "it" });
  } finally { await close(); }
});

test("F1, Escape and the help search", { skip: missing ?? false }, async () => {
  const { page, close } = await open({ storage: { "brenviajunkwarden.lang": "de" } });
  try {
    await page.keyboard.press("F1");
    assert.equal(await page.getAttribute("section.active", "data-view"), "help");
    assert.equal(await page.evaluate(() => document.activeElement.id), "help-search-input");
    await page.keyboard.type("erkennung");
    const hits = await page.locator("mark.help-hit").count();
    assert.ok(hits >= 2);
    assert.equal(await page.textContent("#help-search-status"), `${hits} Treffer – Enter springt zum nächsten`);
    const currentIndex = () => page.evaluate(() => [...document.querySelectorAll("mark.help-hit")].findIndex((m) => m.classList.contains("current")));
    assert.equal(await currentIndex(), 0);
    await page.keyboard.press("Shift+Enter");
    assert.equal(await currentIndex(), hits - 1, "back from the first reaches the last");
    await page.keyboard.press("Enter");
    assert.equal(await currentIndex(), 0, "on from the last reaches the first");
    await page.keyboard.press("Escape");
    assert.equal(await page.inputValue("#help-search-input"), "");
    assert.equal(await page.getAttribute("section.active", "data-view"), "help", "first Escape only clears");
    assert.equal(await page.locator("mark.help-hit").count(), 0);
    await page.keyboard.press("Escape");
    assert.equal(await page.getAttribute("section.active", "data-view"), "mails");
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => window.__fake.count("hide_main_window") === 1, null, { polling: 50 });
    // F1 from the settings view, and with a dialog open
    await page.click("[data-nav=settings]");
    await page.keyboard.press("F1");
    assert.equal(await page.getAttribute("section.active", "data-view"), "help");
    await page.fill("#help-search-input", "xyzzy");
    assert.equal(await page.textContent("#help-search-status"), "Kein Treffer");
  } finally { await close(); }
});

test("help search: two equal letters in four give two hits", { skip: missing ?? false }, async () => {
  const { page, close } = await open();
  try {
    const marks = await page.evaluate(async () => {
      const { appendHighlighted } = await import("./views/help.js");
      const p = document.createElement("p");
      appendHighlighted(p, "xAaaAy", "aa");
      return [...p.childNodes].map((n) => (n.nodeType === 1 ? `[${n.textContent}]` : n.textContent)).join("");
    });
    assert.equal(marks, "x[Aa][aA]y");
  } finally { await close(); }
});

test("live bars", { skip: missing ?? false }, async () => {
  const off = await open({ answers: { get_ui_prefs: { show_live_stats: false } } });
  try {
    await off.page.clock.runFor(6000);
    assert.equal((await calls(off.page, "get_live_stats")).length, 0, "nothing sent while off");
    assert.equal(await off.page.isHidden("#live-stats"), true);
  } finally { await off.close(); }

  const { page, close } = await open();
  try {
    assert.equal(await page.getAttribute("#live-stat-ram", "title"), "7.9 / 31.8 GB");
    assert.equal(await page.isHidden("#live-stat-gpu"), true);
    await page.evaluate(() => {
      window.__fake.answers.get_live_stats = { cpu_percent: 140, ram_used_mb: 1024, ram_total_mb: 2048, gpu_percent: 33.6, vram_used_mb: 1536, vram_total_mb: 8192, npu_percent: null };
    });
    await page.clock.runFor(2000);
    await page.waitForFunction(() => !document.getElementById("live-stat-gpu").hidden, null, { polling: 50 });
    assert.equal(await page.textContent("#live-stat-cpu .live-stat-value"), "100%");
    // The fill is drawn at its new width at once: no transition keeps the frame clock running.
    const fill = (id) => page.evaluate((i) => {
      const bar = document.querySelector(`#${i} .live-stat-bar`).getBoundingClientRect();
      const el = document.querySelector(`#${i} .live-stat-bar-fill`);
      return { drawn: Math.round((el.getBoundingClientRect().width / bar.width) * 100),
        moving: document.getAnimations().length };
    }, id);
    assert.deepEqual(await fill("live-stat-cpu"), { drawn: 100, moving: 0 });
    assert.deepEqual(await fill("live-stat-ram"), { drawn: 50, moving: 0 });
    assert.equal(await page.textContent("#live-stat-gpu .live-stat-value"), "34%");
    assert.equal(await page.getAttribute("#live-stat-gpu", "title"), "VRAM 1.5 / 8.0 GB");
    assert.equal(await page.isHidden("#live-stat-npu"), true);

    // The same figures again: the bars are not touched at all.
    await page.evaluate(() => {
      window.__liveMutations = 0;
      new MutationObserver((m) => { window.__liveMutations += m.length; })
        .observe(document.getElementById("live-stats"), { subtree: true, childList: true, attributes: true, characterData: true });
    });
    const sent = async () => (await calls(page, "get_live_stats")).length;
    const before = await sent();
    await page.clock.runFor(4000);
    await page.waitForFunction((n) => window.__fake.count("get_live_stats") >= n + 2, before, { polling: 50 });
    assert.equal(await page.evaluate(() => window.__liveMutations), 0, "unchanged figures redraw nothing");

    // A hidden window (in the tray) sends nothing; shown again, it refreshes at once and goes on.
    const setHidden = (hidden) => page.evaluate((h) => {
      Object.defineProperty(document, "hidden", { configurable: true, get: () => h });
      document.dispatchEvent(new Event("visibilitychange"));
    }, hidden);
    // The clock stands still from here: on a slow machine real time would fire the timer too.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await setHidden(true);
    const hiddenAt = await sent();
    await page.clock.runFor(10000);
    assert.equal(await sent(), hiddenAt, "no refresh while hidden");
    await setHidden(false);
    await page.waitForFunction((n) => window.__fake.count("get_live_stats") === n + 1, hiddenAt, { polling: 50 });
    await page.clock.runFor(2000);
    await page.waitForFunction((n) => window.__fake.count("get_live_stats") === n + 2, hiddenAt, { polling: 50 });
  } finally { await close(); }
});

test("two toasts: the second replaces the first and keeps its own 10 s", { skip: missing ?? false }, async () => {
  const { page, close } = await open();
  try {
    await page.evaluate(async () => { (await import("./views/shell.js")).showToast("eins"); });
    await page.clock.runFor(6000);
    await page.evaluate(async () => { (await import("./views/shell.js")).showToast("zwei"); });
    await page.clock.runFor(6000);
    assert.equal(await page.textContent("#toast"), "zwei");
    assert.equal(await page.isVisible("#toast"), true);
    await page.clock.runFor(4100);
    assert.equal(await page.isHidden("#toast"), true);
  } finally { await close(); }
});

test("theme across reload and computed styles", { skip: missing ?? false }, async () => {
  const { page, close } = await open();
  try {
    const v = (name) => page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);
    assert.equal(await v("--bg"), "#0a0f12");
    await page.click("#theme-toggle");
    assert.equal(await page.getAttribute("html", "data-theme"), "light");
    assert.equal(await v("--bg"), "#f4f6f7");
    assert.equal(await v("--warn-yellow"), "#8a6d00");
    await page.reload();
    await ready(page);
    assert.equal(await page.getAttribute("html", "data-theme"), "light");
    // The toggle shows the sun as an inline picture (no font needed) and says which choice it stands at.
    assert.equal(await page.isVisible("#theme-toggle svg.icon-sun"), true);
    assert.equal(await page.isVisible("#theme-toggle svg.icon-moon"), false);
    assert.equal(await page.getAttribute("#theme-toggle", "title"), "Design: hell (eigene Wahl)");
    assert.equal(await page.getAttribute("#theme-toggle", "aria-label"), "Design: hell (eigene Wahl)");
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), "light");
    await page.evaluate(() => { document.documentElement.dataset.theme = "sepia"; });
    assert.equal(await v("--bg"), "#0a0f12", "an unknown theme stays dark");
    const styles = await page.evaluate(() => {
      const el = document.createElement("div");
      el.className = "modal-backdrop";
      el.hidden = true;
      document.body.append(el);
      const toast = getComputedStyle(document.getElementById("toast")).zIndex;
      const modal = getComputedStyle(document.getElementById("release-modal")).zIndex;
      const bar = document.querySelector(".live-stat-bar");
      return { hidden: getComputedStyle(el).display, toast, modal, barW: getComputedStyle(bar).width, barH: getComputedStyle(bar).height };
    });
    assert.deepEqual(styles, { hidden: "none", toast: "1100", modal: "1000", barW: "72px", barH: "6px" });
  } finally { await close(); }
});

test("theme: without a choice the desktop's, followed while running; a choice wins", { skip: missing ?? false }, async () => {
  const theme = (page) => page.getAttribute("html", "data-theme");
  const first = await open({ answers: { __desktopScheme: "light" } });
  try {
    const { page } = first;
    assert.equal(await theme(page), "light");
    await page.evaluate(() => window.__fake.emit("desktop-scheme", "dark"));
    assert.equal(await theme(page), "dark");
    await page.evaluate(() => window.__fake.emit("desktop-scheme", "light"));
    assert.equal(await theme(page), "light");
    assert.equal(await page.evaluate(() => localStorage.getItem("brenviajunkwarden.theme")), null, "following is no choice");
    await page.click("#theme-toggle");
    assert.equal(await theme(page), "light");
    assert.equal(await page.evaluate(() => localStorage.getItem("brenviajunkwarden.theme")), "light");
    await page.evaluate(() => window.__fake.emit("desktop-scheme", "dark"));
    assert.equal(await theme(page), "light", "the choice wins");
  } finally { await first.close(); }
  for (const [desktop, stored, shown] of [["dark", "light", "light"], [null, null, "dark"], ["dark", "sepia", "dark"]]) {
    const o = await open({ answers: { __desktopScheme: desktop }, storage: stored ? { "brenviajunkwarden.theme": stored } : {} });
    try {
      assert.equal(await theme(o.page), shown, `desktop ${desktop}, stored ${stored}`);
    } finally { await o.close(); }
  }
});

test("Ctrl+Q and the help menu's entry quit, from any view", { skip: missing ?? false }, async () => {
  const { page, close } = await open({ storage: { "brenviajunkwarden.lang": "en" } });
  try {
    await page.keyboard.press("Control+q");
    await page.waitForFunction(() => window.__fake.count("quit_application") === 1, null, { polling: 50 });
    await page.click("[data-nav=settings]");
    await page.focus("#whitelist-input");
    await page.keyboard.press("Control+Q");
    await page.waitForFunction(() => window.__fake.count("quit_application") === 2, null, { polling: 50 });
    await page.click("#help-nav-toggle");
    assert.equal(await page.textContent("#help-nav-quit"), "Quit (Ctrl+Q)");
    await page.click("#help-nav-quit");
    await page.waitForFunction(() => window.__fake.count("quit_application") === 3, null, { polling: 50 });
    assert.equal(await page.isVisible("#help-nav-quit"), false, "the menu closed");
    const help = await page.evaluate(() => document.getElementById("help-content").textContent);
    assert.match(help, /Ctrl\+Q/);
    assert.doesNotMatch(help, /only possible through the tray menu/);
  } finally { await close(); }
});

test("interval Off: no check on its own; a build without an update server says so", { skip: missing ?? false }, async () => {
  const { page, close } = await open({ answers: {
    get_status: { update_check_interval: null },
    check_for_update: { __error: backendError("updates_not_set_up") },
  } });
  try {
    await page.waitForFunction(() => window.__fake.count("get_available_update") > 0, null, { polling: 50 });
    assert.equal(await page.inputValue("#update-interval-select"), "");
    await page.clock.runFor(10 * 60_000);
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    assert.equal((await calls(page, "check_for_update")).length, 0, "neither at start nor on return to the window");
    await page.click("#help-nav-toggle");
    await page.click("[data-nav=about]");
    await page.click("#check-update-btn");
    await page.waitForFunction(() => document.getElementById("update-status-line").textContent.startsWith("Die Update-Funktion"), null, { polling: 50 });
    assert.equal(await page.textContent("#update-status-line"),
      "Die Update-Funktion ist in dieser Ausgabe nicht eingerichtet – neue Versionen gibt es über die Download-Seite.");
    assert.equal((await calls(page, "check_for_update")).length, 1, "the user's click checks");
    // another failure keeps the old words
    await page.evaluate(() => { window.__fake.answers.check_for_update = { __error: "HTTP 503" }; });
    await page.click("#check-update-btn");
    await page.waitForFunction(() => document.getElementById("update-status-line").textContent.startsWith("Versionsprüfung"), null, { polling: 50 });
    assert.match(await page.getAttribute("#update-status-line", "class"), /\berror\b/);
  } finally { await close(); }
});

test("update re-check at most every 5 minutes, none during install; a failed install restores everything", { skip: missing ?? false }, async () => {
  const update = { version: "1.11.0", notes: "Neu" };
  const daily = { update_check_interval: "daily" };
  const { page, close } = await open({ answers: { get_status: daily, check_for_update: update, install_update: { __pending: true } } });
  try {
    await page.waitForFunction(() => !document.getElementById("update-badge").hidden, null, { polling: 50 });
    assert.equal(await page.textContent("#update-badge"), "Update 1.11.0 verfügbar");
    const checks = () => calls(page, "check_for_update").then((c) => c.length);
    assert.equal(await checks(), 1);
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.clock.runFor(60_000);
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    assert.equal(await checks(), 1, "within 5 minutes: none");
    await page.clock.runFor(5 * 60_000);
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    assert.equal(await checks(), 2);
    await page.click("#update-now-btn");
    assert.equal(await page.isDisabled("#update-now-btn"), true);
    assert.equal(await page.locator(".progress-box").count(), 2);
    await page.clock.runFor(10 * 60_000);
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    assert.equal(await checks(), 2, "none during an install");
  } finally { await close(); }

  const failing = await open({ answers: { get_status: daily, check_for_update: update, install_update: { __error: "kaputt" } } });
  try {
    const p = failing.page;
    await p.waitForFunction(() => !document.getElementById("update-badge").hidden, null, { polling: 50 });
    await p.click("#update-badge");
    assert.equal(await p.isVisible("#release-modal"), true);
    await p.click("#release-modal-install-btn");
    await p.waitForFunction(() => !document.getElementById("toast").hidden, null, { polling: 50 });
    assert.equal(await p.textContent("#toast"), "Installation fehlgeschlagen – bitte manuell herunterladen");
    assert.equal(await p.isDisabled("#release-modal-install-btn"), false);
    assert.equal(await p.isDisabled("#install-update-btn"), false);
    assert.equal(await p.isDisabled("#update-now-btn"), false);
    assert.equal(await p.textContent("#update-now-btn"), "Jetzt aktualisieren");
    assert.equal(await p.locator(".progress-box").count(), 0);
    assert.equal(await p.evaluate(() => window.__fake.listening("update-download-progress")), 0);
    assert.match(await p.textContent("#update-status-line"), /Zur Download-Seite$/);
    assert.equal(await p.isVisible("#update-badge"), true);
    await p.keyboard.press("Escape");
    assert.equal(await p.isHidden("#release-modal"), true);
  } finally { await failing.close(); }
});
