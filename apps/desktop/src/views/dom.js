// Small element builders for the views. Text always goes in as text, never as markup.

// Bidi controls: each reorders what follows it, so a name from a mail could show its
// letters in another order than they are ("rechnung\u202Efdp.exe" reads "rechnungexe.pdf").
// Their class as pattern text, for the patterns that need it too.
export const BIDI_CONTROL_CLASS = "\\u061c\\u200e\\u200f\\u202a-\\u202e\\u2066-\\u2069";
const BIDI_CONTROLS = new RegExp(`[${BIDI_CONTROL_CLASS}]`, "gu");
const codeName = (c) => `⟨U+${c.codePointAt(0).toString(16).toUpperCase().padStart(4, "0")}⟩`;
// The text with each bidi control written out as its code (⟨U+202E⟩).
export const showBidiControls = (text) => String(text ?? "").replace(BIDI_CONTROLS, codeName);
export const withoutBidiControls = (text) => String(text ?? "").replace(BIDI_CONTROLS, "");

export function h(tag, className = "", text = null) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text != null) el.textContent = String(text);
  return el;
}

// A name from a mail (subject, sender, file name) as the page shows it: isolated from the
// text around it, in the direction of its own first letter, its bidi controls written out.
export function mailName(className, text) {
  const el = h("bdi", className, showBidiControls(text));
  el.dir = "auto";
  return el;
}

export function button(className, text, onClick) {
  const el = h("button", className, text);
  el.type = "button";
  if (onClick) el.addEventListener("click", onClick);
  return el;
}

// A status line's text and its tone ("ok", "error" or none).
export function setToned(el, text, tone = null) {
  el.textContent = text;
  el.classList.toggle("ok", tone === "ok");
  el.classList.toggle("error", tone === "error");
}

// The text of a failure as the bridge gives it (a text) or as a script error.
// A command's error in the page's language (errors.js).
export { errorText } from "./errors.js";

// A form that has just opened: brought into view and its first field focused, so that
// its buttons are never below the window's edge.
export function revealForm(panel, field) {
  panel.scrollIntoView({ block: "nearest" });
  field.focus({ preventScroll: true });
}

// Shows or hides a block that a late answer takes away. One the reader sees keeps its place,
// blank, until `releaseKeptPlaces` (its panel closes), so that nothing below moves under
// the pointer.
export function showOrKeepPlace(el, show) {
  if (show) {
    el.classList.remove("place-kept");
    el.hidden = false;
  } else if (!el.hidden && el.offsetParent != null) {
    el.classList.add("place-kept");
  } else {
    el.classList.remove("place-kept");
    el.hidden = true;
  }
}

// A block whose content a late answer rewrites: while the reader sees it, it does not get
// shorter (its tallest height is kept, until `releaseKeptPlaces`), so that nothing below moves
// up. Called before the block is rewritten.
export function keepHeight(el) {
  if (el.offsetParent == null) return;
  const now = el.getBoundingClientRect().height;
  if (now > (parseFloat(el.style.minHeight) || 0)) el.style.minHeight = `${now}px`;
  el.classList.add("height-kept");
}

export function releaseKeptPlaces(root) {
  for (const el of root.querySelectorAll(".place-kept")) {
    el.classList.remove("place-kept");
    el.hidden = true;
  }
  for (const el of root.querySelectorAll(".height-kept")) {
    el.classList.remove("height-kept");
    el.style.minHeight = "";
  }
}
