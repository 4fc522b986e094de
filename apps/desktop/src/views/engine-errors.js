// Error texts of the model engine as the page shows them; the AI panel uses the same.
import { t } from "../i18n.js";

const BACKEND_MARKER = "lemonade_backend_update_required:";

// The back end's refusals of a model file, by their German text.
const DOWNLOAD_REFUSALS = [
  ["Die heruntergeladene Datei ist keine GGUF-Modelldatei", "downloadNotGguf"],
  ["Die Modell-Datei hat nicht die erwartete Größe", "downloadWrongSize"],
  ["nur HTTPS-Adressen sind erlaubt", "downloadHttpsOnly"],
];

export function describeEngineError(err) {
  const text = String(err ?? "");
  const refusal = DOWNLOAD_REFUSALS.find(([german]) => text.includes(german));
  if (refusal) return t(refusal[1]);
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
