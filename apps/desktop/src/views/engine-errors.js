// Error texts of the model engine as the page shows them; the AI panel uses the same.
import { t } from "../i18n.js";
import { errorCode, errorText } from "./errors.js";

// A refused model file says all in its own text: what the file was is left out.
const DOWNLOAD_REFUSALS = new Set(["download_not_gguf", "download_wrong_size", "download_https_only"]);

export function describeEngineError(err) {
  if (DOWNLOAD_REFUSALS.has(errorCode(err))) return errorText({ ...err, cause: "" });
  return errorText(err);
}

// The outcome of a model selection that failed: a failed load says so itself,
// any other refusal gets the line's own head once.
export function modelLoadFailure(err) {
  if (errorCode(err) === "model_load_failed") return describeEngineError(err);
  return t("modelLoadFailed", { err: describeEngineError(err) });
}

// The alert for a failed model check of one message.
export function rerunErrorMessage(err) {
  const code = errorCode(err);
  if (["no_model_loaded", "model_engine_mismatch", "model_load_failed", "lemonade_backend_update_required"].includes(code))
    return errorText(err);
  return t("rerunStage2Failed", { err: errorText(err) });
}
