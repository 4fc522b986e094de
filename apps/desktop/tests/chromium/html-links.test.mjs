// Opening links from the HTML view: every click that reaches a link asks first, with the
// target and its host, whatever the band; links that paint nothing or lie over the mail's
// text open nothing unasked; names in the mail cannot break the frame script; the cleaner
// keeps no event handler, script address or remote address in an attribute.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chromiumMissing, browserPerFile, openPage } from "./harness.mjs";
import { record, ACCOUNTS, ACCOUNT_A, STATUS, CLICK_LINK, clickFixtures } from "./fixtures.mjs";

const missing = chromiumMissing();
const held = browserPerFile(missing);
const skip = missing ?? false;

const GREEN_ASK = (url) => `Diesen Link aus der HTML-Ansicht im Browser öffnen?\n\nEr führt zu: ${new URL(url).host}\n\n${url}`;
const YELLOW_ASK = (url) => `Diese Mail ist nicht als unbedenklich (grün) eingestuft. Link wirklich im Browser öffnen?\n\nEr führt zu: ${new URL(url).host}\n\n${url}`;

// The page with one record whose HTML view shows `html`; dialogs are recorded and answered
// with `o.answer` (true: yes).
async function openHtml(html, recordOver = {}) {
  const o = await openPage(held.br.browser, held.srv.url, {
    storage: { "brenviajunkwarden.lang": "de" },
    answers: {
      list_accounts: ACCOUNTS, get_status: STATUS, get_findings: [record({ message_id: "1", ...recordOver })],
      get_message_content: { body_text: "Text", body_html: html, attachments: [] },
    },
  });
  o.dialogs = [];
  o.answer = false;
  o.page.on("dialog", async (d) => { o.dialogs.push(d.message()); if (o.answer) await d.accept(); else await d.dismiss(); });
  await o.page.waitForFunction(() => window.__fake.count("list_blocklist_sources") > 0, null, { polling: 50 });
  const row = o.page.locator(`.finding-row[data-key="${ACCOUNT_A}:1"]`);
  await row.locator("button", { hasText: "Inhalt" }).click();
  await row.locator(".content-view-btn[data-view=html]:not([disabled])").click();
  const handle = await o.page.waitForSelector("iframe.mail-content-html");
  o.frame = await handle.contentFrame();
  await o.frame.waitForLoadState("load");
  await o.page.locator("iframe.mail-content-html").scrollIntoViewIfNeeded();
  return o;
}

// Every message the frame posted before now has reached the page: a find round trip
// (frame messages arrive in order) answered by its count.
async function drained(page) {
  const input = page.locator(".content-find-input");
  await input.fill("Guten Tag");
  await page.waitForFunction(() => document.querySelector(".content-find-count").textContent === "1 von 1", null, { polling: 50 });
  await input.fill("");
}

// Page coordinates of a grid over the frame and of the middle of each piece of the mail's
// own text (text outside links).
async function clickPoints(page, frame, name) {
  const box = await page.locator("iframe.mail-content-html").boundingBox();
  const points = [];
  for (let i = 0; i < 8; i++) {
    for (let j = 0; j < 6; j++) points.push([box.x + box.width * (i + 0.5) / 8, box.y + box.height * (j + 0.5) / 6]);
  }
  const texts = await frame.evaluate(() => {
    const out = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (n.data.trim() === "" || n.parentElement.closest("[data-href], style, script")) continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      for (const r of range.getClientRects()) {
        if (r.width > 0 && r.height > 0 && r.bottom > 0 && r.top < innerHeight) out.push([r.left + r.width / 2, r.top + r.height / 2]);
      }
    }
    return out;
  });
  assert.ok(texts.length > 0, `${name}: the mail's text shows`);
  for (const [x, y] of texts) points.push([box.x + 1 + x, box.y + 1 + y]);
  return points;
}

test("green mail, links that paint nothing or lie over the text: no click opens unasked", { skip }, async () => {
  for (const [name, html] of clickFixtures()) {
    const o = await openHtml(html);
    const { page, frame, close, errors } = o;
    try {
      for (const [x, y] of await clickPoints(page, frame, name)) await page.mouse.click(x, y);
      await drained(page);
      assert.deepEqual(await page.evaluate(() => window.__fake.opened), [], `${name}: declined or never asked, nothing opened`);
      for (const asked of o.dialogs) assert.equal(asked, GREEN_ASK(CLICK_LINK), `${name}: the question names the target`);
      assert.deepEqual(errors, [], `${name}: no page error`);
    } finally { await close(); }
  }
});

test("a real link asks in every band with its target; yes opens it, no does not", { skip }, async () => {
  const url = "https://login.bank.example:8443/konto?x=1";
  for (const [band, ask] of [["Green", GREEN_ASK], ["Yellow", YELLOW_ASK], ["Red", YELLOW_ASK]]) {
    const o = await openHtml(`<p>Guten Tag <a id="l" href="${url}">Anmelden</a></p>`, { risk_band: band });
    const { page, frame, close } = o;
    try {
      await frame.click("#l");
      await page.waitForFunction(() => true);
      await drained(page);
      assert.deepEqual(o.dialogs, [ask(url)], band);
      assert.deepEqual(await page.evaluate(() => window.__fake.opened), [], `${band}: declined`);
      o.answer = true;
      await frame.click("#l");
      await page.waitForFunction(() => window.__fake.opened.length === 1, null, { polling: 50 });
      assert.deepEqual(await page.evaluate(() => window.__fake.opened), [url], `${band}: accepted`);
      assert.equal(o.dialogs.length, 2);
    } finally { await close(); }
  }
  assert.match(GREEN_ASK(url), /Er führt zu: login\.bank\.example:8443\n/);
});

test("names that shadow the document's and the window's members break nothing", { skip }, async () => {
  const names = ["addEventListener", "createRange", "createTreeWalker", "createElement", "createTextNode", "body", "documentElement", "getAttribute"];
  const html = names.map((n) => `<img name="${n}" src="data:image/gif;base64,R0lGODlhAQABAAAAACw="><form name="${n}"></form><div id="${n}">${n}</div>`).join("")
    + `<p>Guten Tag <a id="l" href="https://example.org/a">Weiter</a></p>`;
  const o = await openHtml(html);
  const { page, frame, close, errors } = o;
  try {
    assert.equal(await frame.evaluate(() => typeof document.createRange), "function", "no shadowing name kept");
    await frame.dispatchEvent("#l", "mouseover");
    await page.waitForFunction(() => document.querySelector(".link-preview b")?.textContent === "example.org", null, { polling: 50 });
    await frame.click("#l");
    await drained(page);
    assert.deepEqual(o.dialogs, [GREEN_ASK("https://example.org/a")]);
    await page.locator(".content-find-input").fill("weiter");
    await page.waitForFunction(() => document.querySelector(".content-find-count").textContent === "1 von 1", null, { polling: 50 });
    assert.deepEqual(errors, []);
  } finally { await close(); }
});

test("the frame script takes its references before the mail: shadowing names added later change nothing", { skip }, async () => {
  const o = await openHtml(`<p>Guten Tag <a id="l" href="https://example.org/b">Weiter</a></p>`);
  const { page, frame, close } = o;
  try {
    // What the cleaner would never let through, put in after the frame script started.
    await frame.evaluate(() => {
      const make = document.createElement.bind(document);
      for (const n of ["addEventListener", "createRange", "createTreeWalker", "createElement", "createTextNode", "body"]) {
        const img = make("img");
        img.setAttribute("name", n);
        document.documentElement.append(img);
      }
    });
    assert.notEqual(await frame.evaluate(() => typeof document.createRange), "function", "shadowed now");
    await frame.click("#l");
    await drained(page);
    assert.deepEqual(o.dialogs, [GREEN_ASK("https://example.org/b")]);
  } finally { await close(); }
});

test("cleaning: only allowed elements and attributes; URLs only as data: images and checked link targets", { skip }, async () => {
  const T = "https://tracker.example";
  const vectors = [
    `<a href="javascript:alert(1)" onclick="x()">a</a><a href="https://ok.example/">b</a>`,
    `<img src="${T}/a.png" lowsrc="${T}/l.png" dynsrc="${T}/d.avi" srcset="${T}/s.png 2x" onerror="x()"><img src="data:image/png;base64,AAAA">`,
    `<img src="data:text/html,<script>x()</script>"><img src=" javascript:x()"><img src="//${T}/p.png">`,
    `<table background="${T}/t.png"><tr><td background="${T}/c.png">x</td></tr></table><body background="${T}/b.png">`,
    `<form action="${T}/f"><input formaction="${T}/g"></form><button formaction="${T}/h">b</button><isindex action="${T}/i">`,
    `<svg><a xlink:href="javascript:x()"><text>t</text></a><image href="${T}/i.png"></image><image xlink:href="data:image/png;base64,AAAA"></image><use href="#x"></use><feImage href="${T}/f.png"></feImage></svg>`,
    `<math><maction actiontype="statusline" xlink:href="javascript:x()">m</maction><mi href="${T}/m">n</mi></math>`,
    `<blockquote cite="${T}/q">q</blockquote><q cite="${T}/q2">q</q><ins cite="x" datetime="2020">i</ins><del cite="y">d</del>`,
    `<video poster="${T}/p.png"></video><object data="${T}/o"></object><embed src="${T}/e"><iframe srcdoc="<p>x"></iframe><frameset><frame src="${T}"></frameset>`,
    `<div style="color:red" data-x="1" aria-label="l" name="n" id="createRange" class="c" popover>p</div><button popovertarget="p">b</button><details open><summary>s</summary>d</details>`,
    `<marquee>m</marquee><dialog open>d</dialog><select><option>o</option></select><textarea>t</textarea><custom-el foo="bar">c</custom-el><x onload="y()">x</x>`,
    `<a href="https://ok.example/" ping="${T}/ping" target="_blank" rel="opener" download="x" hreflang="de" referrerpolicy="unsafe-url">l</a><area href="https://ok.example/area" shape="rect">`,
    `<img src="data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg' onload='x()'/>"><meta http-equiv="refresh" content="0;url=${T}"><link rel="stylesheet" href="${T}/s.css"><base href="${T}/">`,
  ];
  const o = await openHtml("<p>x</p>");
  const { page, close } = o;
  try {
    const bad = await page.evaluate(async (vs) => {
      const { cleanMailHtml } = await import("./views/html-frame.js");
      const found = [];
      for (const v of vs) {
        const { headStyles, body } = cleanMailHtml(v);
        const doc = new DOMParser().parseFromString(`<!doctype html><html><head>${headStyles.join("")}</head><body>${body}</body></html>`, "text/html");
        for (const el of doc.querySelectorAll("*")) {
          for (const a of el.attributes) {
            const name = a.name.toLowerCase();
            const value = a.value.trim().toLowerCase();
            const isUrl = /^(?:[a-z][a-z0-9+.-]*:|\/\/)/.test(value.replace(/[\s\u0000-\u001f]/g, ""));
            const dataImage = value.startsWith("data:image/") && ["src", "href", "xlink:href"].includes(name) && ["img", "image"].includes(el.localName);
            const checkedLink = name === "data-href" && ["a", "area"].includes(el.localName) && /^https:\/\/ok\.example\//.test(value);
            if (name.startsWith("on") || /^(?:srcset|ping|formaction|action|background|lowsrc|dynsrc|poster|cite|name|popover|popovertarget|href|xlink:href)$/.test(name)) {
              if (!dataImage) found.push(`${el.localName} ${a.name}=${a.value}`);
            } else if (isUrl && !dataImage && !checkedLink && name !== "style") found.push(`${el.localName} ${a.name}=${a.value}`);
            if (name === "id" && (a.value in document || a.value in window)) found.push(`${el.localName} id=${a.value}`);
          }
          if (["script", "iframe", "frame", "object", "embed", "form", "input", "button", "meta", "link", "base", "dialog", "marquee", "select", "textarea", "video", "math", "custom-el", "x", "isindex"].includes(el.localName)) found.push(el.localName);
        }
      }
      return found;
    }, vectors);
    assert.deepEqual(bad, []);
  } finally { await close(); }
});

test("a frame whose script does not run shows the mail with its links inert", { skip }, async () => {
  const o = await openHtml(`<p>Guten Tag <a id="l" href="https://example.org/c">Weiter</a></p>`);
  const { page, close, errors } = o;
  try {
    // The same frame document with its script refused by the policy (a nonce that no script carries).
    await page.evaluate(() => {
      const old = document.querySelector("iframe.mail-content-html");
      const copy = document.createElement("iframe");
      copy.className = "mail-content-html";
      copy.setAttribute("sandbox", "allow-scripts");
      copy.srcdoc = old.srcdoc.replace(/<script nonce="[0-9a-f]{32}">/, '<script nonce="0">');
      old.replaceWith(copy);
    });
    const frame = await (await page.waitForSelector("iframe.mail-content-html")).contentFrame();
    await frame.waitForSelector("#l");
    assert.equal(await frame.evaluate(() => document.body.textContent), "Guten Tag Weiter", "the mail is shown");
    await frame.click("#l");
    await frame.click("#l", { button: "middle" });
    assert.equal(await frame.evaluate(() => location.href), "about:srcdoc", "the frame stays");
    assert.deepEqual(o.dialogs, []);
    assert.deepEqual(await page.evaluate(() => window.__fake.opened), []);
    assert.deepEqual(errors, []);
  } finally { await close(); }
});
