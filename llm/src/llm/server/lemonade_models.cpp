/*
 * Applies the selection rules to data already read from the server, keeping no state between
 * calls. Raw list entries are filtered into chat entries, over which the automatic choice runs in
 * two steps: first_suitable_lemonade_model goes first, because it yields the starting choice and
 * shortens the vector that best_suitable_lemonade_model then scans. Separately, a wanted back end
 * is checked against the system information to get the name for the load request.
 */
#include "llm/server/lemonade_models.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "llm/models/catalog.h"
#include "llm/models/suitability.h"

namespace bjw {
namespace {

bool has_label(const std::vector<std::string>& labels, std::string_view label) {
  return std::ranges::find(labels, label) != labels.end();
}

// Fractions of a MiB are cut off: 4.7 gives 4812.8 and so 4812. A missing, negative or NaN size
// gives 0, which stands for unknown.
std::uint64_t size_mb_of(const std::optional<double>& size_gb) {
  if (!size_gb) return 0;
  const double mb = *size_gb * 1024.0;
  if (std::isnan(mb) || mb <= 0) return 0;
  // The literal is 2^64. Casting a double this large to the integer type would be undefined, so
  // the test must precede the cast.
  if (mb >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(mb);
}

bool passes_filter(const RawModel& m, bool npu_available) {
  if (!has_label(m.labels, "chat")) return false;
  // A downloaded chat model passes whatever its recipe and other labels: one labelled "vision"
  // stays if downloaded and is dropped if merely suggested.
  if (m.downloaded) return true;
  if (!m.suggested) return false;
  if (!(m.recipe == "llamacpp" || (m.recipe == "flm" && npu_available))) return false;
  for (const std::string_view unfit : {"audio", "image", "vision", "reasoning", "chat-transcription"}) {
    if (has_label(m.labels, unfit)) return false;
  }
  return true;
}

}  // namespace

std::vector<LemonadeModelEntry> filter_lemonade_models(std::vector<RawModel> models, bool npu_available) {
  std::vector<LemonadeModelEntry> kept;
  for (RawModel& m : models) {
    // The filter has to run first, since the next statement moves the strings out of `m`.
    if (!passes_filter(m, npu_available)) continue;
    kept.push_back(LemonadeModelEntry{std::move(m.id), std::move(m.labels), std::move(m.recipe), size_mb_of(m.size),
                                      m.downloaded, m.suggested});
  }
  return kept;
}

std::optional<LemonadeChoice> first_suitable_lemonade_model(std::vector<LemonadeModelEntry>& entries,
                                                            const HardwareInfoDto& hardware, Lang language) {
  std::size_t i = 0;
  std::optional<LemonadeChoice> found;
  // The increment also runs after a hit, so `i` ends one past the chosen entry. If the third of
  // four is chosen, i is 3 and only the fourth remains; without a hit all entries are erased.
  for (; i < entries.size() && !found; ++i) {
    if (!entries[i].downloaded) continue;
    auto scored = score_model(entries[i].id, entries[i].size_mb, hardware, language);
    if (scored.first >= kLemonadeChoiceThreshold) found = std::move(scored);
  }
  entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(i));
  return found;
}

LemonadeChoice best_suitable_lemonade_model(std::vector<LemonadeModelEntry> entries, LemonadeChoice start,
                                            const HardwareInfoDto& hardware, Lang language) {
  LemonadeChoice best = std::move(start);
  for (LemonadeModelEntry& e : entries) {
    if (!e.downloaded) continue;
    auto scored = score_model(std::move(e.id), e.size_mb, hardware, language);
    // `start` itself is not held to the threshold. From a start of 60 and scores 58, 72, 72 the
    // second 72 wins, because an equal score replaces the earlier one.
    if (scored.first >= kLemonadeChoiceThreshold && scored.first >= best.first) best = std::move(scored);
  }
  return best;
}

std::optional<LemonadeBackendState> find_lemonade_backend(const LemonadeSystemInfo& info, std::string_view name) {
  const auto it = std::ranges::find(info.backends, name, &LemonadeBackendState::name);
  if (it == info.backends.end()) return std::nullopt;
  return *it;
}

Result<std::optional<std::string>> check_lemonade_backend(const LemonadeSystemInfo& info, std::string_view wanted) {
  const auto installed = [&](std::string_view name) {
    const auto b = find_lemonade_backend(info, name);
    return b && b->state == "installed";
  };
  // "auto" cannot fail. An AMD GPU without an installed "rocm" still leaves the CUDA test to run,
  // and an empty result makes lemonade_load_body leave the back end out.
  if (wanted == "auto") {
    if (info.amd_gpu && installed("rocm")) return std::optional<std::string>("rocm");
    if (info.nvidia_gpu && installed("cuda")) return std::optional<std::string>("cuda");
    return std::optional<std::string>();
  }
  const std::string label = lemonade_backend_label(wanted);
  const auto entry = find_lemonade_backend(info, wanted);
  if (!entry) return fail(ErrorCode::lemonade_backend_not_offered, {label});
  if (entry->state == "update_required") return fail(ErrorCode::lemonade_backend_update_required, {label});
  // A back end named outright may also be merely installable, whereas "auto" takes only installed
  // ones.
  if (entry->state == "installed" || entry->state == "installable") return std::optional<std::string>(wanted);
  // The message is appended only if there is one: state "error" with message "no driver" reads
  // "error: no driver", without a message just "error".
  const std::string detail = entry->message.empty() ? std::string() : ": " + entry->message;
  return fail(ErrorCode::lemonade_backend_unusable, {label, entry->state + detail});
}

std::vector<LemonadeBackendDto> lemonade_backend_entries(const std::vector<LemonadeBackendState>& backends) {
  std::vector<LemonadeBackendDto> rows;
  rows.reserve(backends.size());
  for (const LemonadeBackendState& b : backends) rows.push_back({b.name, lemonade_backend_label(b.name), b.state});
  return rows;
}

}  // namespace bjw
