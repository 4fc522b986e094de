// The back end's errors as the page shows them: an error with a code in the page's
// language from ERROR_TEXTS, filled with its values, and its cause (a server's or a
// library's own words) after ": " as it came; an error without one, or of a code this
// page does not know, as its text stands.
import { currentLang, fill } from "../i18n.js";
import { ERROR_TEXTS } from "../i18n-errors.js";

// The code of a command's error; null for a text, or an error without one.
export function errorCode(err) {
  return err && typeof err === "object" && typeof err.code === "string" ? err.code : null;
}

function codeText(code, values) {
  const lang = ERROR_TEXTS[currentLang()] ?? ERROR_TEXTS.de;
  const raw = Object.hasOwn(lang, code) ? lang[code] : ERROR_TEXTS.de[code];
  return raw === undefined ? null : fill(raw, Array.isArray(values) ? { ...values } : {});
}

export function errorText(err) {
  if (typeof err === "string") return err;
  const code = errorCode(err);
  const head = code === null ? null : codeText(code, err.values);
  if (head !== null) return err.cause ? `${head}: ${err.cause}` : head;
  if (err && typeof err.message === "string") return err.message;
  return String(err);
}
