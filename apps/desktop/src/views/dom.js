// Small element builders for the views. Text always goes in as text, never as markup.
export function h(tag, className = "", text = null) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text != null) el.textContent = String(text);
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
export function errorText(err) {
  if (typeof err === "string") return err;
  if (err && typeof err.message === "string") return err.message;
  return String(err);
}

// A form that has just opened: brought into view and its first field focused, so that
// its buttons are never below the window's edge.
export function revealForm(panel, field) {
  panel.scrollIntoView({ block: "nearest" });
  field.focus({ preventScroll: true });
}
