// Chromium harness: the page's folder served on 127.0.0.1, the Debian chromium driven by
// playwright-core with nothing ever resolved, and a fake of the native bridge.
import { before, after } from "node:test";
import http from "node:http";
import { readFile } from "node:fs/promises";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import assert from "node:assert/strict";
import { PNG } from "pngjs";
import pixelmatch from "pixelmatch";
import path from "node:path";
import { DEFAULT_ANSWERS } from "./fixtures.mjs";

export const CHROMIUM = process.env.BJW_CHROMIUM ?? "/usr/bin/chromium";
const SRC = path.resolve(new URL("../../src", import.meta.url).pathname);
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".json": "application/json", ".png": "image/png" };

export function chromiumMissing() {
  return existsSync(CHROMIUM) ? null : `Chromium fehlt (${CHROMIUM}); Debian-Paket chromium installieren`;
}

export async function servePage() {
  const server = http.createServer(async (req, res) => {
    const rel = decodeURIComponent(new URL(req.url, "http://x").pathname);
    const file = path.join(SRC, rel === "/" ? "index.html" : rel);
    if (!file.startsWith(SRC + path.sep)) { res.writeHead(404); res.end(); return; }
    try {
      const body = await readFile(file);
      res.writeHead(200, { "content-type": TYPES[path.extname(file)] ?? "application/octet-stream", "cache-control": "no-store" });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return { url: `http://127.0.0.1:${server.address().port}/index.html`, close: () => new Promise((ok) => server.close(ok)) };
}

// One browser for a test file; its process group is killed if the test process dies.
export async function startBrowser() {
  const { chromium } = await import("playwright-core");
  const server = await chromium.launchServer({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--no-first-run", "--disable-gpu", "--font-render-hinting=none",
    ],
  });
  const pid = server.process().pid;
  const kill = () => { try { process.kill(-pid, "SIGKILL"); } catch { try { process.kill(pid, "SIGKILL"); } catch { /* gone */ } } };
  process.once("exit", kill);
  const browser = await chromium.connect(server.wsEndpoint());
  return {
    browser,
    async close() {
      try { await browser.close(); } finally { await server.close().catch(kill); kill(); }
    },
  };
}

// The fake of the native bridge, installed before the page's scripts run.
// answers: command -> value, or {__error: text or an error's form (fixtures' backendError)}, or {__pending: true} (never answers), or
// {__deferred: true} (answers when the test calls __fake.deferred[command].ok(value) or .no(error));
// __saveDialog / __openDialog: the path the save or open dialog answers (null: cancelled);
// __desktopScheme: what the shell says of the desktop's colour scheme ("dark", "light", null).
// A question ({message, accept}) is noted in __fake.questions and asked as confirm, so that a
// test's dialog handler answers it.
// __fake.hold(cmd): from then on each call of cmd is held back with the answer it had when
// it was called; __fake.release(cmd, n) answers the n-th held call (from 0, in call order)
// and resolves once the page has run what that answer set off; __fake.heldCount(cmd).
function fakeBridge(answers) {
  const calls = [];
  const listeners = new Map();
  const opened = [];
  const questions = [];
  const held = new Map();  // cmd -> the answers of its held calls, each a function that gives it
  // A task of the page's own after every microtask queued before (the fake clock leaves
  // MessageChannel alone).
  const nextTask = () => new Promise((ok) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => ok();
    channel.port2.postMessage(null);
  });
  const reply = (cmd) => {
    if (!Object.hasOwn(answers, cmd)) return Promise.resolve(null);
    const a = answers[cmd];
    if (a && a.__pending) return new Promise(() => {});
    if (a && a.__deferred) return new Promise((ok, no) => { window.__fake.deferred[cmd] = { ok, no }; });
    if (a && a.__error !== undefined) return Promise.reject(structuredClone(a.__error));
    return Promise.resolve(structuredClone(a));
  };
  window.__fake = {
    calls, opened, questions, answers, deferred: {},
    emit(name, payload) { for (const fn of listeners.get(name) ?? []) fn(payload); },
    count(cmd) { return calls.filter((c) => c.cmd === cmd).length; },
    listening(name) { return (listeners.get(name) ?? []).length; },
    hold(cmd) { if (!held.has(cmd)) held.set(cmd, []); },
    heldCount(cmd) { return (held.get(cmd) ?? []).length; },
    async release(cmd, n) {
      const answer = held.get(cmd)?.[n];
      if (!answer) throw new Error(`no held call ${n} of ${cmd}`);
      answer();
      await nextTask();
    },
  };
  window.__BJW_BRIDGE__ = {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      const answer = reply(cmd);
      if (!held.has(cmd)) return answer;
      answer.catch(() => {});  // a held failure is not unhandled while it waits
      return new Promise((ok) => held.get(cmd).push(() => ok(answer)));
    },
    async listen(name, fn) {
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(fn);
      return () => { listeners.set(name, listeners.get(name).filter((f) => f !== fn)); };
    },
    async openUrl(url) { opened.push(url); },
    async saveDialog(o) { opened.push({ save: o }); return answers.__saveDialog ?? null; },
    async openDialog(o) { opened.push({ open: o }); return answers.__openDialog ?? null; },
    async desktopScheme() { return answers.__desktopScheme ?? null; },
    async question(o) { questions.push(o); return window.confirm(o.message); },
  };
}

export { DEFAULT_ANSWERS };

// Opens the page for one test, from a clean state: Playwright's context reuse
// (_newContextForReuse, the method its own test runner uses; playwright-core is pinned in
// package-lock.json) resets storage, cookies, init scripts, the clock, bindings, routes and
// emulation, and navigates the page that is already there. A new page would start a
// renderer process each time, about half of what an open costs.
// `close` ends the open; the context stays for the file's next one and ends with the browser.
export async function openPage(browser, url, { answers = {}, storage = {}, time = "2026-12-01T10:00:00Z", colorScheme } = {}) {
  const context = await browser._newContextForReuse({ viewport: { width: 900, height: 600 }, colorScheme, reducedMotion: "reduce" });
  const page = context.pages()[0] ?? (await context.newPage());
  // A load on a busy machine took longer than Playwright's 30 s, and so did a click's answer
  // (a question accepted, then the link opened): bounds no busy machine reaches.
  page.setDefaultNavigationTimeout(180_000);
  page.setDefaultTimeout(180_000);
  // time null: the real clock (for timings).
  if (time != null) await page.clock.install({ time: new Date(time) });
  await page.addInitScript(fakeBridge, { ...DEFAULT_ANSWERS, ...answers });
  await page.addInitScript((items) => {
    if (sessionStorage.getItem("__seeded")) return;
    sessionStorage.setItem("__seeded", "1");
    for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
  }, storage);
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(url);
  await page.waitForFunction(() => window.__fake && window.__fake.count("get_live_stats") > 0 || window.__fake.count("get_ui_prefs") > 0);
  // Leaving the page stops its timers until the next open.
  return { page, errors, close: () => page.goto("about:blank") };
}

// One page server and one browser for the tests of a file, ended after them.
// Returns the holder whose `srv` and `br` are set before the first test runs.
export function browserPerFile(missing) {
  const held = { srv: null, br: null };
  before(async () => {
    if (missing) return;
    held.srv = await servePage();
    held.br = await startBrowser();
  });
  after(async () => {
    if (held.br) await held.br.close();
    if (held.srv) await held.srv.close();
  });
  return held;
}

// Every message the frame posted before now has reached the page and the page's handling of
// it has run: a marker posted after them is waited for on the page (messages keep their order).
// For checks that something did not happen, in place of a fixed wait.
export async function drained(page, frame) {
  await page.evaluate(() => {
    window.__marker = new Promise((ok) => addEventListener("message", function seen(e) {
      if (e.data !== "bjw-test-marker") return;
      removeEventListener("message", seen);
      setTimeout(ok, 0);
    }));
  });
  await frame.evaluate(() => parent.postMessage("bjw-test-marker", "*"));
  await page.evaluate(() => window.__marker);
}

// Screenshots: fixed fonts, no motion; compared loosely with committed pictures.
// BJW_UPDATE_SCREENSHOTS=1 writes new reference pictures instead of comparing.
export const FIXED_RENDERING = `* { font-family: "DejaVu Sans" !important; transition: none !important; animation: none !important; caret-color: transparent !important; }`;
const REF = new URL("./reference/", import.meta.url);

export function compareScreenshot(name, shot) {
  const file = new URL(`${name}.png`, REF);
  if (process.env.BJW_UPDATE_SCREENSHOTS === "1" || !existsSync(file)) {
    writeFileSync(file, shot);
    if (process.env.BJW_UPDATE_SCREENSHOTS !== "1") assert.fail(`${name}: no reference yet, written`);
    return;
  }
  const a = PNG.sync.read(readFileSync(file));
  const b = PNG.sync.read(shot);
  assert.deepEqual([b.width, b.height], [a.width, a.height], `${name}: size`);
  const diff = pixelmatch(a.data, b.data, null, a.width, a.height, { threshold: 0.2 });
  // Loose: font rasterising may move a few edge pixels between Chromium builds.
  assert.ok(diff / (a.width * a.height) < 0.02, `${name}: ${diff} pixels differ`);
}
