#include "update/update_check.h"

#include <nlohmann/json.hpp>

#include "update/manifest.h"
#include "update/signed_updater.h"

namespace bjw {
namespace {

std::string_view language_code(Lang lang) {
  switch (lang) {
    case kEnglish: return "en";
    case kFrench: return "fr";
    case kSpanish: return "es";
    case kItalian: return "it";
    default: return "de";
  }
}

}  // namespace

UpdateService make_update_service(platform::UpdaterConfig config) {
  UpdateService service;
  service.notes_url = notes_url(config);
  service.obtain_updater = [config = std::move(config)] { return make_self_updater(config); };
  return service;
}

Result<std::optional<AvailableUpdate>> check_update_with_notes(AppState& state, UpdateService& service,
                                                                  const StopToken& stop) {
  auto updater = service.obtain_updater();
  if (!updater) return std::unexpected(updater.error());
  auto offer = (*updater)->check(stop);
  if (!offer) return std::unexpected(offer.error());
  if (!*offer) {
    state.available_update.set(std::nullopt);
    return std::nullopt;
  }
  const Lang lang = state.language.copy();
  AvailableUpdate update{(*offer)->version, (*offer)->notes};
  if (auto body = platform::https_get_body(service.notes_url, service.notes_limits, stop)) {
    if (auto notes = parse_notes_i18n(body->body); notes && notes->version == update.version) {
      if (auto it = notes->notes.find(std::string(language_code(lang))); it != notes->notes.end()) {
        update.notes = it->second;
      }
    }
  }
  state.available_update.set(update);
  return update;
}

std::string available_update_json(const std::optional<AvailableUpdate>& update) {
  if (!update) return "null";
  nlohmann::ordered_json j;
  j["version"] = update->version;
  j["notes"] = update->notes ? nlohmann::ordered_json(*update->notes) : nlohmann::ordered_json(nullptr);
  return j.dump();
}

}  // namespace bjw
