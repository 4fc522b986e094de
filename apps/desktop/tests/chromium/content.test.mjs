// The content block: text with inert links, preview, opening, find, attachments, search.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chromiumMissing, browserPerFile, openPage } from "./harness.mjs";
import { record, ACCOUNTS, ACCOUNT_A, ACCOUNT_B, STATUS, textLinkFixtures, textLinkControls } from "./fixtures.mjs";
import { TRANSLATIONS, fill } from "../../src/i18n.js";

const missing = chromiumMissing();
const held = browserPerFile(missing);
const skip = missing ?? false;

const TEXT = "Hallo! Siehe https://example.org/info. Oder (www.shop.example/a_(b)) und mailto:x@y.de, javascript:alert(1).\nİstanbul ist schön, Rechnung anbei.";
async function openContent({ findings, content, answers = {} }) {
  const o = await openPage(held.br.browser, held.srv.url, {
    storage: { "brenviajunkwarden.lang": "de" },
    answers: { list_accounts: ACCOUNTS, get_status: STATUS, get_findings: findings, get_message_content: content, ...answers },
  });
  o.dialogs = [];
  o.answer = true;
  o.page.on("dialog", async (d) => { o.dialogs.push(d.message()); if (o.answer) await d.accept(); else await d.dismiss(); });
  await o.page.waitForFunction(() => window.__fake.count("list_blocklist_sources") > 0, null, { polling: 50 });
  return o;
}
const row = (page, id, account = ACCOUNT_A) => page.locator(`.finding-row[data-key="${account}:${id}"]`);

test("text view: inert links, preview, opening with and without the question", { skip }, async () => {
  const o = await openContent({
    findings: [record({ message_id: "1", risk_band: "Yellow" }), record({ message_id: "2", scanned_at_unix: 1 })],
    content: { body_text: TEXT, body_html: null, attachments: [] },
  });
  const { page, close, errors } = o;
  try {
    await row(page, "1").locator("button", { hasText: "Inhalt" }).click();
    await page.waitForFunction(() => document.querySelector(".mail-content-text .mail-link"), null, { polling: 50 });
    assert.equal(await page.textContent(".mail-content-text"), TEXT, "all text, as text");
    assert.deepEqual(await page.locator(".mail-link").allTextContents(), ["https://example.org/info", "www.shop.example/a_(b)"]);
    assert.equal(await page.locator(".mail-content-text a, .mail-content-text [href]").count(), 0, "links carry no address");
    assert.equal(await page.getAttribute(".mail-link >> nth=0", "role"), "link");
    assert.equal(await page.getAttribute(".mail-link >> nth=0", "tabindex"), "0");
    const html = row(page, "1").locator(".content-view-btn[data-view=html]");
    assert.equal(await html.isDisabled(), true);
    assert.equal(await html.getAttribute("title"), "Diese Mail enthält keine HTML-Fassung.");
    await page.hover(".mail-link >> nth=1");
    assert.equal(await page.textContent(".link-preview"), "Ziel beim Klick: https://www.shop.example/a_(b)");
    assert.equal(await page.textContent(".link-preview b"), "www.shop.example");
    await page.mouse.move(1, 1);
    assert.equal(await page.textContent(".link-preview"), "Mit der Maus über einen Link fahren, um das echte Ziel zu sehen.");
    o.answer = false;
    await page.click(".mail-link >> nth=0");
    assert.deepEqual(o.dialogs, ["Diese Mail ist nicht als unbedenklich (grün) eingestuft. Link wirklich im Browser öffnen?\n\nEr führt zu: example.org\n\nhttps://example.org/info"]);
    assert.deepEqual(await page.evaluate(() => window.__fake.opened), []);
    o.answer = true;
    await page.focus(".mail-link >> nth=1");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.__fake.opened.length === 1, null, { polling: 50 });
    assert.deepEqual(await page.evaluate(() => window.__fake.opened), ["https://www.shop.example/a_(b)"]);
    // A green mail opens at once.
    await row(page, "2").locator("button", { hasText: "Inhalt" }).click();
    await row(page, "2").locator(".mail-link >> nth=0").click();
    await page.waitForFunction(() => window.__fake.opened.length === 2, null, { polling: 50 });
    assert.equal(o.dialogs.length, 2);
    assert.equal(await page.evaluate(() => window.__fake.count("get_message_content")), 2, "fetched once per message");
    assert.deepEqual(errors, []);
  } finally { await close(); }
});

// Where the link's first and last letters are drawn, and how it is set: what it shows must
// read in the order it is opened, whatever the text around it does.
const linkLayout = (page, key) => page.$eval(`.finding-row[data-key="${key}"] .mail-link`, (link) => {
  const text = link.firstChild;
  const at = (i) => {
    const range = document.createRange();
    range.setStart(text, i);
    range.setEnd(text, i + 1);
    return range.getBoundingClientRect().left;
  };
  const s = getComputedStyle(link);
  return { shown: link.textContent, tag: link.localName, bidi: s.unicodeBidi, direction: s.direction, inOrder: at(0) < at(text.length - 1) };
});

test("text view: links drawn isolated, left to right, with the host they open; a disguised host asks in every band, naming it", { skip }, async () => {
  const rows = [...textLinkFixtures().map((r) => ({ ...r, asksInGreen: true })), ...textLinkControls().map((r) => ({ ...r, asksInGreen: false }))];
  const bands = ["Green", "Yellow"];
  const findings = rows.flatMap((r, i) => bands.map((band, j) => record({ message_id: `${i}-${band}`, risk_band: band, scanned_at_unix: 1000 - i * 2 - j })));
  const o = await openContent({ findings, content: { body_text: "", body_html: null, attachments: [] } });
  const { page, close, errors } = o;
  const de = TRANSLATIONS.de;
  try {
    for (const [i, r] of rows.entries()) {
      for (const band of bands) {
        const name = `${r.name}, ${band}`;
        const key = `${ACCOUNT_A}:${i}-${band}`;
        await page.evaluate((text) => { window.__fake.answers.get_message_content = { body_text: text, body_html: null, attachments: [] }; }, r.text);
        await page.locator(`.finding-row[data-key="${key}"]`).locator("button", { hasText: "Inhalt" }).click();
        await page.waitForFunction((k) => document.querySelector(`.finding-row[data-key="${k}"] .mail-link`), key, { polling: 50 });
        const layout = await linkLayout(page, key);
        const { shown, ...set } = layout;
        assert.equal(shown, r.drawn, `${name}: the link draws the host it opens`);
        assert.deepEqual(set, { tag: "bdi", bidi: "isolate", direction: "ltr", inOrder: true }, name);
        const link = page.locator(`.finding-row[data-key="${key}"] .mail-link`);
        await link.hover();
        assert.equal(await page.textContent(`.finding-row[data-key="${key}"] .link-preview b`), r.host, `${name}: the hover line names the host`);
        o.dialogs.length = 0;
        if (band === "Green" && !r.asksInGreen) {
          await link.click();
          await page.waitForFunction(() => window.__fake.opened.length === 1, null, { polling: 50 });
          assert.deepEqual(o.dialogs, [], `${name}: a plain link of a green mail opens at once`);
          assert.deepEqual(await page.evaluate(() => window.__fake.opened.splice(0)), [r.target], name);
          await page.locator(`.finding-row[data-key="${key}"]`).locator("button", { hasText: "Inhalt ausblenden" }).click();
          continue;
        }
        o.answer = false;
        await link.click();
        await page.waitForFunction(() => true);
        const ask = fill(band === "Green" ? de.linkOpenConfirmHost : de.linkOpenConfirm, { host: r.host, url: r.target });
        assert.deepEqual(o.dialogs, [ask], `${name}: asked first, naming the host`);
        assert.match(ask, new RegExp(`\n\nEr führt zu: ${r.host.replace(/[.?*+]/g, "\\$&")}\n\n`), name);
        assert.deepEqual(await page.evaluate(() => window.__fake.opened), [], `${name}: declined, not opened`);
        o.answer = true;
        await link.click();
        await page.waitForFunction(() => window.__fake.opened.length === 1, null, { polling: 50 });
        assert.deepEqual(await page.evaluate(() => window.__fake.opened.splice(0)), [r.target], `${name}: yes opens what the link shows`);
        await page.locator(`.finding-row[data-key="${key}"]`).locator("button", { hasText: "Inhalt ausblenden" }).click();
      }
    }
    assert.deepEqual(errors, []);
  } finally { await close(); }
});

// An HTML-only mail's text view (the default view) keeps each link of its HTML: the back end's
// text with the links' places and targets. The hover line and the question name the target;
// a link whose text shows another host carries the HTML view's warning, names its host after
// the text and asks in every band.
test("text view of an HTML-only mail: each link keeps its target, a text naming another host warns and asks", { skip }, async () => {
  const de = TRANSLATIONS.de;
  const dhl = "https://www.dhl.de/sendungsverfolgung";
  const text = `Zoll offen: ${dhl}. Oder Sendung verfolgen. Hilfe: https://www.dhl.de/hilfe – Hier klicken, ${dhl} https:///www.dhl.de/sendung`;
  const at = (piece, from = 0) => ({ start: text.indexOf(piece, from), end: text.indexOf(piece, from) + piece.length });
  const text_links = [
    { ...at(dhl), href: "http://dhl-zoll-gebuehr.top/pay?id=4471" },
    { ...at("Sendung verfolgen"), href: "https://www.dhl.de/verfolgen" },
    { ...at("Hier klicken"), href: "javascript:alert(1)" },
    { ...at(dhl, text.lastIndexOf(dhl)), href: "https://www.dhl.de/sendungsverfolgung?id=1" },
    { ...at("https:///www.dhl.de/sendung"), href: "https://evil.example/" },
  ];
  const content = { body_text: text, body_html: "<p>…</p>", attachments: [], text_links };
  const rows = [
    // drawn, target, warning, asks in green
    [`${dhl} → dhl-zoll-gebuehr.top`, "http://dhl-zoll-gebuehr.top/pay?id=4471", fill(de.linkWarnMismatch, { text: dhl }), "linkOpenConfirmMismatch"],
    ["Sendung verfolgen → www.dhl.de", "https://www.dhl.de/verfolgen", null, "linkOpenConfirmHtml"],
    ["https://www.dhl.de/hilfe", "https://www.dhl.de/hilfe", null, null],
    [dhl, "https://www.dhl.de/sendungsverfolgung?id=1", null, "linkOpenConfirmHtml"],
    // Written so that it reads as another address than the URL parser's: named and asked.
    ["https:///www.dhl.de/sendung → evil.example", "https://evil.example/", null, "linkOpenConfirmHtml"],
  ];
  const o = await openContent({
    findings: [record({ message_id: "g", risk_band: "Green" }), record({ message_id: "y", risk_band: "Yellow", scanned_at_unix: 1 })],
    content,
  });
  const { page, close, errors } = o;
  try {
    for (const id of ["g", "y"]) {
      const r0 = row(page, id);
      await r0.locator("button", { hasText: "Inhalt" }).click();
      await page.waitForFunction((k) => document.querySelector(`.finding-row[data-key="${k}"] .mail-content-text .mail-link`), `${ACCOUNT_A}:${id}`, { polling: 50 });
      assert.equal(await r0.locator(".mail-content-text").textContent(), text.replace(dhl, rows[0][0]).replace("Sendung verfolgen", rows[1][0])
        .replace("https:///www.dhl.de/sendung", rows[4][0]), `${id}: the text, with the named hosts`);
      assert.deepEqual(await r0.locator(".mail-link").allTextContents(), rows.map((r) => r[0]), `${id}: a javascript: link stays text`);
      for (const [i, [drawn, target, warning, greenAsk]] of rows.entries()) {
        const name = `${id}: ${drawn}`;
        const link = r0.locator(".mail-link").nth(i);
        await link.hover();
        assert.equal(await r0.locator(".link-preview b").textContent(), new URL(target).host, `${name}: the hover line names the target`);
        assert.deepEqual(await r0.locator(".link-preview-warning").allTextContents(), warning ? [warning] : [], name);
        o.dialogs.length = 0;
        o.answer = false;
        await link.click();
        await page.waitForFunction(() => true);
        const kind = id === "y" ? "linkOpenConfirm" : greenAsk;
        if (kind) {
          assert.deepEqual(o.dialogs, [fill(de[kind], { host: new URL(target).host, url: target })], `${name}: asked, naming the target`);
          assert.deepEqual(await page.evaluate(() => window.__fake.opened), [], `${name}: declined`);
          o.answer = true;
          await link.click();
        }
        await page.waitForFunction(() => window.__fake.opened.length === 1, null, { polling: 50 });
        assert.deepEqual(await page.evaluate(() => window.__fake.opened.splice(0)), [target], `${name}: opens the target`);
      }
      await r0.locator("button", { hasText: "Inhalt ausblenden" }).click();
    }
    assert.deepEqual(errors, []);
  } finally { await close(); }
});

test("names from the mail: subject, sender and attachment drawn isolated with their bidi controls shown; the save proposal holds none", { skip }, async () => {
  const name = "rechnung\u202Efdp.exe";
  const o = await openContent({
    findings: [record({ message_id: "1", subject: `Ihre ${name}`, from_address: "\u202Emoc.knab@ecivres" })],
    content: { body_text: "", body_html: null, attachments: [{ index: 0, file_name: name, content_type: "application/octet-stream", size_bytes: 10 }] },
    answers: { __saveDialog: null },
  });
  const { page, close, errors } = o;
  try {
    await row(page, "1").locator("button", { hasText: "Inhalt" }).click();
    await page.waitForFunction(() => document.querySelector(".attachment-item"), null, { polling: 50 });
    const shown = await page.$$eval(".finding-subject, .finding-from, .attachment-name", (els) => els.map((el) => [el.localName, getComputedStyle(el).unicodeBidi, el.textContent]));
    assert.deepEqual(shown, [
      ["bdi", "isolate", "Ihre rechnung⟨U+202E⟩fdp.exe"],
      ["bdi", "isolate", "⟨U+202E⟩moc.knab@ecivres"],
      ["bdi", "isolate", "rechnung⟨U+202E⟩fdp.exe"],
    ]);
    // Drawn in the order of its letters: "fdp.exe" right of "rechnung".
    const order = await page.$eval(".attachment-name", (el) => {
      const range = document.createRange();
      const at = (i) => { range.setStart(el.firstChild, i); range.setEnd(el.firstChild, i + 1); return range.getBoundingClientRect().left; };
      const text = el.firstChild.data;
      return [at(0), at(text.indexOf("f")), at(text.length - 1)];
    });
    assert.ok(order[0] < order[1] && order[1] < order[2], `in order: ${order}`);
    await page.locator(".attachment-save").click();
    await page.waitForFunction(() => window.__fake.opened.length === 1, null, { polling: 50 });
    assert.deepEqual(await page.evaluate(() => window.__fake.opened), [{ save: { title: "Anhang speichern unter…", defaultName: "rechnungfdp.exe" } }]);
    assert.deepEqual(errors, []);
  } finally { await close(); }
});

test("find in the text: marks on the original letters, wrapping, the start text", { skip }, async () => {
  const { page, close, errors } = await openContent({
    findings: [record({ message_id: "1", subject: "Rechnung" }), record({ message_id: "2", subject: "Anderes", scanned_at_unix: 1 })],
    content: { body_text: TEXT, body_html: null, attachments: [] },
    answers: { search_mails: { hits: [{ account_id: ACCOUNT_A, message_id: "2" }], limited_accounts: 1 } },
  });
  try {
    await page.fill("#mail-search-input", "an");
    await page.press("#mail-search-input", "Enter");
    await page.waitForFunction(() => !document.getElementById("mail-search-clear-btn").hidden, null, { polling: 50 });
    assert.equal(await page.textContent("#mails-status-line"), "1 Treffer für „an“. Bei 1 Konto/Konten wurde nur in Betreff und Absender gesucht (Suche auf dem Server nicht möglich).");
    assert.equal(await page.locator(".finding-row").count(), 1);
    await row(page, "2").locator("button", { hasText: "Inhalt" }).click();
    await page.waitForFunction(() => document.querySelector(".content-find-count")?.textContent === "1 von 2", null, { polling: 50 });
    assert.equal(await page.inputValue(".content-find-input"), "an", "the search text starts the find bar");
    // The first hit follows an İ, whose lower case is two letters long.
    assert.deepEqual(await page.locator("mark.find-hit").allTextContents(), ["an", "an"]);
    assert.deepEqual(await page.$$eval("mark.find-hit", (ms) => ms.map((m) => m.previousSibling.textContent.slice(-4))), ["\nİst", "ung "]);
    assert.equal(await page.textContent(".mail-content-text"), TEXT);
    assert.equal(await page.isVisible(".content-find-next"), true);
    await page.press(".content-find-input", "Shift+Enter");
    assert.equal(await page.textContent(".content-find-count"), "2 von 2", "back from the first is the last");
    assert.equal(await page.locator("mark.find-hit.current").count(), 1);
    await page.fill(".content-find-input", "i̇stanbul");
    assert.deepEqual(await page.locator("mark.find-hit").allTextContents(), ["İstanbul"]);
    assert.equal(await page.isHidden(".content-find-next"), true, "one hit: no arrows");
    await page.fill(".content-find-input", "İ");
    assert.equal(await page.textContent(".content-find-count"), "1 von 1");
    await page.fill(".content-find-input", "");
    assert.equal(await page.textContent(".content-find-count"), "");
    // An emptied bar stays empty for this message across redraws.
    await page.selectOption("#risk-filter-select", "Green");
    assert.equal(await page.inputValue(".content-find-input"), "");
    // Escape in the search field resets the search.
    await page.focus("#mail-search-input");
    await page.keyboard.press("Escape");
    assert.equal(await page.locator(".finding-row").count(), 2);
    assert.equal(await page.isHidden("#mail-search-clear-btn"), true);
    assert.equal(await page.textContent("#mails-status-line"), "");
    assert.deepEqual(errors, []);
  } finally { await close(); }
});

// The find bar scrolls its hit into view once the text box is drawn; a box that a second
// redraw replaced before it was ever drawn stops waiting for it.
test("find in a text view replaced before it was drawn asks for no more frames", { skip }, async () => {
  const { page, close, errors } = await openContent({
    findings: [record({ message_id: "1" })],
    content: { body_text: TEXT, body_html: null, attachments: [] },
  });
  try {
    await row(page, "1").locator("button", { hasText: "Inhalt" }).click();
    await page.fill(".content-find-input", "an");
    await page.waitForFunction(() => document.querySelector(".content-find-count")?.textContent === "1 von 2", null, { polling: 50 });
    const asked = await page.evaluate(async () => {
      const frame = window.requestAnimationFrame.bind(window);
      let n = 0;
      window.requestAnimationFrame = (fn) => { n++; return frame(fn); };
      const { renderFindings } = await import("./views/findings.js");
      const { setDetailsExpanded } = await import("./views/mails-state.js");
      const key = document.querySelector(".finding-row").dataset.key;
      // Each redraw changes the row (its details open and close), so each builds it anew.
      setDetailsExpanded(key, true);
      renderFindings();
      setDetailsExpanded(key, false);
      renderFindings();
      for (let i = 0; i < 10; i++) await new Promise((ok) => frame(ok));
      return n;
    });
    assert.equal(asked, 2, "one frame for each box built outside the document");
    assert.equal(await page.textContent(".content-find-count"), "1 von 2");
    assert.deepEqual(errors, []);
  } finally { await close(); }
});

test("attachments: proposed name, saving, failures; a failed fetch is tried again", { skip }, async () => {
  const attachments = [
    { index: 0, file_name: 'Rech\\nung:"1".pdf', content_type: "application/pdf", size_bytes: 1536 },
    { index: 1, file_name: "foto.jpg", content_type: "image/jpeg", size_bytes: 3 * 1048576 },
    { index: 2, file_name: "rechnung.exe", content_type: "application/octet-stream", size_bytes: 2048, inside: "winmail.dat" },
  ];
  const o = await openContent({
    findings: [record({ message_id: "1" })],
    content: { __error: "Mail 1 ist nicht mehr auf dem Server" },
    answers: { __saveDialog: "/tmp/rechnung.pdf" },
  });
  const { page, close } = o;
  try {
    await row(page, "1").locator("button", { hasText: "Inhalt" }).click();
    await page.waitForFunction(() => document.querySelector(".mail-content-text")?.textContent.startsWith("Inhalt konnte"), null, { polling: 50 });
    assert.equal(await page.textContent(".mail-content-text"), "Inhalt konnte nicht geladen werden: Mail 1 ist nicht mehr auf dem Server");
    assert.equal(await page.isDisabled(".content-find-input"), true);
    await page.evaluate((a) => { window.__fake.answers.get_message_content = { body_text: "", body_html: null, attachments: a }; }, attachments);
    await row(page, "1").locator("button", { hasText: "Inhalt ausblenden" }).click();
    await row(page, "1").locator("button", { hasText: "Inhalt" }).click();
    await page.waitForFunction(() => document.querySelector(".attachment-item"), null, { polling: 50 });
    assert.equal(await page.textContent(".mail-content-text"), "Kein Textinhalt gefunden.");
    assert.equal(await page.textContent(".content-attachments-count"), "Anhänge: 3");
    assert.deepEqual(await page.locator(".attachment-meta").allTextContents(),
      ["application/pdf · 1.5 KB", "image/jpeg · 3.0 MB", "application/octet-stream · 2.0 KB"]);
    // A file out of a winmail.dat names the part it came out of; the mail's own parts name none.
    assert.deepEqual(await page.locator(".attachment-inner .attachment-container").allTextContents(), ["winmail.dat"]);
    assert.equal(await page.locator(".attachment-inner .attachment-inside").textContent(), "aus");
    assert.equal(await page.locator(".attachment-inner .attachment-name").textContent(), "rechnung.exe");
    assert.equal(await page.locator(".attachment-item:not(.attachment-inner) .attachment-inside").count(), 0);
    await page.locator(".attachment-save").first().click();
    await page.waitForFunction(() => !document.getElementById("toast").hidden, null, { polling: 50 });
    assert.deepEqual(await page.evaluate(() => window.__fake.opened), [{ save: { title: "Anhang speichern unter…", defaultName: "Rech_nung__1_.pdf" } }]);
    assert.deepEqual(await page.evaluate(() => window.__fake.calls.find((c) => c.cmd === "save_message_attachment").args),
      { accountId: ACCOUNT_A, messageId: "1", index: 0, path: "/tmp/rechnung.pdf" });
    assert.equal(await page.textContent("#toast"), "Anhang gespeichert: /tmp/rechnung.pdf");
    await page.evaluate(() => { window.__fake.answers.save_message_attachment = { __error: "Platte voll" }; });
    const alerted = page.waitForEvent("dialog");
    await page.locator(".attachment-save").nth(1).click();
    await page.waitForFunction(() => window.__fake.count("save_message_attachment") === 2, null, { polling: 50 });
    await alerted;
    assert.deepEqual(o.dialogs, ["Anhang konnte nicht gespeichert werden: Platte voll"]);
    await page.evaluate(() => { window.__fake.answers.__saveDialog = null; });
    await page.locator(".attachment-save").nth(1).click();
    // The third dialog was asked and answered "cancelled"; the page sends nothing after it.
    await page.waitForFunction(() => window.__fake.opened.length === 3, null, { polling: 50 });
    assert.equal(await page.evaluate(() => window.__fake.count("save_message_attachment")), 2, "cancelled: nothing sent");
  } finally { await close(); }
});

test("mail search: server hits merged with stored subjects, failure keeps the filter", { skip }, async () => {
  const { page, close } = await openContent({
    findings: [record({ message_id: "1", subject: "Paket zugestellt" }), record({ message_id: "2", account_id: ACCOUNT_B, from_address: "PAKET@post.example" }), record({ message_id: "3" })],
    content: { body_text: "", body_html: null, attachments: [] },
    answers: { search_mails: { hits: [], limited_accounts: 0 } },
  });
  try {
    await page.fill("#mail-search-input", "  paket ");
    await page.click("#mail-search-btn");
    await page.waitForFunction(() => document.querySelectorAll(".finding-row").length === 2, null, { polling: 50 });
    assert.equal(await page.textContent("#mails-status-line"), "2 Treffer für „paket“.");
    assert.deepEqual((await page.evaluate(() => window.__fake.calls.filter((c) => c.cmd === "search_mails").map((c) => c.args))), [{ query: "paket" }]);
    await page.evaluate(() => { window.__fake.answers.search_mails = { __error: "IMAP weg" }; });
    await page.fill("#mail-search-input", "zzz");
    await page.press("#mail-search-input", "Enter");
    await page.waitForFunction(() => document.getElementById("mails-status-line").textContent.startsWith("Suche fehl"), null, { polling: 50 });
    assert.equal(await page.textContent("#mails-status-line"), "Suche fehlgeschlagen: IMAP weg");
    assert.equal(await page.locator(".finding-row").count(), 2, "the previous search stays");
    await page.evaluate(() => { window.__fake.answers.search_mails = { hits: [], limited_accounts: 0 }; });
    await page.press("#mail-search-input", "Enter");
    await page.waitForFunction(() => document.getElementById("mails-status-line").textContent.startsWith("Keine"), null, { polling: 50 });
    assert.equal(await page.textContent("#mails-status-line"), "Keine Treffer für „zzz“.");
    await page.fill("#mail-search-input", " ");
    await page.press("#mail-search-input", "Enter");
    assert.equal(await page.locator(".finding-row").count(), 3, "an empty text resets");
  } finally { await close(); }
});
