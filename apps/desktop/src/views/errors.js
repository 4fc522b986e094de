// The back end's errors as the page shows them: an error with a code in the page's
// language from ERROR_TEXTS, filled with its values, then each of its causes after ": ":
// a coded one in the page's language too, any other (a server's or a library's own
// words) as it came. An error without a code, or of a code this page does not know,
// and a record of an older version without the causes one by one, keep their text.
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

function linkText(link) {
  if (!link || typeof link !== "object") return String(link);
  const text = typeof link.code === "string" ? codeText(link.code, link.values) : null;
  return text ?? String(link.text ?? "");
}

// The error's causes alone, each coded one in the reader's language; "" without one.
export function causeText(err) {
  if (!err || typeof err !== "object" || !err.cause) return "";
  return Array.isArray(err.causes) && err.causes.length > 0 ? err.causes.map(linkText).join(": ") : String(err.cause);
}

export function errorText(err) {
  if (typeof err === "string") return err;
  const code = errorCode(err);
  const head = code === null ? null : codeText(code, err.values);
  // An error whose cause was cleared ({ ...err, cause: "" }) is shown without its links too.
  const links = err?.cause && Array.isArray(err.causes) && err.causes.length > 0 ? err.causes : null;
  if (links !== null && (head !== null || links.some((link) => errorCode(link) !== null))) {
    // Without a code, the error's own words are its text before ": " and the cause.
    const message = String(err.message ?? "");
    const own = head ?? message.slice(0, Math.max(0, message.length - String(err.cause ?? "").length - 2));
    return `${own}: ${causeText(err)}`;
  }
  if (head !== null) return err.cause ? `${head}: ${err.cause}` : head;
  if (err && typeof err.message === "string") return err.message;
  return String(err);
}
