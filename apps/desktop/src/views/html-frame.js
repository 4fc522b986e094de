// The HTML view of a mail: the mail's HTML is cleaned in an inert document and shown in a
// sandboxed frame (scripts only with a fresh nonce, nothing fetched, opaque origin). The
// frame reports link hovers, link clicks and find counts by message; the page checks every
// message's marker, nonce and source, and checks every target again before using it.
import { safeLinkTarget } from "./links.js";
import { findSpans } from "./findings-model.js";
import { markedText, makeFinder } from "./find-marks.js";

// The cleaner is an allow-list walk of our own rather than DOMPurify: most of its work is
// this view's own rules (link targets to data-href, the layout rules below, the parse-again
// loop), which would all be hooks around a second walk; the frame's CSP and sandbox stay
// the outer wall whatever the cleaning misses.

// Kept elements, by namespace (lower-case local names). Any other element is replaced by
// its content, except those of REMOVED, which go with everything inside.
const HTML_ELEMENTS = new Set([
  "html", "head", "body", "style", "a", "abbr", "address", "area", "article", "aside", "b", "bdi", "bdo", "big",
  "blockquote", "br", "caption", "center", "cite", "code", "col", "colgroup", "dd", "del", "details", "dfn", "dialog",
  "div", "dl", "dt", "em", "figcaption", "figure", "font", "footer", "h1", "h2", "h3", "h4", "h5", "h6", "header",
  "hr", "i", "img", "ins", "kbd", "li", "main", "mark", "nav", "ol", "p", "pre", "q", "rp", "rt", "ruby", "s",
  "samp", "section", "small", "span", "strike", "strong", "sub", "summary", "sup", "table", "tbody", "td", "tfoot",
  "th", "thead", "time", "tr", "tt", "u", "ul", "var", "wbr", "nobr", "label", "fieldset", "legend", "hgroup",
  "menu", "map",
]);
const SVG_ELEMENTS = new Set([
  "svg", "g", "defs", "path", "rect", "circle", "ellipse", "line", "polyline", "polygon", "text", "tspan", "a",
  "image", "lineargradient", "radialgradient", "stop", "desc",
]);
const HTML_NS = "http://www.w3.org/1999/xhtml";
const SVG_NS = "http://www.w3.org/2000/svg";
// Removed with everything inside. Besides active content: SVG animation elements, which
// can write an href after cleaning, and templates, which the frame's parser would turn
// into live shadow roots that no cleaning step ever walked.
const REMOVED = new Set([
  "script", "iframe", "frame", "frameset", "object", "embed", "applet", "meta", "link", "base",
  "form", "noscript", "audio", "video", "source", "track",
  "template", "set", "animate", "animatemotion", "animatetransform",
  "title", "noembed", "noframes", "xmp", "plaintext", "textarea", "select", "foreignobject", "use",
]);
// Kept attributes (lower-case names); every other one goes: event handlers, name, data
// and aria attributes, and every attribute that holds an address except those below.
const KEPT_ATTRS = new Set([
  "style", "class", "id", "dir", "lang", "title", "alt", "width", "height", "align", "valign", "bgcolor", "color",
  "face", "size", "border", "cellpadding", "cellspacing", "colspan", "rowspan", "span", "nowrap", "hspace",
  "vspace", "clear", "start", "type", "reversed", "headers", "scope", "abbr", "summary", "datetime", "noshade",
  "open", "shape", "coords",
  // SVG drawing (not `overflow`, which would let a drawing spill over the view).
  "viewbox", "preserveaspectratio", "x", "y", "x1", "x2", "y1", "y2", "cx", "cy", "r", "rx", "ry", "d", "points",
  "fill", "fill-opacity", "fill-rule", "stroke", "stroke-width", "stroke-opacity", "stroke-linecap",
  "stroke-linejoin", "stroke-dasharray", "opacity", "transform", "font-size", "font-family", "font-weight",
  "text-anchor", "dx", "dy", "offset", "stop-color", "stop-opacity", "gradientunits", "gradienttransform", "xmlns",
  "xmlns:xlink",
]);
const LINKS = new Set(["a", "area"]);
// The only addresses kept in an attribute besides a link's checked target: inline images.
const isDataImage = (value) => /^data:image\//i.test(value.trim());
// An id that would shadow a member of the frame's document or window (named access), which
// the frame script or the engine itself might use.
const shadows = (value) => value in document || value in window;
// Rounds of parse and clean until the markup no longer changes when parsed again.
const MAX_CLEAN_ROUNDS = 4;

// The engine's own styles let headings and "big" grow with each one nested in another;
// here their growth stops at the bound of a mail's own font sizes (the mail's rules, after
// these, may set their sizes within the same bound).
const GROWING_ELEMENTS = "h1{font-size:min(2em,64px)}h2{font-size:min(1.5em,64px)}h3{font-size:min(1.17em,64px)}big{font-size:min(1.2em,64px)}";
export const BASE_STYLES = "html{background:#fff;color:#111;font-family:sans-serif;font-size:14px}body{margin:8px;word-break:break-word}a[data-href]{color:#0645ad;text-decoration:underline}"
  + GROWING_ELEMENTS;

export function frameCsp(nonce) {
  return `default-src 'none'; style-src 'unsafe-inline'; img-src data:; script-src 'nonce-${nonce}'; form-action 'none'; base-uri 'none'`;
}

export function newNonce() {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

// Layout a mail may not use: positioning out of the flow, offsets, stacking order,
// transforms, motion paths and negative margins would let an element (a link above all)
// lie over the whole view or over other content; grid placement and negative indents lay
// boxes over other text in the flow; filters, masks, blending and zoom change what is seen
// of a box without the box's own colours saying so; huge sizes and spacings make blank
// areas of a link, and so would a font's size adjusted beyond its font size; turned-off
// pointer events let a click on one link's text reach what lies beneath it. SVG clips what
// it draws to its box unless told otherwise (HTML shows its overflow anyway). Longhand
// names, as a declaration block lists them.
const KEPT_POSITIONS = new Set(["static", "relative"]);
const MOVING = new Set(["transform", "translate", "scale", "rotate", "z-index", "top", "right", "bottom", "left",
  "inset-block-start", "inset-block-end", "inset-inline-start", "inset-inline-end", "overflow-clip-margin",
  "grid-row-start", "grid-row-end", "grid-column-start", "grid-column-end",
  "filter", "backdrop-filter", "mix-blend-mode", "zoom", "-webkit-text-fill-color", "-webkit-text-stroke-color",
  "-webkit-text-stroke-width", "-webkit-background-clip", "background-clip", "font-size-adjust", "pointer-events"]);
const OVERFLOWS = new Set(["overflow-x", "overflow-y", "overflow-block", "overflow-inline"]);
// Largest plain value per unit of the sized properties ("" for a bare number), and in `px`
// the size each may reach. A value in a unit that is relative to another size (em, rem, %)
// grows with it, nested element by nested element, so it is kept as min(value, that size).
// Anything else (calc(), var(), viewport units, negative values) goes.
const FONT_SIZES = { px: 64, pt: 48, em: 4, rem: 4, "%": 400 };
const SPACINGS = { px: 20, pt: 15, em: 1, rem: 1 };
const PADDINGS = { px: 120, pt: 90, em: 8, rem: 8, "%": 10 };
const BORDERS = { px: 20, pt: 15, em: 1, rem: 1 };
// A bare number is a factor of the element's own font size, which is bounded above.
const LINE_HEIGHTS = { "": 2, px: 128, pt: 96, em: 2, rem: 2, "%": 200 };
const RELATIVE_UNITS = new Set(["em", "rem", "%"]);
// Keywords with a size of their own ("larger" is not among them: it grows when nested).
const SIZE_KEYWORDS = new Set(["normal", "xx-small", "x-small", "small", "medium", "large", "x-large", "xx-large",
  "xxx-large", "smaller", "thin", "thick", "inherit", "initial", "unset"]);
const PLAIN = /^(\d*\.?\d+)(px|pt|em|rem|%|)$/;
const CAPPED = /^min\(\s*(\d*\.?\d+)(em|rem|%)\s*,\s*(\d*\.?\d+)px\s*\)$/;
// The form of a sized value that may stay (itself or capped), or null when it goes.
function boundedValue(value, limits) {
  const v = value.trim().toLowerCase();
  if (SIZE_KEYWORDS.has(v) || v === "0") return value;
  const capped = CAPPED.exec(v);
  const [, number, unit] = capped ?? PLAIN.exec(v) ?? [];
  if (unit === undefined || !(unit in limits) || parseFloat(number) > limits[unit]) return null;
  if (capped && parseFloat(capped[3]) !== limits.px) return null;
  return RELATIVE_UNITS.has(unit) ? `min(${number}${unit}, ${limits.px}px)` : value;
}
const sides = (pattern) => ["top", "right", "bottom", "left", "block-start", "block-end", "inline-start", "inline-end"]
  .map((side) => pattern.replace("*", side));
const BOUNDED = new Map([["font-size", FONT_SIZES], ["letter-spacing", SPACINGS], ["word-spacing", SPACINGS],
  ["line-height", LINE_HEIGHTS], ...sides("padding-*").map((name) => [name, PADDINGS]),
  ...sides("border-*-width").map((name) => [name, BORDERS])]);

// What becomes of a declaration: null when it goes, else the value it keeps. An empty
// value is a var() in a shorthand, not yet known.
function keptValue(name, value) {
  if (name === "position") return KEPT_POSITIONS.has(value.trim().toLowerCase()) ? value : null;
  if (MOVING.has(name) || name.startsWith("offset-") || name.startsWith("mask") || name.startsWith("-webkit-mask")) return null;
  if (BOUNDED.has(name)) return boundedValue(value, BOUNDED.get(name));
  // Any minus sign: calc() and var() could hide a negative length too.
  if (name.startsWith("margin-") || name === "text-indent") return value === "" || value.includes("-") ? null : value;
  if (OVERFLOWS.has(name)) return value === "" || /visible|var\(/i.test(value) ? null : value;
  return value;
}

// Removes the moving declarations from one declaration block and caps the sized ones; true
// when it changed.
// Only the declared properties are looked at, so a block costs what it holds.
function cleanDeclarations(style) {
  const changes = [];
  for (let i = 0; i < style.length; i++) {
    const name = style.item(i);
    const value = style.getPropertyValue(name);
    const kept = keptValue(name, value);
    if (kept !== value) changes.push([name, kept, style.getPropertyPriority(name)]);
  }
  for (const [name, kept, priority] of changes) {
    if (kept === null) style.removeProperty(name);
    else style.setProperty(name, kept, priority);
  }
  return changes.length > 0;
}

// Every rule of a sheet, nested ones (media, supports, layers, nesting, keyframes) included.
// Font faces go: the frame loads no font, so one can only rename a font of this machine,
// and its descriptors (size-adjust, the ascent and line-gap overrides) scale what it draws.
function cleanRules(owner) {
  let changed = false;
  for (let i = owner.cssRules.length - 1; i >= 0; i--) {
    const rule = owner.cssRules[i];
    if (rule instanceof CSSFontFaceRule) {
      owner.deleteRule(i);
      changed = true;
      continue;
    }
    if (rule.style && cleanDeclarations(rule.style)) changed = true;
    if (rule.cssRules && cleanRules(rule)) changed = true;
  }
  return changed;
}

// A style block keeps its text unless it moves something; then it gets its cleaned rules,
// with "<" escaped so that no text can end the block early in the frame's parser. A block
// whose rules cannot be read goes.
function cleanStyleBlock(el) {
  const sheet = el.sheet;
  if (!sheet) {
    el.remove();
    return;
  }
  if (!cleanRules(sheet)) return;
  el.textContent = [...sheet.cssRules].map((r) => r.cssText).join("\n").replaceAll("<", "\\3c ");
}

// A style attribute without moving declarations stays as it is; one that cannot be read goes.
function cleanStyleAttribute(el) {
  if (!el.hasAttribute("style")) return;
  if (!el.style) el.removeAttribute("style");
  else if (cleanDeclarations(el.style) && el.style.length === 0) el.removeAttribute("style");
}

// Which element kind `el` is to the cleaner: "keep", "remove" (with its content) or
// "unwrap" (replaced by its content).
function kindOf(el) {
  const name = el.localName.toLowerCase();
  if (REMOVED.has(name)) return "remove";
  if (el.namespaceURI === HTML_NS && HTML_ELEMENTS.has(name)) return "keep";
  // A style block only as HTML: SVG's own would be read by another parser's rules.
  if (el.namespaceURI === SVG_NS) return name === "style" ? "remove" : SVG_ELEMENTS.has(name) ? "keep" : "unwrap";
  return "unwrap";
}

function keptAttribute(el, attr) {
  const name = attr.name.toLowerCase();
  // src of an image, href of an SVG image: an inline image only.
  if (name === "src") return el.localName.toLowerCase() === "img" && isDataImage(attr.value);
  if (attr.localName.toLowerCase() === "href") return el.namespaceURI === SVG_NS && el.localName === "image" && isDataImage(attr.value);
  if (name === "id") return !shadows(attr.value);
  return KEPT_ATTRS.has(name);
}

// A dialog shown as an ordinary block: the engine's own style would take an open one out of
// the flow, where it lies over the text after it.
function asBlock(el) {
  const div = el.ownerDocument.createElement("div");
  for (const attr of el.attributes) if (attr.name !== "open") div.setAttribute(attr.name, attr.value);
  div.append(...el.childNodes);
  el.replaceWith(div);
}

function cleanDocument(doc) {
  for (const el of [...doc.querySelectorAll("*")]) {
    // Inside an element removed before: nothing of it is shown.
    if (!el.isConnected) continue;
    const kind = kindOf(el);
    if (kind === "remove") {
      el.remove();
      continue;
    }
    if (el.localName.toLowerCase() === "style" && kind === "keep") cleanStyleBlock(el);
    cleanStyleAttribute(el);
    const isLink = LINKS.has(el.localName.toLowerCase());
    // A link's target: its href, else (in a later round) the data-href it was given.
    let target = null;
    for (const attr of [...el.attributes]) {
      const name = attr.name.toLowerCase();
      const isHref = attr.localName.toLowerCase() === "href";
      if (isLink && target == null && (isHref || name === "data-href")) target = safeLinkTarget(attr.value);
      if (!keptAttribute(el, attr) || (isLink && name === "title")) el.removeAttributeNode(attr);
    }
    if (target) el.setAttribute("data-href", target);
    if (kind === "unwrap") el.replaceWith(...el.childNodes);
    else if (el.localName === "dialog") asBlock(el);
  }
}

const parse = (markup) => new DOMParser().parseFromString(markup, "text/html");
const bodyDocument = (bodyMarkup) => parse(`<!doctype html><html><head></head><body>${bodyMarkup}</body></html>`);

// The last few cleanings by raw markup: a redraw builds every open frame anew.
const cleaned = new Map();
const CLEANED_KEPT = 8;

// The mail's head styles and its cleaned body markup. The body is parsed again after each
// cleaning until it is stable, so that markup which the parser rearranges cannot bring
// back anything the cleaning removed; markup that never settles gives an empty body.
export function cleanMailHtml(raw) {
  const key = String(raw ?? "");
  if (cleaned.has(key)) return cleaned.get(key);
  const result = cleanMarkup(key);
  if (cleaned.size >= CLEANED_KEPT) cleaned.delete(cleaned.keys().next().value);
  cleaned.set(key, result);
  return result;
}

function cleanMarkup(raw) {
  const doc = parse(raw);
  cleanDocument(doc);
  const headStyles = [...(doc.head?.querySelectorAll("style") ?? [])].map((s) => s.outerHTML);
  let body = doc.body ? doc.body.innerHTML : "";
  for (let round = 0; round < MAX_CLEAN_ROUNDS; round++) {
    const again = bodyDocument(body);
    cleanDocument(again);
    const next = again.body.innerHTML;
    if (next === body) return { headStyles, body };
    body = next;
  }
  return { headStyles, body: "" };
}

// Runs inside the frame, admitted by the nonce, from the document's head: before any of the
// mail's markup is parsed, so the references it takes here are the engine's own, whatever
// names the mail's elements bring in later (named access on the document and the window).
// It installs its listeners only once all of them are taken; if it fails before, no
// listener exists and the mail's links stay inert (they carry no address of their own).
// `findSpans`, `markedText` and `makeFinder` are defined beside it in the same script.
/* global makeFinder */
function frameScript(nonce) {
  const doc = document;
  const root = doc.documentElement;
  const dom = {
    createElement: doc.createElement.bind(doc),
    createTextNode: doc.createTextNode.bind(doc),
    createDocumentFragment: doc.createDocumentFragment.bind(doc),
    createTreeWalker: doc.createTreeWalker.bind(doc),
    createRange: doc.createRange.bind(doc),
  };
  const listen = (target, type, fn, capture = false) => EventTarget.prototype.addEventListener.call(target, type, fn, capture);
  const post = (msg) => parent.postMessage(Object.assign({ bjw: 1, nonce, href: "", text: "" }, msg), "*");
  const linkOf = (node) => {
    for (let n = node; n && n !== doc; n = n.parentNode) {
      if (n.nodeType === 1 && n.hasAttribute("data-href")) return n;
    }
    return null;
  };
  const report = (type, link) => post({ type, href: link.getAttribute("data-href"), text: (link.textContent || "").slice(0, 200) });
  // A click counts for a link only on what of it can be seen: its text, its images and
  // painted shapes, and boxes with a background or border of their own; never on a
  // see-through box, nor on anything faded out. A second layer only: every open asks.
  const SVG = "http://www.w3.org/2000/svg";
  const seen = (color) => {
    const c = String(color).trim();
    if (c === "none" || c === "transparent" || c === "") return false;
    // The alpha of any colour function: after a slash, or the fourth of legacy rgba().
    const slash = /\/\s*([\d.]+)(%?)\s*\)$/.exec(c);
    if (slash) return parseFloat(slash[1]) / (slash[2] ? 100 : 1) > 0.05;
    const m = /^rgba?\(([^)]*)\)$/.exec(c);
    if (!m) return true;
    const parts = m[1].split(/[\s,/]+/).filter(Boolean);
    return parts.length < 4 || parseFloat(parts[3]) > 0.05;
  };
  const svgPainted = (s) => (seen(s.fill) && parseFloat(s.fillOpacity) > 0.05)
    || (seen(s.stroke) && parseFloat(s.strokeOpacity) > 0.05 && parseFloat(s.strokeWidth) > 0);
  const boxPainted = (s) => s.backgroundImage !== "none" || seen(s.backgroundColor)
    || ["Top", "Right", "Bottom", "Left"].some((side) => parseFloat(s[`border${side}Width`]) > 0 && s[`border${side}Style`] !== "none" && seen(s[`border${side}Color`]));
  const within = (rects, x, y) => [...rects].some((r) => r.width > 0 && r.height > 0 && x >= r.left && x <= r.right && y >= r.top && y <= r.bottom);
  const MAX_PARTS = 2000;
  const onOwnBox = (link, x, y) => {
    // Faded out: the link, anything around it or anything between it and the part.
    const faded = new Map();
    const isFaded = (el) => {
      if (!el || el.nodeType !== 1) return false;
      if (!faded.has(el)) faded.set(el, parseFloat(getComputedStyle(el).opacity) < 0.1 || isFaded(el.parentElement));
      return faded.get(el);
    };
    if (isFaded(link)) return false;
    const walker = dom.createTreeWalker(link, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
    let parts = 0;
    for (let n = link; n && parts < MAX_PARTS; n = walker.nextNode(), parts++) {
      const el = n.nodeType === 3 ? n.parentElement : n;
      if (!el || isFaded(el)) continue;
      const s = getComputedStyle(el);
      if (s.visibility !== "visible") continue;
      const svg = el.namespaceURI === SVG;
      if (n.nodeType === 3) {
        if (n.data.trim() === "" || !(svg ? svgPainted(s) : seen(s.getPropertyValue("-webkit-text-fill-color") || s.color))) continue;
        const range = dom.createRange();
        range.selectNodeContents(n);
        if (within(range.getClientRects(), x, y)) return true;
      } else {
        const shown = el.localName === "img" || (svg ? el.localName === "image" || (!["svg", "g", "a", "text", "tspan"].includes(el.localName) && svgPainted(s)) : boxPainted(s));
        if (shown && within(el.getClientRects(), x, y)) return true;
      }
    }
    return false;
  };
  const paint = (m, current) => {
    m.style.background = current ? "#ff9632" : "#ffe14d";
    m.style.color = "#000";
  };
  const reveal = (m) => {
    const top = m.getBoundingClientRect().top + window.scrollY - window.innerHeight / 2;
    window.scrollTo(0, Math.max(0, top));
  };
  const finder = makeFinder(root, { doc: dom, paint, reveal, onCount: (n, cur) => post({ type: "findcount", n, cur }) });

  listen(doc, "mouseover", (e) => { const a = linkOf(e.target); if (a) report("hover", a); });
  listen(doc, "mouseout", (e) => { if (linkOf(e.target)) post({ type: "leave" }); });
  listen(root, "mouseleave", () => post({ type: "leave" }));
  // No click of any kind navigates the frame; a link click goes to the page.
  for (const type of ["click", "auxclick"]) {
    listen(window, type, (e) => {
      e.preventDefault();
      const a = type === "click" ? linkOf(e.target) : null;
      if (a && onOwnBox(a, e.clientX, e.clientY)) report("click", a);
    }, true);
  }
  listen(window, "message", (e) => {
    if (e.source !== parent) return;
    const d = e.data;
    if (!d || typeof d !== "object" || d.bjwFind !== 1 || d.nonce !== nonce) return;
    if (d.cmd === "set") finder.set(typeof d.q === "string" ? d.q : "");
    else if (d.cmd === "next") finder.step(1);
    else if (d.cmd === "prev") finder.step(-1);
  });
}

export function buildFrameDocument(raw, nonce) {
  const { headStyles, body } = cleanMailHtml(raw);
  const script = `${[findSpans, markedText, makeFinder].map(String).join("\n")}\n(${frameScript.toString()})(${JSON.stringify(nonce)});`;
  return "<!doctype html><html><head><meta charset=\"utf-8\">"
    + `<meta http-equiv="Content-Security-Policy" content="${frameCsp(nonce)}">`
    + `<style>${BASE_STYLES}</style>${headStyles.join("")}<style>a[data-href]{cursor:pointer}</style>`
    + `<script nonce="${nonce}">${script}</script></head><body>${body}</body></html>`;
}

// nonce -> { frame, preview, onMessage, count }; a frame's entry goes with its frame.
const frameHandlers = new Map();

// After a redraw of the list: the entries of frames no longer in the document go.
export function forgetDetachedFrames() {
  for (const [nonce, entry] of frameHandlers) if (!entry.frame.isConnected) frameHandlers.delete(nonce);
}

// The frame element for a mail's HTML, registered under its fresh nonce. `preview` is the
// link preview bar ({show, clear}); `open` is the page's open action for a target.
export function buildHtmlFrame(raw, preview, open) {
  const nonce = newNonce();
  const frame = document.createElement("iframe");
  frame.className = "mail-content-html";
  frame.setAttribute("sandbox", "allow-scripts");
  frame.setAttribute("referrerpolicy", "no-referrer");
  frame.dataset.nonce = nonce;
  frame.srcdoc = buildFrameDocument(raw, nonce);
  frame.addEventListener("mouseleave", () => preview.clear());
  const entry = {
    frame, preview, count: null,
    onMessage(d) {
      const href = typeof d.href === "string" ? d.href : "";
      const text = typeof d.text === "string" ? d.text : "";
      if (d.type === "hover") preview.show(href, text);
      else if (d.type === "leave") preview.clear();
      else if (d.type === "click") open(href);
      else if (d.type === "findcount" && entry.count) entry.count(Number(d.n) || 0, Number.isInteger(d.cur) ? d.cur : -1);
    },
  };
  frameHandlers.set(nonce, entry);
  return frame;
}

// The find bar's side of a frame: "set" a text, "step" +1 or -1; counts come back later.
export function makeFrameFinder(frame, onCount) {
  const nonce = frame.dataset.nonce;
  const entry = frameHandlers.get(nonce);
  if (entry) entry.count = onCount;
  const post = (msg) => {
    const win = frame.contentWindow;
    if (win) win.postMessage({ bjwFind: 1, nonce, ...msg }, "*");
  };
  return {
    set(q) { post({ cmd: "set", q: String(q) }); },
    step(dir) { post({ cmd: dir > 0 ? "next" : "prev" }); },
  };
}

// Once per page: window messages from the frames, and pointer movement over the page,
// which means the pointer is over no frame link.
export function wireFrameMessages(win = window) {
  win.addEventListener("message", (e) => {
    const d = e.data;
    if (!d || typeof d !== "object" || d.bjw !== 1 || typeof d.nonce !== "string") return;
    const entry = frameHandlers.get(d.nonce);
    if (!entry || e.source == null || e.source !== entry.frame.contentWindow) return;
    entry.onMessage(d);
  });
  win.document.addEventListener("mousemove", () => {
    for (const entry of frameHandlers.values()) entry.preview.clear();
  });
}
