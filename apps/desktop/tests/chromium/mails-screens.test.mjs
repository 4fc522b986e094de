// The look of the findings list: computed styles that the product fixes, and a fixed
// list in both themes compared loosely with committed pictures.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chromiumMissing, browserPerFile, openPage, compareScreenshot, FIXED_RENDERING } from "./harness.mjs";
import { record, ACCOUNTS, ACCOUNT_A, STATUS } from "./fixtures.mjs";

const missing = chromiumMissing();
const held = browserPerFile(missing);
const skip = missing ?? false;

const LIST = [
  record({ message_id: "1", subject: "Ihr Paket wartet", risk_band: "Red", risk_score: 88, from_address: "paket@zustell.example", scanned_at_unix: 1764580000 }),
  record({ message_id: "2", subject: "Rechnung Dezember", risk_band: "Orange", risk_score: 61, scanned_at_unix: 1764570000 }),
  record({ message_id: "3", subject: "Newsletter", risk_band: "Yellow", risk_score: 32, scanned_at_unix: 1764560000,
    result: { message_id: "3", findings: [], checks: [{ id: "spf", label: "SPF", ran: true, detail: "bestanden", findings: [] }, { id: "links", label: "Links", ran: true, detail: "1 Auffälligkeit", findings: [{ category: "phishing", confidence: 0.5, reason: "r", stage: "stage1" }] }, { id: "local_llm", label: "KI", ran: false, detail: "nicht nötig", findings: [] }] } }),
  record({ message_id: "4", subject: "Treffen morgen", risk_band: "Green", risk_score: 3, user_override: false, scanned_at_unix: 1764550000 }),
];

async function openList(theme, over = {}) {
  const o = await openPage(held.br.browser, held.srv.url, {
    storage: { "brenviajunkwarden.lang": "de", "brenviajunkwarden.theme": theme },
    answers: {
      list_accounts: ACCOUNTS, get_status: STATUS, get_findings: LIST, list_whitelist: [{ pattern: "zustell.example", kind: "domain" }],
      get_live_stats: { cpu_percent: 12, ram_used_mb: 8090, ram_total_mb: 32563, gpu_percent: null, vram_used_mb: null, vram_total_mb: null, npu_percent: null },
      get_message_content: { body_text: "Text", body_html: "<p>Hallo</p>", attachments: [] },
      ...over,
    },
  });
  await o.page.waitForFunction(() => window.__fake.count("list_blocklist_sources") > 0 && document.querySelectorAll(".finding-row").length > 0, null, { polling: 50 });
  return o;
}
const row = (page, id) => page.locator(`.finding-row[data-key="${ACCOUNT_A}:${id}"]`);

test("a yellow row, the active ring, the HTML frame", { skip }, async () => {
  for (const [theme, yellow, panel] of [["dark", [232, 212, 77], [17, 24, 29]], ["light", [138, 109, 0], [255, 255, 255]]]) {
    const { page, close } = await openList(theme);
    try {
      const style = await row(page, "3").evaluate((el) => {
        const s = getComputedStyle(el);
        const b = getComputedStyle(el.querySelector(".risk-badge"));
        return { width: s.borderLeftWidth, left: s.borderLeftColor, bg: s.backgroundColor, badge: b.color };
      });
      const rgb = `rgb(${yellow.join(", ")})`;
      assert.equal(style.width, "5px", theme);
      assert.equal(style.left, rgb, theme);
      assert.equal(style.badge, rgb, theme);
      // 11 % of the band colour mixed into the panel colour.
      const mix = yellow.map((c, i) => c * 0.11 + panel[i] * 0.89);
      // Chromium answers a mixed colour as color(srgb r g b) with parts from 0 to 1.
      const parts = style.bg.match(/[\d.]+/g).slice(0, 3).map(Number);
      const got = style.bg.startsWith("color(") ? parts.map((p) => p * 255) : parts;
      for (const [i, c] of got.entries()) assert.ok(Math.abs(c - mix[i]) <= 1.5, `${theme}: tint ${style.bg}`);
      await row(page, "3").click({ position: { x: 5, y: 5 } });
      const ring = await row(page, "3").evaluate((el) => {
        const s = getComputedStyle(el);
        return [s.outlineWidth, s.outlineStyle, s.outlineOffset, s.outlineColor === getComputedStyle(document.documentElement).getPropertyValue("--accent").trim() || s.outlineColor, s.boxShadow];
      });
      assert.deepEqual(ring.slice(0, 3), ["2px", "solid", "1px"], theme);
      assert.match(ring[4], /0px 0px 0px 4px$/, theme);
      await row(page, "1").locator("button", { hasText: "Inhalt" }).click();
      await row(page, "1").locator(".content-view-btn[data-view=html]:not([disabled])").click();
      const frame = await page.$eval("iframe.mail-content-html", (f) => {
        const s = getComputedStyle(f);
        return [s.backgroundColor, s.height, s.resize, f.getAttribute("sandbox"), f.getAttribute("referrerpolicy")];
      });
      assert.deepEqual(frame, ["rgb(255, 255, 255)", "352px", "vertical", "allow-scripts", "no-referrer"], theme);
    } finally { await close(); }
  }
});

test("list scale 160 %: rows grow, the toolbar does not", { skip }, async () => {
  const sizes = async (scale) => {
    const { page, close } = await openList("dark", { get_ui_prefs: { hide_when_list_empty: true, delete_key_enabled: true, list_scale: scale, show_live_stats: true } });
    try {
      return await page.evaluate(() => ({
        badge: document.querySelector(".finding-row .risk-badge").getBoundingClientRect().height,
        subject: document.querySelector(".finding-row .finding-subject").getBoundingClientRect().height,
        button: document.querySelector(".finding-actions .btn").getBoundingClientRect().width,
        toolbar: document.querySelector(".findings-toolbar").getBoundingClientRect().height,
        scan: document.getElementById("scan-now-btn").getBoundingClientRect().width,
      }));
    } finally { await close(); }
  };
  const normal = await sizes(100);
  const large = await sizes(160);
  assert.ok(Math.abs(large.badge / normal.badge - 1.6) < 0.05, `badges ${normal.badge} -> ${large.badge}`);
  assert.ok(Math.abs(large.subject / normal.subject - 1.6) < 0.05, `text ${normal.subject} -> ${large.subject}`);
  assert.ok(Math.abs(large.button / normal.button - 1.6) < 0.05, `buttons ${normal.button} -> ${large.button}`);
  assert.equal(large.toolbar, normal.toolbar);
  assert.equal(large.scan, normal.scan);
});

for (const theme of ["dark", "light"]) {
  test(`a fixed list, ${theme}`, { skip }, async () => {
    const { page, close } = await openList(theme);
    try {
      await page.addStyleTag({ content: FIXED_RENDERING });
      await row(page, "3").locator("button", { hasText: "Details" }).click();
      await row(page, "2").click({ position: { x: 5, y: 5 } });
      await page.mouse.move(0, 0);
      await page.evaluate(() => document.fonts.ready);
      compareScreenshot(`mails-${theme}`, await page.locator("main").screenshot());
    } finally { await close(); }
  });
}
