// Header and about view in both themes, compared loosely with committed pictures.
// BJW_UPDATE_SCREENSHOTS=1 writes new reference pictures instead of comparing.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync, existsSync } from "node:fs";
import { PNG } from "pngjs";
import pixelmatch from "pixelmatch";
import { chromiumMissing, browserPerFile, openPage } from "./harness.mjs";

const missing = chromiumMissing();
const REF = new URL("./reference/", import.meta.url);
const FIXED = `* { font-family: "DejaVu Sans" !important; transition: none !important; animation: none !important; caret-color: transparent !important; }`;
const held = browserPerFile(missing);

function compare(name, shot) {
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

for (const theme of ["dark", "light"]) {
  test(`header and about view, ${theme}`, { skip: missing ?? false }, async () => {
    const { page, context } = await openPage(held.br.browser, held.srv.url, {
      storage: { "brenviajunkwarden.lang": "de", "brenviajunkwarden.theme": theme },
      answers: { check_for_update: { version: "1.11.0", notes: "Neu" } },
    });
    try {
      await page.addStyleTag({ content: FIXED });
      await page.waitForFunction(() => window.__fake.count("get_live_stats") > 0 && !document.getElementById("update-badge").hidden, null, { polling: 50 });
      await page.waitForFunction(() => !document.getElementById("current-release-notes").hidden, null, { polling: 50 });
      compare(`header-${theme}`, await page.locator("header").screenshot());
      await page.click("#help-nav-toggle");
      await page.click("[data-nav=about]");
      await page.evaluate(() => document.fonts.ready);
      compare(`about-${theme}`, await page.screenshot());
    } finally { await context.close(); }
  });
}
