#include "commands/ai_guide.h"

#include <algorithm>
#include <set>

#include "llm/models/catalog.h"
#include "llm/server/lemonade_ops.h"
#include "llm/models/lmstudio.h"
#include "runtime/process.h"
#include "llm/models/suitability.h"
#include "text/unicode.h"

namespace bjw {
namespace {

struct SuggestedModel {
  const char* name;
  std::uint64_t size_mb;
};
constexpr SuggestedModel kSuggestedLemonadeModels[] = {{"Qwen3-4B-Instruct-2507-GGUF", 2560},
                                                       {"Llama-3.2-3B-Instruct-GGUF", 2150},
                                                       {"Phi-4-mini-instruct-GGUF", 2560},
                                                       {"Qwen3-30B-A3B-Instruct-2507-GGUF", 17400}};

std::string without_gguf_suffixes(std::string_view name) {
  while (name.ends_with(".gguf")) name.remove_suffix(5);
  return std::string(name);
}

}  // namespace

GuideModelDto build_guide_model_entry(std::optional<std::string> id, std::string name, std::uint64_t size_mb,
                                      bool is_catalog_model, bool available, std::optional<std::string> search_term,
                                      const HardwareInfoDto& hardware, Lang language) {
  SuitabilityAssessment a = assess_model_suitability(name, size_mb, is_catalog_model, hardware, language);
  GuideModelDto row;
  row.id = std::move(id);
  row.name = std::move(name);
  row.size_mb = size_mb;
  row.score = a.score;
  row.label = std::move(a.label);
  row.notes = std::move(a.notes);
  row.available = available;
  row.search_term = std::move(search_term);
  row.blocked_reason = not_selectable_text(size_mb, hardware, language);
  return row;
}

void sort_guide_models(std::vector<GuideModelDto>& rows) {
  std::ranges::stable_sort(rows, [](const GuideModelDto& a, const GuideModelDto& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.available && !b.available;
  });
}

LmStudioInfoDto detect_lmstudio(bool want_version, const std::filesystem::path& home, const StopToken& stop) {
  const auto exe = home / ".lmstudio" / "bin" / "lms";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(exe, ec)) return {};
  LmStudioInfoDto info{true, std::nullopt};
  if (!want_version) return info;
  auto run = run_process(ProcessCommand{.program = exe.string(), .args = {"version"}}, stop);
  if (!run || run->exit_code != 0) return info;
  const std::string text = make_valid_utf8(run->out);
  const std::string_view first_line = trim(std::string_view(text).substr(0, text.find('\n')));
  if (!first_line.empty()) info.version = std::string(first_line);
  return info;
}

Result<AiGuideDto> get_ai_guide(AppState& state, bool want_versions, const AiGuideServices& services,
                                const StopToken& stop) {
  const Lang language = state.language.copy();
  const HardwareInfoDto hardware = services.detect_hardware();
  const std::optional<std::string> configured = state.llm.read([](const LlmState& llm) { return llm.lemonade_url; });

  AiGuideDto guide;
  std::vector<GuideModelDto> lemonade;
  if (auto client = discover_lemonade(configured, stop, services.discovery)) {
    const auto info = fetch_lemonade_system_info(*client, stop);
    const bool npu = info && info->amd_npu;
    if (auto models = fetch_lemonade_models(*client, npu, stop)) {
      guide.lemonade_models_live = true;
      for (LemonadeModelEntry& e : *models) {
        lemonade.push_back(build_guide_model_entry(lemonade_model_id(e.id), e.id, e.size_mb, false, e.downloaded,
                                                   std::nullopt, hardware, language));
      }
    }
  }
  if (!guide.lemonade_models_live) {
    for (const SuggestedModel& s : kSuggestedLemonadeModels) {
      lemonade.push_back(build_guide_model_entry(std::nullopt, s.name, s.size_mb, false, false, std::nullopt,
                                                 hardware, language));
    }
  }
  sort_guide_models(lemonade);

  auto dir = models_dir(services.folders);
  if (!dir) return std::unexpected(dir.error());
  std::vector<GuideModelDto> lmstudio;
  std::vector<GuideModelDto> builtin;
  std::set<std::filesystem::path> matched;
  for (const CatalogModel& m : catalog_models()) {
    const auto in_lmstudio = find_catalog_model_in_lmstudio(m, services.folders);
    if (in_lmstudio) matched.insert(*in_lmstudio);
    const bool downloaded = catalog_model_downloaded(*dir, m);
    lmstudio.push_back(build_guide_model_entry(in_lmstudio ? std::optional<std::string>(m.id) : std::nullopt,
                                               std::string(m.display_name), m.size_mb, true, in_lmstudio.has_value(),
                                               without_gguf_suffixes(m.file_name), hardware, language));
    lmstudio.back().note = catalog_note(m);
    builtin.push_back(build_guide_model_entry(std::string(m.id), std::string(m.display_name), m.size_mb, true,
                                              in_lmstudio.has_value() || downloaded, std::nullopt, hardware,
                                              language));
    builtin.back().note = catalog_note(m);
  }
  for (const LocalModelFile& f : scan_lmstudio_models(services.folders)) {
    if (matched.contains(f.path)) continue;
    lmstudio.push_back(build_guide_model_entry(local_model_id(f.path), f.file_name, f.size_mb, false, true,
                                               std::nullopt, hardware, language));
  }
  sort_guide_models(lmstudio);
  sort_guide_models(builtin);

  const bool strong_gpu = hardware.gpu && (hardware.gpu->vendor == GpuVendor::Nvidia ||
                                           hardware.gpu->vendor == GpuVendor::Amd);
  guide.recommended_path = strong_gpu || guide.lemonade_models_live ? "lemonade" : "cpu";

  LmStudioInfoDto lm;
  if (auto home = services.folders.profile_dir()) {
    auto job = services.pool.submit([want_versions, home = *home, stop] { return detect_lmstudio(want_versions, home, stop); });
    if (job && wait_ready(*job, stop)) {
      try {
        lm = job->get();
      } catch (const std::exception&) {  // a failed detection counts as not installed
        lm = {};
      }
    }
  }
  guide.lm_studio = std::move(lm);
  guide.paths = {{"lemonade", std::move(lemonade)}, {"lmstudio", std::move(lmstudio)}, {"nvidia", builtin},
                 {"cpu", builtin}};
  return guide;
}

}  // namespace bjw
