// Error texts of the model engine as the page shows them; the AI panel uses the same.
import { t } from "../i18n.js";

const BACKEND_MARKER = "lemonade_backend_update_required:";

export function describeEngineError(err) {
  const text = String(err ?? "");
  const at = text.indexOf(BACKEND_MARKER);
  if (at === -1) return text;
  const backend = text.slice(at + BACKEND_MARKER.length).match(/^[^\s.]*/)[0];
  return t("backendUpdateRequiredMsg", { backend });
}

// The alert for a failed model check of one message.
export function rerunErrorMessage(err) {
  const text = String(err ?? "");
  if (text === "no_model_loaded") return t("rerunStage2NoModel");
  if (text === "model_engine_mismatch") return t("rerunStage2Mismatch");
  if (text.startsWith("model_load_failed:")) {
    return t("rerunStage2LoadFailed", { err: describeEngineError(text.slice("model_load_failed:".length)) });
  }
  return t("rerunStage2Failed", { err: text });
}
