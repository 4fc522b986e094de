#include "commands/server_upkeep.h"

#include <nlohmann/json.hpp>

#include "commands/progress_forwarding.h"
#include "llm/server/lemonade_ops.h"
#include "platform/outside_http.h"
#include "stage2/engine_readiness.h"

#ifndef BJW_RELEASE_API_BASE
#error "BJW_RELEASE_API_BASE (the release listing's base address) comes from the build"
#endif

namespace bjw {
namespace {

// The largest release description read; the listing's answers are a few KiB.
constexpr std::size_t kReleaseBodyLimit = std::size_t{1} << 20;

struct BodyBuffer {
  std::string text;
  bool too_large = false;

  static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
    auto& self = *static_cast<BodyBuffer*>(self_ptr);
    const size_t n = size * count;
    if (n > kReleaseBodyLimit - self.text.size()) {
      self.too_large = true;
      return 0;
    }
    self.text.append(data, n);
    return n;
  }
};

// GET `url` whole, with the user agent and a total time-out; a status
// 400..599 fails with libcurl's text for it.
Result<std::string> get_release_body(const std::string& url, std::chrono::milliseconds timeout, const StopToken& stop) {
  CURL* e = platform::new_outside_get(url, 10, stop);
  if (e == nullptr) return fail("libcurl nicht verfügbar");
  BodyBuffer body;
  char error_text[CURL_ERROR_SIZE] = {};
  const std::string agent(kReleaseCheckUserAgent);
  curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &BodyBuffer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
  const CURLcode result = curl_easy_perform(e);
  curl_easy_cleanup(e);
  if (body.too_large) return fail("Antwort größer als 1 MiB");
  if (result == CURLE_UNSUPPORTED_PROTOCOL) return fail("nur HTTPS-Adressen sind erlaubt");
  if (result != CURLE_OK) return fail(error_text[0] != '\0' ? error_text : curl_easy_strerror(result));
  return std::move(body.text);
}

}  // namespace

std::string_view default_release_api_base() { return BJW_RELEASE_API_BASE; }

std::optional<std::string> version_from_release_tag(std::string_view tag) {
  while (tag.starts_with('v')) tag.remove_prefix(1);
  if (tag.empty()) return std::nullopt;
  return std::string(tag);
}

Result<AiToolUpdatesDto> check_ai_tool_updates(bool consent, const ReleaseListing& listing, const StopToken& stop) {
  if (!consent) return fail(std::string(kNoConsentText));
  std::string base = listing.base_url;
  while (base.ends_with('/')) base.pop_back();
  auto body = get_release_body(base + std::string(kLatestReleasePath), listing.timeout, stop);
  if (!body) return std::unexpected(body.error());
  const auto parsed = nlohmann::json::parse(*body, nullptr, false);
  if (parsed.is_discarded()) return fail("Antwort ist kein JSON");
  AiToolUpdatesDto updates;
  if (parsed.is_object()) {
    const auto tag = parsed.find("tag_name");
    if (tag != parsed.end() && tag->is_string())
      updates.lemonade_latest = version_from_release_tag(tag->get<std::string>());
  }
  return updates;
}

bool is_installable_lemonade_backend(std::string_view name) {
  return name == "cpu" || name == "vulkan" || name == "rocm" || name == "cuda";
}

Result<void> install_backend_with_progress(EventSink& events, const LemonadeClient& client, const std::string& backend,
                                           const StopToken& stop) {
  return run_with_progress<LemonadeProgress>(
      [&events, backend](ProgressReceiver rx) { forward_lemonade_install_progress(events, backend, std::move(rx)); },
      [&](ProgressSender& tx) { return install_lemonade_backend(client, backend, std::move(tx), stop); });
}

Result<void> update_lemonade_backend(AppHandle& app, const std::string& backend, const StopToken& stop) {
  if (!is_installable_lemonade_backend(backend)) return fail("Unbekanntes Lemonade-Backend: " + backend);
  const auto client = current_lemonade_base_url(app, stop);
  if (!client) return fail(kLemonadeNotRunningText);
  if (auto installed = install_backend_with_progress(app.events, *client, backend, stop); !installed) {
    return std::unexpected(installed.error());
  }
  app.state.llm.write([](LlmState& llm) {  // the engine settings stay
    llm.engine.reset();
    llm.auto_model_id.reset();
  });
  if (auto ready = ensure_stage2_engine_ready(app, stop); !ready) {
    return std::unexpected(Error(kModelLoadFailedText).with_cause(ready.error().message));
  }
  return {};
}

}  // namespace bjw
