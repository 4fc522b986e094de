// Header and about view in both themes, compared loosely with committed pictures.
// BJW_UPDATE_SCREENSHOTS=1 writes new reference pictures instead of comparing.
import { test } from "node:test";
import { chromiumMissing, browserPerFile, openPage, compareScreenshot as compare, FIXED_RENDERING as FIXED } from "./harness.mjs";

const missing = chromiumMissing();
const held = browserPerFile(missing);

for (const theme of ["dark", "light"]) {
  test(`header and about view, ${theme}`, { skip: missing ?? false }, async () => {
    const { page, close } = await openPage(held.br.browser, held.srv.url, {
      storage: { "brenviajunkwarden.lang": "de", "brenviajunkwarden.theme": theme },
      // the update the back end already knows (with the interval "Off" the page checks nothing itself)
      answers: { check_for_update: { version: "1.11.0", notes: "Neu" }, get_available_update: { version: "1.11.0", notes: "Neu" } },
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
    } finally { await close(); }
  });
}
