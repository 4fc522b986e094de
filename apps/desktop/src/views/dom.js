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

// A block the reader sees keeps at least its present height until `releaseKeptPlaces`, so
// that shorter words or a display taken out of it move nothing below.
export function holdHeight(el) {
  if (el.hidden || el.offsetParent == null) return;
  const held = Math.max(el.getBoundingClientRect().height, parseFloat(el.style.minHeight) || 0);
  el.style.minHeight = `${held}px`;
  el.classList.add("height-held");
}

// A block whose task a late answer ended stays as the reader sees it, at its height, and
// goes at `releaseKeptPlaces`; one not seen goes at once.
export function endWhenReleased(el) {
  if (el.hidden || el.offsetParent == null) {
    el.hidden = true;
    return;
  }
  holdHeight(el);
  el.classList.add("ends-on-release");
}

// A line of text that answers rewrite, while the reader sees it, keeps its height: a longer
// text does not grow it but is cut (whole in its hover text, and shown whole on a click on
// it, the reader's own act), a shorter one leaves its lines blank. `write` fills the line.
// The first text in another language (the reader switched it) takes the height it needs.
export function writeHeldLine(el, write) {
  const lang = document.documentElement.lang;
  const seen = !el.hidden && el.offsetParent != null && el.dataset.heldLang === lang;
  el.dataset.heldLang = lang;
  if (!seen && el.classList.contains("line-held")) {
    el.classList.remove("line-held");
    el.style.height = "";
  }
  if (seen) {
    el.style.height = `${Math.max(el.getBoundingClientRect().height, parseFloat(el.style.height) || 0)}px`;
    el.classList.add("height-held", "line-held");
    if (!el.dataset.opens) {
      el.dataset.opens = "1";
      el.addEventListener("click", () => {
        if (!el.classList.contains("line-cut")) return;
        el.classList.remove("line-cut", "line-held");
        el.style.height = "";
      });
    }
  }
  write(el);
  const cut = seen && el.scrollHeight > el.clientHeight + 1;
  el.classList.toggle("line-cut", cut);
  if (cut) el.title = el.textContent;
  else el.removeAttribute("title");
}

// A status line's text and tone (`setToned`) in a held line.
export const setHeldToned = (el, text, tone = null) => writeHeldLine(el, () => setToned(el, text, tone));

export function releaseKeptPlaces(root) {
  for (const el of root.querySelectorAll(".place-kept, .ends-on-release")) {
    el.classList.remove("place-kept", "ends-on-release");
    el.hidden = true;
  }
  for (const el of root.querySelectorAll(".height-held")) {
    el.classList.remove("height-held", "line-held", "line-cut");
    el.style.minHeight = "";
    el.style.height = "";
    el.removeAttribute("title");
  }
}
