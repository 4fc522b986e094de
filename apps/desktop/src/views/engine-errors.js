// Error texts of the model engine as the page shows them; the AI panel uses the same.
import { t } from "../i18n.js";
import { causeText, errorCode, errorText } from "./errors.js";

const BACKEND_MARKER = "lemonade_backend_update_required:";

// A refused model file says all in its own text: what the file was is left out.
const DOWNLOAD_REFUSALS = new Set(["download_not_gguf", "download_wrong_size", "download_https_only"]);

export function describeEngineError(err) {
  if (DOWNLOAD_REFUSALS.has(errorCode(err))) return errorText({ ...err, cause: "" });
  const text = errorText(err);
  const at = text.indexOf(BACKEND_MARKER);
  if (at === -1) return text;
  const backend = text.slice(at + BACKEND_MARKER.length).match(/^[^\s.]*/)[0];
  return t("backendUpdateRequiredMsg", { backend });
}

// The alert for a failed model check of one message.
export function rerunErrorMessage(err) {
  const code = errorCode(err);
  if (code === "no_model_loaded" || code === "model_engine_mismatch") return errorText(err);
  if (code === "model_load_failed") {
    const head = errorText({ ...err, cause: "" });
    return err.cause ? `${head}: ${describeEngineError(causeText(err))}` : head;
  }
  return t("rerunStage2Failed", { err: errorText(err) });
}
