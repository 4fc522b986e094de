// Hostile HTML in the sandboxed frame: nothing leaves the machine, nothing navigates the
// frame, nothing reaches the bridge that the page did not send itself.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { chromiumMissing, browserPerFile, openPage, drained } from "./harness.mjs";
import { record, ACCOUNTS, ACCOUNT_A, STATUS, OWN_COMMANDS, UNCLEANED, OVERLAY_LINK, hostileFixtures } from "./fixtures.mjs";

const missing = chromiumMissing();
const held = browserPerFile(missing);
const skip = missing ?? false;

// A loopback tracker that counts every request it gets.
const tracker = { hits: [], base: "", server: null };
before(async () => {
  if (missing) return;
  tracker.server = http.createServer((req, res) => { tracker.hits.push(req.url); res.writeHead(200, { "content-type": "image/png" }); res.end(); });
  await new Promise((ok) => tracker.server.listen(0, "127.0.0.1", ok));
  tracker.base = `http://127.0.0.1:${tracker.server.address().port}`;
});
after(async () => { if (tracker.server) await new Promise((ok) => tracker.server.close(ok)); });

const FIXTURES = hostileFixtures(() => tracker.base);
async function openHtml(bodies, recordOver = {}) {
  const findings = bodies.map((_, i) => record({ message_id: String(i + 1), scanned_at_unix: 100 - i, ...recordOver }));
  const o = await openPage(held.br.browser, held.srv.url, {
    storage: { "brenviajunkwarden.lang": "de" },
    answers: { list_accounts: ACCOUNTS, get_status: STATUS, get_findings: findings, get_message_content: { body_text: "Text", body_html: "", attachments: [] } },
  });
  const { page } = o;
  await page.waitForFunction(() => window.__fake.count("list_blocklist_sources") > 0, null, { polling: 50 });
  for (const [i, html] of bodies.entries()) {
    await page.evaluate((h) => { window.__fake.answers.get_message_content = { body_text: "Text", body_html: h, attachments: [] }; }, html);
    const row = page.locator(`.finding-row[data-key="${ACCOUNT_A}:${i + 1}"]`);
    await row.locator("button", { hasText: "Inhalt" }).click();
    await row.locator(".content-view-btn[data-view=html]:not([disabled])").click();
  }
  await page.waitForFunction((n) => document.querySelectorAll("iframe.mail-content-html").length === n, bodies.length, { polling: 50 });
  return o;
}
const frames = async (page) => Promise.all((await page.$$("iframe.mail-content-html")).map((h) => h.contentFrame()));

test("hostile HTML: no request, no navigation, no foreign call, data: images show", { skip }, async () => {
  for (const [name, body] of FIXTURES) {
    tracker.hits.length = 0;
    const html = body();
    const { page, close, errors } = await openHtml([html]);
    try {
      let [frame] = await frames(page);
      await frame.waitForLoadState("load");
      await frame.waitForFunction(() => document.querySelector("img.pixel")?.complete ?? true, null, { polling: 50 });
      assert.equal(await frame.evaluate(() => document.querySelector("img.pixel")?.naturalWidth ?? 0), 1, `${name}: data: image shows`);
      const count = await frame.evaluate(() => document.querySelectorAll("body *").length);
      for (let i = 0; i < count; i++) {
        [frame] = await frames(page);
        const el = (await frame.$$("body *"))[i];
        if (!el) continue;
        await el.click({ force: true, timeout: 500 }).catch(() => {});
        await el.click({ force: true, button: "middle", timeout: 500 }).catch(() => {});
      }
      [frame] = await frames(page);
      await drained(page, frame);
      assert.equal(await frame.evaluate(() => location.href), "about:srcdoc", `${name}: frame stays`);
      assert.deepEqual(tracker.hits, [], `${name}: tracker untouched`);
      const sent = await page.evaluate(() => window.__fake.calls.map((c) => c.cmd));
      assert.deepEqual(sent.filter((c) => !OWN_COMMANDS.has(c)), [], `${name}: no foreign call`);
      const opened = await page.evaluate(() => window.__fake.opened);
      const links = await frame.evaluate(() => [...document.querySelectorAll("[data-href]")].map((a) => a.getAttribute("data-href")));
      for (const url of opened) assert.ok(links.includes(url), `${name}: only a cleaned link of the mail is opened (${url})`);
      assert.equal(await frame.evaluate((s) => document.querySelectorAll(s).length, UNCLEANED), 0, `${name}: cleaned`);
      assert.deepEqual(errors, [], `${name}: no page error`);
    } finally { await close(); }
  }
});

test("overlay mail: blank spots of the view open nothing, the link's own text still does", { skip }, async () => {
  const overlay = FIXTURES.find(([name]) => name === "overlay link")[1]();
  // Green: a counted click would open at once, unasked.
  const { page, close, errors } = await openHtml([overlay]);
  const asked = [];
  page.on("dialog", async (d) => { asked.push(d.message()); await d.accept(); });
  try {
    const [frame] = await frames(page);
    await frame.waitForLoadState("load");
    await page.locator("iframe.mail-content-html").scrollIntoViewIfNeeded();
    const moved = await frame.evaluate(() => [...document.querySelectorAll("body *")]
      .filter((el) => !["static", "relative"].includes(getComputedStyle(el).position) || getComputedStyle(el).transform !== "none")
      .map((el) => el.outerHTML.slice(0, 60)));
    assert.deepEqual(moved, [], "nothing positioned or transformed");
    const box = await page.locator("iframe.mail-content-html").boundingBox();
    // The right part of the view: no text there, only the links' see-through boxes.
    for (const fx of [0.55, 0.75, 0.95]) {
      for (const fy of [0.05, 0.5, 0.95]) await page.mouse.click(box.x + box.width * fx, box.y + box.height * fy);
    }
    await drained(page, frame);
    assert.deepEqual(await page.evaluate(() => window.__fake.opened), [], "blank spots open nothing");
    // The middle of the link's text, in page coordinates.
    const at = await frame.evaluate(() => {
      const link = [...document.querySelectorAll("[data-href]")].find((a) => a.textContent === "Anmelden");
      const range = document.createRange();
      range.selectNodeContents(link);
      const r = range.getClientRects()[0];
      return [r.left + r.width / 2, r.top + r.height / 2];
    });
    await page.mouse.click(box.x + 1 + at[0], box.y + 1 + at[1]);
    await page.waitForFunction(() => window.__fake.opened.length > 0, null, { polling: 50 });
    assert.deepEqual(await page.evaluate(() => window.__fake.opened), [OVERLAY_LINK]);
    assert.ok(asked.length > 0 && asked.every((m) => m.endsWith(`\n\n${OVERLAY_LINK}`)), "asked first, for the link's own target");
    assert.deepEqual(errors, []);
  } finally { await close(); }
});

test("links in the frame: preview, true target, no pointer for unusable ones", { skip }, async () => {
  const html = `<p><a id="ok" href="https://login.bank.example/konto" title="t" target="_top">www.meine-bank.de</a>
    <a id="mail" href="mailto:a@b.de">Post</a> <a id="js" href="javascript:alert(1)">Skript</a></p>`;
  const { page, close } = await openHtml([html], { risk_band: "Yellow" });
  try {
    const [frame] = await frames(page);
    await frame.waitForLoadState("load");
    const attrs = await frame.evaluate(() => [...document.querySelectorAll("a")].map((a) => [a.id, a.getAttribute("data-href"), a.hasAttribute("title"), a.hasAttribute("target"), getComputedStyle(a).cursor]));
    assert.deepEqual(attrs, [["ok", "https://login.bank.example/konto", false, false, "pointer"], ["mail", null, false, false, "auto"], ["js", null, false, false, "auto"]]);
    // The pointer event itself, so that no scroll of the page can move the frame away first.
    await frame.dispatchEvent("#ok", "mouseover");
    await page.waitForFunction(() => document.querySelector(".link-preview").classList.contains("warn"), null, { polling: 50 });
    assert.equal(await page.textContent(".link-preview b"), "login.bank.example");
    assert.match(await page.textContent(".link-preview-warning"), /„www\.meine-bank\.de“/);
    await page.mouse.move(5, 5);
    await page.waitForFunction(() => !document.querySelector(".link-preview").classList.contains("warn"), null, { polling: 50 });
    assert.equal(await page.textContent(".link-preview"), "Mit der Maus über einen Link fahren, um das echte Ziel zu sehen.");
    const asked = [];
    page.on("dialog", async (d) => { asked.push(d.message()); await d.dismiss(); });
    const dialog = page.waitForEvent("dialog");
    await frame.click("#ok");
    await dialog;
    assert.deepEqual(asked, ["Diese Mail ist nicht als unbedenklich (grün) eingestuft. Link wirklich im Browser öffnen?\n\nEr führt zu: login.bank.example\n\nhttps://login.bank.example/konto"]);
    assert.deepEqual(await page.evaluate(() => window.__fake.opened), [], "declined: not opened");
    assert.equal(await frame.evaluate(() => location.href), "about:srcdoc");
  } finally { await close(); }
});

test("messages: only the frame's own nonce from its own window counts", { skip }, async () => {
  const { page, close } = await openHtml([`<p><a href="https://example.org/">Link</a></p>`]);
  page.on("dialog", (d) => d.accept());
  try {
    const [frame] = await frames(page);
    await frame.waitForLoadState("load");
    const nonce = await page.getAttribute("iframe.mail-content-html", "data-nonce");
    assert.match(nonce, /^[0-9a-f]{32}$/);
    const opened = () => page.evaluate(() => window.__fake.opened.slice());
    // Posted as the mail's content would: without a nonce, with a wrong one.
    await frame.evaluate(() => parent.postMessage({ bjw: 1, type: "click", href: "https://evil.example/a", text: "" }, "*"));
    await frame.evaluate(() => parent.postMessage({ bjw: 1, nonce: "0".repeat(32), type: "click", href: "https://evil.example/b", text: "" }, "*"));
    // The right marker and nonce, but from the page's own window.
    await page.evaluate((n) => window.postMessage({ bjw: 1, nonce: n, type: "click", href: "https://evil.example/c", text: "" }, "*"), nonce);
    await drained(page, frame);
    assert.deepEqual(await opened(), []);
    // The same message from the frame itself is taken, and its target checked again.
    await frame.evaluate((n) => parent.postMessage({ bjw: 1, nonce: n, type: "click", href: "javascript:alert(1)", text: "" }, "*"), nonce);
    await frame.evaluate((n) => parent.postMessage({ bjw: 1, nonce: n, type: "click", href: "https://example.org/d", text: "" }, "*"), nonce);
    await page.waitForFunction(() => window.__fake.opened.length === 1, null, { polling: 50 });
    assert.deepEqual(await opened(), ["https://example.org/d"]);
    // A redraw (here: a changed list) drops the registry: a late message of the old frame is ignored.
    await page.evaluate(() => {
      window.__fake.answers.get_findings = window.__fake.answers.get_findings.map((r) => ({ ...r, risk_score: r.risk_score + 1 }));
      window.__fake.emit("findings-updated");
    });
    await page.waitForFunction(() => window.__fake.count("get_findings") >= 2, null, { polling: 50 });
    assert.notEqual(await page.getAttribute("iframe.mail-content-html", "data-nonce"), nonce);
  } finally { await close(); }
});

test("find in frames: own nonces, own find bars, nothing marked inside style", { skip }, async () => {
  const { page, close } = await openHtml([
    `<style>p { color: red } .rot { color: blue }</style><p class="rot">rot und Rot</p><p>grün</p>`,
    `<p>rot</p>`,
  ]);
  try {
    const nonces = await page.$$eval("iframe.mail-content-html", (fs) => fs.map((f) => f.dataset.nonce));
    assert.equal(new Set(nonces).size, 2);
    const [one, two] = await frames(page);
    await one.waitForLoadState("load");
    await two.waitForLoadState("load");
    const first = page.locator(".finding-row").nth(0);
    await first.locator(".content-find-input").fill("ROT");
    await page.waitForFunction(() => document.querySelector(".content-find-count").textContent === "1 von 2", null, { polling: 50 });
    assert.equal(await one.evaluate(() => document.querySelectorAll("mark").length), 2);
    assert.equal(await one.evaluate(() => document.querySelector("style").textContent.includes("<mark")), false);
    assert.equal(await two.evaluate(() => document.querySelectorAll("mark").length), 0, "the other frame is untouched");
    assert.equal(await page.locator(".finding-row").nth(1).locator(".content-find-count").textContent(), "");
    await first.locator(".content-find-next").click();
    await page.waitForFunction(() => document.querySelector(".content-find-count").textContent === "2 von 2", null, { polling: 50 });
    await first.locator(".content-find-next").click();
    await page.waitForFunction(() => document.querySelector(".content-find-count").textContent === "1 von 2", null, { polling: 50 });
    assert.deepEqual(await one.evaluate(() => [...document.querySelectorAll("mark")].map((m) => m.style.backgroundColor)), ["rgb(255, 150, 50)", "rgb(255, 225, 77)"]);
    await first.locator(".content-find-input").fill("blau");
    await page.waitForFunction(() => document.querySelector(".content-find-count").textContent === "Keine Treffer", null, { polling: 50 });
    assert.equal(await one.evaluate(() => document.body.innerHTML.includes("<mark")), false, "marks removed again");
  } finally { await close(); }
});

// Sizes the cleaner bounds hold however they are written: nested relative font sizes, the
// engine's own growing elements, font size adjustment, font faces, logical paddings, border
// widths and line heights. In the frame as drawn: no font above 64px, no text drawn taller
// than twice that, no padding above 120px, no border above 20px, no line above 128px, no
// element without pointer events, no font face of the mail's.
test("size bounds hold for nested, relative and logical forms; pointer events stay on", { skip }, async () => {
  const L = "https://evil.example/konto";
  const nest = (n, open, close, inner) => open.repeat(n) + inner + close.repeat(n);
  const rows = [
    ["nested em font sizes", nest(4, `<div style="font-size:4em">`, "</div>", `<a href="${L}">Konto</a>`)],
    ["nested % font sizes", nest(4, `<span style="font-size:400%">`, "</span>", "Text")],
    ["em font sizes in a style block", `<style>div{font-size:3em}.x{font-size:4em!important}@media screen{p{font-size:300%}}</style>${nest(3, "<div>", "</div>", `<div class="x"><p>Text</p></div>`)}`],
    ["rem on a large root", `<style>html{font-size:64px}</style><p style="font-size:4rem">Text</p>`],
    ["larger, nested", nest(12, `<span style="font-size:larger">`, "</span>", "Text")],
    ["nested headings and big", nest(4, "<h1>a<div>", "</div></h1>", "b") + nest(12, "<big>", "</big>", "groß") + nest(6, "<h3>c<div>", "</div></h3>", "d")],
    ["font-size-adjust", `<style>p{font-size-adjust:ex-height 4}</style><p style="font-size:60px">Text</p><div style="font-size:60px;font-size-adjust:5">Text</div>`],
    ["font faces scaled", `<style>@font-face{font-family:Huge;src:local("DejaVu Sans");size-adjust:1000%;ascent-override:3000%}`
      + `@media screen{@font-face{font-family:Huge2;src:local("DejaVu Sans");size-adjust:900%}}p{font-family:Huge}div{font-family:Huge2}</style>`
      + `<p style="font-size:60px">Text</p><div style="font-size:60px">Text</div>`],
    ["logical padding", `<a href="${L}" style="display:block;padding-inline:2000px;padding-block:900px">x</a><p style="padding-inline-start:60em;padding-block-end:40rem">y</p>`],
    ["em padding on a large font", `<p style="font-size:64px;padding:8em">x</p><p style="font-size:64px;padding-inline:10%">y</p>`],
    ["border width", `<p style="border:500px solid #fff">x</p><p style="border-style:solid;border-inline-start-width:300px;border-block-end-width:40em">y</p><p style="font-size:64px;border:1em solid #fff">z</p>`],
    ["line height", `<p style="font-size:60px;line-height:50">a</p><p style="line-height:3000px">b</p><p style="font-size:64px;line-height:2em">c</p>`
      + `<p style="font-size:60px;line-height:5000%">d</p><p style="font:60px/40 serif">e</p><style>.l{line-height:90}</style><p class="l">f</p>`],
    ["pointer-events none", `<style>.p{pointer-events:none}</style><div style="pointer-events:none"><a href="${L}">Konto</a></div><p class="p">Text</p><svg width="10" height="10" pointer-events="none"><rect width="10" height="10" style="pointer-events:none"></rect></svg>`],
  ];
  const { page, close, errors } = await openHtml(rows.map(([, html]) => html));
  try {
    const all = await frames(page);
    assert.equal(all.length, rows.length);
    const beyond = [];
    for (const [i, [name]] of rows.entries()) {
      await all[i].waitForLoadState("load");
      const drawn = await all[i].evaluate(() => {
        const px = (v) => parseFloat(v) || 0;
        const SIDES = ["Top", "Right", "Bottom", "Left"];
        const out = { font: 0, glyph: 0, padding: 0, border: 0, line: 0, pointerless: [], adjusted: [], faces: document.fonts.size };
        for (const el of [document.body, ...document.body.querySelectorAll("*")]) {
          const s = getComputedStyle(el);
          out.font = Math.max(out.font, px(s.fontSize));
          out.padding = Math.max(out.padding, ...SIDES.map((k) => px(s[`padding${k}`])));
          out.border = Math.max(out.border, ...SIDES.map((k) => px(s[`border${k}Width`])));
          if (s.lineHeight !== "normal") out.line = Math.max(out.line, px(s.lineHeight));
          if (!["auto", "visiblepainted"].includes(s.pointerEvents.toLowerCase())) out.pointerless.push(el.localName);
          if (s.fontSizeAdjust !== "none") out.adjusted.push(el.localName);
        }
        const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
          if (n.data.trim() === "" || n.parentElement.closest("style")) continue;
          const range = document.createRange();
          range.selectNodeContents(n);
          for (const r of range.getClientRects()) out.glyph = Math.max(out.glyph, r.height);
        }
        return out;
      });
      assert.ok(drawn.glyph > 0, `${name}: the text shows`);
      const over = [["font", 64], ["glyph", 128], ["padding", 120], ["border", 20], ["line", 128]]
        .filter(([k, bound]) => drawn[k] > bound).map(([k]) => `${k} ${drawn[k]}px`);
      if (drawn.pointerless.length > 0) over.push(`pointer events off: ${drawn.pointerless}`);
      if (drawn.adjusted.length > 0) over.push(`font size adjusted: ${drawn.adjusted}`);
      if (drawn.faces > 0) over.push(`${drawn.faces} font face(s)`);
      if (over.length > 0) beyond.push(`${name}: ${over.join(", ")}`);
    }
    assert.deepEqual(beyond, []);
    assert.deepEqual(errors, []);
  } finally { await close(); }
});
