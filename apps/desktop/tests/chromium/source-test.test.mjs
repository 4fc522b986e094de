// A block-list source's test in its row: a list that answers its own test wrong has a word
// of its own, in every language, against the fake bridge.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chromiumMissing, browserPerFile, openPage } from "./harness.mjs";

const missing = chromiumMissing();
const held = browserPerFile(missing);
const skip = missing ?? false;

// The back end's answers: the outcome's id and the list's answer, beside its German text.
const answerOf = (reachable, outcome, detail, code = "") => ({ reachable, outcome, detail, reason: code ? `Rückgabecode ${code}` : "", return_code: code });
const IP_NOT_LISTED = answerOf(false, "ip_test_not_listed", "Nicht testbar - die Testadresse 127.0.0.2 wurde NICHT als gelistet gemeldet, obwohl das laut RFC 5782 jede konforme IP-Liste tut; eine tote, gesperrte oder falsche Zone antwortet genauso.");
const IP_EVERY = answerOf(false, "ip_loopback_listed", "Nicht brauchbar - die Adresse 127.0.0.1 wurde als gelistet gemeldet (Rückgabecode 127.0.0.2), die laut RFC 5782 keine IP-Liste führen darf - die Liste oder ein Wildcard-DNS meldet jede Adresse.", "127.0.0.2");
const IP_LISTED = answerOf(true, "ip_test_listed", "Erreichbar - Standard-Testadresse 127.0.0.2 korrekt als gelistet gemeldet (Rückgabecode 127.0.0.2).", "127.0.0.2");
const DOMAIN_NOT_LISTED = answerOf(false, "domain_test_not_listed", "Nicht testbar - der Testname TEST wurde NICHT als gelistet gemeldet, obwohl das laut RFC 5782 jede konforme Domain-Liste tut; eine tote, gesperrte oder falsche Zone antwortet genauso.");
const DOMAIN_LISTED = answerOf(true, "domain_test_listed", "Erreichbar - Testname TEST korrekt als gelistet gemeldet (Rückgabecode 127.0.1.2).", "127.0.1.2");
const DOMAIN_INVALID = answerOf(false, "domain_invalid_listed", "Nicht brauchbar - der Name INVALID wurde als gelistet gemeldet (Rückgabecode 127.0.0.3), den laut RFC 5782 keine Liste führen darf - die Liste oder ein Wildcard-DNS meldet jeden Namen.", "127.0.0.3");
const UNREACHABLE = answerOf(false, "unreachable", "Nicht erreichbar (z. B. kein API-Key konfiguriert, oder - bei DNS-basierten Quellen wie Spamhaus DBL - dein DNS-Resolver ist ein oeffentlicher/weitergeleiteter Resolver, den solche Dienste fuer den kostenlosen Zugriff blockieren).");
const UNKNOWN = answerOf(true, "something_new", "Erreichbar - etwas Neues.");

// The hover text: the whole outcome in the reader's language (German as the back end wrote it).
test("a source's test: reachable, not reachable, and a list that answers its test wrong in a word of its own", { skip }, async () => {
  const ip = { id: "ip", name: "IP-Liste", enabled: true, kind: "ip_rbl", zone: "zen.example" };
  const domain = { id: "dom", name: "Domainliste", enabled: true, kind: "dnsbl", zone: "dbl.example" };
  const ipNothingEn = "Could not be tested – the test address 127.0.0.2 was NOT reported as listed, although RFC 5782 expects that of every conforming IP list; a dead, blocked or wrong zone answers the same way.";
  const ipEveryEn = "Not usable – the address 127.0.0.1 was reported as listed (return code 127.0.0.2), which RFC 5782 allows no IP list to list – the list or a wildcard DNS reports every address.";
  for (const [lang, source, answer, word, warn, title] of [
    ["de", ip, IP_NOT_LISTED, "nicht testbar", false, IP_NOT_LISTED.detail],
    ["en", ip, IP_NOT_LISTED, "could not be tested", false, ipNothingEn],
    ["fr", ip, IP_NOT_LISTED, "non testable", false, null],
    ["es", ip, IP_NOT_LISTED, "no se pudo probar", false, null],
    ["it", ip, IP_NOT_LISTED, "non verificabile", false, null],
    // 127.0.0.2 and 127.0.0.1 both listed: a wildcard answers every address.
    ["de", ip, IP_EVERY, "antwortet, meldet aber alles", true, IP_EVERY.detail],
    ["en", ip, IP_EVERY, "answers, but reports everything", true, ipEveryEn],
    ["fr", ip, IP_EVERY, "répond, mais signale tout", true, null],
    ["es", ip, IP_EVERY, "responde, pero lo informa todo", true, null],
    ["it", ip, IP_EVERY, "risponde, ma segnala tutto", true, null],
    ["de", ip, IP_LISTED, "erreichbar", false, IP_LISTED.detail],
    ["de", domain, DOMAIN_LISTED, "erreichbar", false, DOMAIN_LISTED.detail],
    ["en", domain, DOMAIN_LISTED, "reachable", false, "Reachable – test name TEST correctly reported as listed (return code 127.0.1.2)."],
    ["de", domain, DOMAIN_INVALID, "antwortet, meldet aber alles", true, DOMAIN_INVALID.detail],
    ["en", domain, DOMAIN_INVALID, "answers, but reports everything", true, "Not usable – the name INVALID was reported as listed (return code 127.0.0.3), which RFC 5782 allows no list to list – the list or a wildcard DNS reports every name."],
    ["fr", ip, IP_LISTED, "joignable", false, "Joignable – adresse de test standard 127.0.0.2 correctement signalée comme listée (code de retour 127.0.0.2)."],
    ["de", domain, DOMAIN_NOT_LISTED, "nicht testbar", false, DOMAIN_NOT_LISTED.detail],
    ["en", domain, DOMAIN_NOT_LISTED, "could not be tested", false, null],
    ["de", domain, UNREACHABLE, "nicht erreichbar", false, UNREACHABLE.detail],
    ["en", domain, UNKNOWN, "reachable", false, UNKNOWN.detail],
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
      const shown = await status.getAttribute("title");
      if (title !== null) assert.equal(shown, title, label);
      else assert.ok(shown !== "" && shown !== answer.detail, `${label}: the hover text in the reader's language`);
      assert.deepEqual(errors, []);
    } finally { await close(); }
  }
});
