// A block-list source's test in its row: a list that answers its own test wrong has a word
// of its own, in every language, against the fake bridge.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chromiumMissing, browserPerFile, openPage } from "./harness.mjs";

const missing = chromiumMissing();
const held = browserPerFile(missing);
const skip = missing ?? false;

// The back end's verdict texts (German, as it sends them).
const IP_NOT_LISTED = "Erreichbar - Achtung: die Standard-Testadresse 127.0.0.2 wurde NICHT als gelistet gemeldet, obwohl das laut RFC 5782 für jede konforme IP-Liste erwartet wird - evtl. eine veraltete/falsche Zone.";
const IP_LISTED = "Erreichbar - Standard-Testadresse 127.0.0.2 korrekt als gelistet gemeldet (Rückgabecode 127.0.0.2).";
const DOMAIN_NOT_LISTED = "Erreichbar - Testdomain nicht gelistet.";
const DOMAIN_LISTED = "Erreichbar - Testdomain unerwartet gelistet (Rückgabecode 127.0.1.2).";
const UNREACHABLE = "Nicht erreichbar (z. B. kein API-Key konfiguriert, oder - bei DNS-basierten Quellen wie Spamhaus DBL - dein DNS-Resolver ist ein oeffentlicher/weitergeleiteter Resolver, den solche Dienste fuer den kostenlosen Zugriff blockieren).";

test("a source's test: reachable, not reachable, and a list that answers its test wrong in a word of its own", { skip }, async () => {
  const ip = { id: "ip", name: "IP-Liste", enabled: true, kind: "ip_rbl", zone: "zen.example" };
  const domain = { id: "dom", name: "Domainliste", enabled: true, kind: "dnsbl", zone: "dbl.example" };
  for (const [lang, source, answer, word, warn] of [
    ["de", ip, { reachable: true, detail: IP_NOT_LISTED }, "antwortet, meldet aber nichts", true],
    ["en", ip, { reachable: true, detail: IP_NOT_LISTED }, "answers, but reports nothing", true],
    ["fr", ip, { reachable: true, detail: IP_NOT_LISTED }, "répond, mais ne signale rien", true],
    ["es", ip, { reachable: true, detail: IP_NOT_LISTED }, "responde, pero no informa de nada", true],
    ["it", ip, { reachable: true, detail: IP_NOT_LISTED }, "risponde, ma non segnala nulla", true],
    ["de", ip, { reachable: true, detail: IP_LISTED }, "erreichbar", false],
    ["de", domain, { reachable: true, detail: DOMAIN_LISTED }, "antwortet, meldet aber alles", true],
    ["en", domain, { reachable: true, detail: DOMAIN_LISTED }, "answers, but reports everything", true],
    ["de", domain, { reachable: true, detail: DOMAIN_NOT_LISTED }, "erreichbar", false],
    ["de", domain, { reachable: false, detail: UNREACHABLE }, "nicht erreichbar", false],
  ]) {
    const label = `${lang} ${source.kind} ${answer.detail.slice(0, 40)}`;
    const { page, close, errors } = await openPage(held.br.browser, held.srv.url, {
      storage: { "brenviajunkwarden.lang": lang },
      answers: { list_blocklist_sources: [source], test_blocklist_source: answer },
    });
    try {
      await page.waitForFunction(() => window.__fake.count("list_blocklist_sources") > 0, null, { polling: 50 });
      await page.click('[data-nav="settings"]');
      await page.click("#blocklist-panel summary");
      const status = page.locator("#blocklist-sources-list .blocklist-status");
      const before = await status.textContent();
      await page.click("#blocklist-sources-list .blocklist-test-btn");
      await page.waitForFunction((b) => {
        const s = document.querySelector("#blocklist-sources-list .blocklist-status").textContent;
        return s !== b && !document.querySelector(".blocklist-test-btn").disabled;
      }, before, { polling: 50 });
      assert.equal(await status.textContent(), word, label);
      assert.equal(await status.evaluate((e) => e.classList.contains("warn")), warn, label);
      assert.equal(await status.getAttribute("title"), answer.detail, label);
      assert.deepEqual(errors, []);
    } finally { await close(); }
  }
});
