// The findings list keeps the reader's place over redraws, and its sort order, against the
// fake bridge.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chromiumMissing, browserPerFile, openPage } from "./harness.mjs";
import { record, ACCOUNTS, ACCOUNT_A, STATUS } from "./fixtures.mjs";

const missing = chromiumMissing();
const held = browserPerFile(missing);
const skip = missing ?? false;

async function openList({ findings, storage = {}, answers = {} }) {
  const o = await openPage(held.br.browser, held.srv.url, {
    storage: { "brenviajunkwarden.lang": "de", ...storage },
    answers: { list_accounts: ACCOUNTS, get_status: STATUS, get_findings: findings, ...answers },
  });
  // The start's loads done: the model's state, the last of them, sets the note below the list
  // (which shortens it).
  await o.page.waitForFunction(() => window.__fake.count("get_model_status") > 0, null, { polling: 50 });
  await o.page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(ok, 0)))));
  return o;
}
const key = (id) => `${ACCOUNT_A}:${id}`;
const row = (page, id) => page.locator(`.finding-row[data-key="${key(id)}"]`);
const rowIds = (page) => page.$$eval("#findings-list > .finding-row", (rows) => rows.map((r) => r.dataset.key.split(":")[1]));
// The row's top edge, in pixels from the list's top edge.
const topOf = (page, id) => page.evaluate((k) => {
  const list = document.getElementById("findings-list");
  return document.querySelector(`.finding-row[data-key="${k}"]`).getBoundingClientRect().top - list.getBoundingClientRect().top;
}, key(id));
// After two frames: rows drawn anew have their own size, and the list has kept its place.
const settled = (page) => page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(ok, 0)))));
const many = (n) => Array.from({ length: n }, (_, i) => record({ message_id: String(i + 1), scanned_at_unix: 1764580000 - i * 60 }));

test("a redraw keeps the reader's place: kept rows, the scroll position, the open row", { skip }, async () => {
  const findings = many(40);
  const { page, close, errors } = await openList({ findings });
  try {
    await row(page, "40").waitFor();
    // The reader scrolled down, opened row 20's details and made row 22 the active one.
    await row(page, "20").locator("button", { hasText: "Details" }).click();
    await page.evaluate(() => { document.getElementById("findings-list").scrollTop = 900; });
    await row(page, "22").locator(".finding-subject").click();
    const before = { scroll: await page.$eval("#findings-list", (l) => l.scrollTop), top: await topOf(page, "22") };
    await page.evaluate((k) => { document.querySelector(`.finding-row[data-key="${k}"]`).__mine = true; }, key("22"));

    // A scan brings a new mail at the top, changes one above the reader and drops another.
    const changed = [
      record({ message_id: "new", scanned_at_unix: 1764590000 }),
      ...findings.filter((r) => r.message_id !== "3").map((r) => (r.message_id === "5" ? { ...r, risk_band: "Red", risk_score: 90 } : r)),
    ];
    await page.evaluate((list) => {
      window.__fake.answers.get_findings = list;
      window.__fake.emit("findings-updated");
    }, changed);
    await row(page, "new").waitFor();
    await settled(page);
    assert.equal(await rowIds(page).then((ids) => ids.length), 40);
    assert.equal(await page.evaluate((k) => document.querySelector(`.finding-row[data-key="${k}"]`).__mine === true, key("22")), true,
      "an unchanged row stays the same element");
    assert.match(await row(page, "5").getAttribute("class"), /risk-accent-red/, "a changed row is drawn anew");
    assert.ok(Math.abs((await topOf(page, "22")) - before.top) <= 1, "the active row stays where it was");
    assert.notEqual(await page.$eval("#findings-list", (l) => l.scrollTop), 0);
    assert.equal(await row(page, "20").locator(".finding-details").count(), 1, "the open details stay open");
    assert.match(await row(page, "22").getAttribute("class"), /active-mail/);

    // Without an active row in view the topmost row in view keeps its place.
    await page.evaluate(() => { document.getElementById("findings-list").scrollTop = 1500; });
    await page.keyboard.press("Escape");
    const first = await page.evaluate(() => {
      const list = document.getElementById("findings-list");
      const top = list.getBoundingClientRect().top;
      const r = [...list.children].find((x) => x.getBoundingClientRect().bottom > top);
      return { id: r.dataset.key.split(":")[1], top: r.getBoundingClientRect().top - top };
    });
    await page.evaluate((list) => {
      window.__fake.answers.get_findings = list;
      window.__fake.emit("findings-updated");
    }, [record({ message_id: "newer", scanned_at_unix: 1764600000 }), ...changed]);
    await row(page, "newer").waitFor();
    await settled(page);
    assert.ok(Math.abs((await topOf(page, first.id)) - first.top) <= 1, `row ${first.id} stays where it was`);
    assert.deepEqual(errors, []);
  } finally { await close(); }
});

test("opening details near the list's lower edge: the row keeps its top, the details come into view", { skip }, async () => {
  const checks = Array.from({ length: 2 }, (_, i) => ({ id: `c${i}`, label: `Prüfung ${i}`, ran: true, detail: "unauffällig", findings: [] }));
  const findings = many(30).map((r) => ({ ...r, result: { ...r.result, checks } }));
  const { page, close, errors } = await openList({ findings });
  try {
    await row(page, "30").waitFor();
    // The lowest row whose Details button is still in view.
    const id = await page.evaluate(() => {
      const list = document.getElementById("findings-list");
      const bottom = list.getBoundingClientRect().top + list.clientHeight;
      const rows = [...list.children].filter((r) => [...r.querySelectorAll("button")].find((b) => b.textContent === "Details").getBoundingClientRect().bottom < bottom);
      return rows.at(-1).dataset.key.split(":")[1];
    });
    const top = await topOf(page, id);
    await row(page, id).locator("button", { hasText: "Details" }).click();
    await page.waitForFunction(() => document.getElementById("findings-list").scrollTop > 0, null, { polling: 50 });
    const after = await page.evaluate((k) => {
      const list = document.getElementById("findings-list");
      const box = list.getBoundingClientRect();
      const details = document.querySelector(`.finding-row[data-key="${k}"] .finding-details`).getBoundingClientRect();
      return { bottom: details.bottom, listBottom: box.top + list.clientHeight, scroll: list.scrollTop };
    }, key(id));
    assert.deepEqual(errors, []);
    assert.ok(after.bottom <= after.listBottom + 1, `the details are in view: ${JSON.stringify(after)}`);
    const moved = top - (await topOf(page, id));
    assert.ok(Math.abs(moved - after.scroll) <= 1, "the row moved only by the scroll that shows the details");
    assert.ok(await topOf(page, id) >= 0, "the row's top stays in view");
    // Closing them scrolls nothing.
    await row(page, id).locator("button", { hasText: "Details ausblenden" }).click();
    assert.equal(await page.$eval("#findings-list", (l) => l.scrollTop), after.scroll);
  } finally { await close(); }
});

test("sort order: most dangerous first from the toolbar, remembered; a date click sorts by mail date", { skip }, async () => {
  const findings = [
    record({ message_id: "green", risk_band: "Green", risk_score: 5, scanned_at_unix: 1764580900, received_at_unix: 1764500000 }),
    record({ message_id: "yellow", risk_band: "Yellow", risk_score: 35, scanned_at_unix: 1764580800, received_at_unix: 1764500300 }),
    record({ message_id: "red", risk_band: "Red", risk_score: 80, scanned_at_unix: 1764580100, received_at_unix: 1764500100 }),
    record({ message_id: "red-more", risk_band: "Red", risk_score: 95, scanned_at_unix: 1764580000, received_at_unix: 1764500200 }),
    record({ message_id: "orange", risk_band: "Orange", risk_score: 60, scanned_at_unix: 1764580500, received_at_unix: 1764500400 }),
  ];
  const { page, close, errors } = await openList({ findings });
  try {
    await row(page, "red").waitFor();
    assert.equal(await page.inputValue("#sort-order-select"), "scanned");
    assert.deepEqual(await rowIds(page), ["green", "yellow", "orange", "red", "red-more"], "the scan time by default");
    assert.deepEqual(await page.$$eval("#sort-order-select option", (o) => o.map((x) => x.textContent)),
      ["Neueste zuerst (Scan-Zeit)", "Neueste zuerst (Mail-Datum)", "Gefährlichste zuerst"]);
    await page.selectOption("#sort-order-select", "danger");
    assert.deepEqual(await rowIds(page), ["red-more", "red", "orange", "yellow", "green"]);
    await page.selectOption("#risk-filter-select", "non-green");
    assert.deepEqual(await rowIds(page), ["red-more", "red", "orange", "yellow"]);

    await page.reload();
    await row(page, "red").waitFor();
    assert.equal(await page.inputValue("#sort-order-select"), "danger", "remembered");
    assert.equal(await page.evaluate(() => localStorage.getItem("brenviajunkwarden.sortOrder")), "danger");
    assert.deepEqual(await rowIds(page), ["red-more", "red", "orange", "yellow", "green"]);

    await row(page, "green").locator(".finding-time").click();
    assert.equal(await page.inputValue("#sort-order-select"), "received");
    assert.deepEqual(await rowIds(page), ["orange", "yellow", "red-more", "red", "green"]);
    assert.equal(await page.locator(".finding-time.finding-time-active-sort").count(), 5);

    await page.selectOption("#lang-select", "en");
    assert.deepEqual(await page.$$eval("#sort-order-select option", (o) => o.map((x) => x.textContent)),
      ["Newest first (scan time)", "Newest first (mail date)", "Most dangerous first"]);
    assert.equal(await page.getAttribute("#sort-order-select", "aria-label"), "Sort order");
    assert.deepEqual(errors, []);
  } finally { await close(); }
});

// The reader asked for another order or filter: the list shows the top of it, even with a
// row active further down (only redraws the reader did not ask for keep the place).
test("a new order or filter shows its top, not the row that was in view", { skip }, async () => {
  const findings = many(40).map((r, i) => (i === 30 ? { ...r, risk_band: "Red", risk_score: 85 } : i === 35 ? { ...r, risk_band: "Orange", risk_score: 61 } : r));
  const { page, close, errors } = await openList({ findings });
  const atTop = () => page.evaluate(() => {
    const list = document.getElementById("findings-list");
    const top = list.getBoundingClientRect().top;
    const first = [...list.children].find((x) => x.getBoundingClientRect().bottom > top + 1);
    return { scroll: list.scrollTop, first: first.dataset.key.split(":")[1] };
  });
  try {
    await row(page, "40").waitFor();
    for (const [label, act, first] of [
      ["sort", () => page.selectOption("#sort-order-select", "danger"), "31"],
      ["filter", () => page.selectOption("#risk-filter-select", "non-green"), "31"],
      ["date click", () => row(page, "20").locator(".finding-time").click(), "1"],
    ]) {
      await page.selectOption("#risk-filter-select", "");
      await page.evaluate(() => { document.getElementById("findings-list").scrollTop = 1200; });
      const inView = await atTop();
      await row(page, inView.first).locator(".finding-subject").click();
      if (label === "date click") await row(page, "20").scrollIntoViewIfNeeded();
      await act();
      await settled(page);
      assert.deepEqual(await atTop(), { scroll: 0, first }, label);
    }
    assert.deepEqual(errors, []);
  } finally { await close(); }
});

test("a stored sort order that is not one of ours leaves the scan-time order", { skip }, async () => {
  const { page, close } = await openList({
    findings: [record({ message_id: "1", risk_band: "Green", scanned_at_unix: 2 }), record({ message_id: "2", risk_band: "Red", scanned_at_unix: 1 })],
    storage: { "brenviajunkwarden.sortOrder": "<b>danger</b>" },
  });
  try {
    await row(page, "2").waitFor();
    assert.equal(await page.inputValue("#sort-order-select"), "scanned");
    assert.deepEqual(await rowIds(page), ["1", "2"]);
  } finally { await close(); }
});

test("the rescan's count rises as its mails are rated; each scan's end line stays until the user acts or a new scan", { skip }, async () => {
  const { page, close, errors } = await openList({ findings: [record({ message_id: "1" })], answers: {
    rescan_now: { __deferred: true }, trigger_scan: { __deferred: true },
  } });
  const line = () => page.textContent("#mails-status-line");
  const waitLine = (text) => page.waitForFunction((t) => document.getElementById("mails-status-line").textContent === t, text, { polling: 50 });
  const emit = (name, payload) => page.evaluate(([n, p]) => window.__fake.emit(n, p), [name, payload]);
  try {
    await page.click("#rescan-now-btn");
    await page.waitForFunction(() => window.__fake.deferred.rescan_now, null, { polling: 50 });
    // Two accounts: 318 mails listed on the first, rated one after another, then 2 on the second.
    await emit("rescan-listed", { count: 318 });
    assert.equal(await line(), "Erneute Prüfung läuft… 0 von 318 Mail(s) neu bewertet, davon 0 mit KI geprüft.");
    for (const n of [1, 40, 200]) {
      await emit("rescan-progress", { rated: n });
      assert.equal(await line(), `Erneute Prüfung läuft… ${n} von 318 Mail(s) neu bewertet, davon 0 mit KI geprüft.`);
    }
    await emit("rescan-progress", { rated: 150 });  // never backwards
    assert.equal(await line(), "Erneute Prüfung läuft… 200 von 318 Mail(s) neu bewertet, davon 0 mit KI geprüft.");
    await emit("rescan-progress", { rated: 318 });
    const first = Array.from({ length: 318 }, (_, i) => record({ message_id: `a${i}` }));
    await emit("findings-updated", first);
    assert.equal(await line(), "Erneute Prüfung läuft… 318 von 318 Mail(s) neu bewertet, davon 0 mit KI geprüft.");
    await emit("rescan-listed", { count: 2 });
    await emit("rescan-progress", { rated: 1 });
    assert.equal(await line(), "Erneute Prüfung läuft… 319 von 320 Mail(s) neu bewertet, davon 0 mit KI geprüft.");
    await page.evaluate(() => window.__fake.deferred.rescan_now.ok({ scanned: 320, with_findings: 4 }));
    const rescanned = "Erneute Prüfung abgeschlossen: 320 Mail(s), 4 mit Funden.";
    await waitLine(rescanned);

    // The scan's own events and their status loads leave the end line standing.
    const loads = await page.evaluate(() => window.__fake.count("get_status"));
    await emit("findings-updated", []);
    await emit("rescan-progress", { rated: 5 });
    await page.waitForFunction((n) => window.__fake.count("get_status") > n, loads, { polling: 50 });
    assert.equal(await line(), rescanned);

    // "Scan now": its running line replaces it, and its end line stays over the events too.
    await page.click("#scan-now-btn");
    assert.equal(await line(), "Scan läuft…");
    await page.waitForFunction(() => window.__fake.deferred.trigger_scan, null, { polling: 50 });
    await page.evaluate(() => window.__fake.deferred.trigger_scan.ok({ scanned: 2, with_findings: 1 }));
    const scanned = "Scan abgeschlossen: 2 Mail(s), 1 mit Funden.";
    await waitLine(scanned);
    const loads2 = await page.evaluate(() => window.__fake.count("get_status"));
    await emit("findings-updated", [record({ message_id: "1" })]);
    await page.waitForFunction((n) => window.__fake.count("get_status") > n, loads2, { polling: 50 });
    assert.equal(await line(), scanned);

    // A change by the user (a verdict) ends it: the next status load writes the status.
    await row(page, "1").locator("button", { hasText: "Als Spam markieren" }).click();
    await emit("findings-updated", []);
    await waitLine("3 offene Fund(e).");
    assert.deepEqual(errors, []);
  } finally { await close(); }
});
