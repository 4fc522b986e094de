import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { freshStorage } from "./storage.mjs";
import { TRANSLATIONS, setLang } from "../../src/i18n.js";
import { compareVersions, suitabilityBadgeClass } from "../../src/views/ai-guide.js";
import { formatSizeMb, hardwareLine, wantedLemonadeBackend } from "../../src/views/ai-engine.js";
import { describeEngineError, modelLoadFailure } from "../../src/views/engine-errors.js";
import { ERROR_TEXTS } from "../../src/i18n-errors.js";

beforeEach(() => freshStorage());

test("compareVersions", () => {
  for (const [a, b, sign] of [
    ["v10.0.1", "9.2", 1], ["9.2", "v10.0.1", -1], ["1.2", "1.2.0", 0], ["1.2.0", "1.2", 0],
    ["v1.2.3", "1.2.3", 0], ["1.10", "1.9", 1], ["2.0.0-rc1", "2.0.0", 1], ["", "0", 0], ["9.1.2", "9.1.10", -1],
  ]) {
    assert.equal(Math.sign(compareVersions(a, b)), sign, `${a} vs ${b}`);
  }
});

test("suitability classes and sizes", () => {
  for (const [score, cls] of [[100, "suitability-high"], [75, "suitability-high"], [74, "suitability-good"], [55, "suitability-good"],
    [54, "suitability-medium"], [35, "suitability-medium"], [34, "suitability-low"], [0, "suitability-low"]]) {
    assert.equal(suitabilityBadgeClass(score), cls, String(score));
  }
  for (const [mb, want] of [[0, "0 MB"], [900, "900 MB"], [1023, "1023 MB"], [1024, "1.0 GB"], [2100, "2.1 GB"], [4700, "4.6 GB"]]) {
    assert.equal(formatSizeMb(mb), want, String(mb));
  }
});

test("hardware line", () => {
  for (const [hw, want] of [
    [{ total_ram_mb: 16384, gpu: null }, "16.0 GB RAM · keine GPU"],
    [{ total_ram_mb: 32563, gpu: { name: "Radeon RX 7800 XT", vram_mb: 16368, vendor: "amd" } }, "31.8 GB RAM · GPU: Radeon RX 7800 XT (16.0 GB VRAM)"],
    [{ total_ram_mb: 16384, gpu: { name: "Apple-like iGPU", vram_mb: 0, vendor: "other" } }, "16.0 GB RAM · GPU: Apple-like iGPU"],
  ]) assert.equal(hardwareLine(hw), want);
});

test("wanted backend", () => {
  const backends = [{ name: "rocm", label: "ROCm", state: "installed" }, { name: "cuda", label: "CUDA", state: "installed" }, { name: "vulkan", label: "Vulkan", state: "update_required" }];
  const info = (setting, server) => ({ lemonade_backend: setting, lemonade: { backends, amd_gpu: null, nvidia_gpu: null, ...server } });
  assert.equal(wantedLemonadeBackend(info("auto", { amd_gpu: "Radeon", nvidia_gpu: "RTX" })).name, "rocm");
  assert.equal(wantedLemonadeBackend(info("auto", { nvidia_gpu: "RTX" })).name, "cuda");
  assert.equal(wantedLemonadeBackend(info("auto", {})), null);
  assert.equal(wantedLemonadeBackend(info("vulkan", { amd_gpu: "Radeon" })).state, "update_required");
  assert.equal(wantedLemonadeBackend(info("cpu", {})), null);
});

test("engine error texts: by code, in the reader's language, a failed load said once", () => {
  const err = (code, values = [], cause = "") => ({ code, values, cause, message: `${code} (deutsch)` });
  const update = err("lemonade_backend_update_required", ["ROCm"]);
  const failed = err("model_load_failed", [], "Lemonade nicht erreichbar");
  const unknown = err("model_not_found");
  for (const lang of ["de", "en", "fr", "es", "it"]) {
    setLang(lang);
    const E = ERROR_TEXTS[lang];
    assert.equal(describeEngineError(update), E.lemonade_backend_update_required.replace("{0}", "ROCm"), lang);
    assert.equal(modelLoadFailure(update), TRANSLATIONS[lang].modelLoadFailed.replace("{err}", describeEngineError(update)));
    // The load's own error already names the failed load: no second head before it.
    assert.equal(modelLoadFailure(failed), `${E.model_load_failed}: Lemonade nicht erreichbar`, lang);
    assert.equal(modelLoadFailure(unknown), TRANSLATIONS[lang].modelLoadFailed.replace("{err}", E.model_not_found));
  }
  setLang("de");
  assert.equal(describeEngineError("Lemonade nicht erreichbar"), "Lemonade nicht erreichbar");
});
