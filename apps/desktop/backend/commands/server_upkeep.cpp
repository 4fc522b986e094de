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
constexpr std::uint64_t kReleaseBodyLimit = std::uint64_t{1} << 20;

class TextBody final : public platform::OutsideBody {
 public:
  bool begin(long, std::optional<std::uint64_t>) override { return true; }
  bool chunk(std::string_view data) override {
    text.append(data);
    return true;
  }
  std::string text;
};

// GET `url` whole, with the user agent and a total time-out; a status
// 400..599 fails with libcurl's text for it.
Result<std::string> get_release_body(const std::string& url, std::chrono::milliseconds timeout, const StopToken& stop) {
  TextBody body;
  const auto got = platform::outside_get(url,
                                         {.max_redirects = 10,
                                          .total = timeout,
                                          .max_bytes = kReleaseBodyLimit,
                                          .user_agent = std::string(kReleaseCheckUserAgent),
                                          .fail_on_error_status = true},
                                         stop, body);
  if (!got) {
    using Kind = platform::OutsideFailure::Kind;
    switch (got.error().kind) {
      case Kind::TooLarge:
        return fail(ErrorCode::reply_too_large, {"1"});
      case Kind::Setup:
        return fail(ErrorCode::libcurl_missing);
      default:  // libcurl's words where it has them
        return std::unexpected(got.error().detail.empty() || got.error().kind == Kind::HttpsOnly
                                   ? got.error().error()
                                   : Error(got.error().detail));
    }
  }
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
  if (!consent) return fail(ErrorCode::version_query_not_allowed);
  std::string base = listing.base_url;
  while (base.ends_with('/')) base.pop_back();
  auto body = get_release_body(base + std::string(kLatestReleasePath), listing.timeout, stop);
  if (!body) return std::unexpected(body.error());
  const auto parsed = nlohmann::json::parse(*body, nullptr, false);
  if (parsed.is_discarded()) return fail(ErrorCode::reply_not_json);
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
  if (!is_installable_lemonade_backend(backend)) return fail(ErrorCode::lemonade_backend_unknown, {backend});
  const auto client = current_lemonade_base_url(app, stop);
  if (!client) return fail(ErrorCode::lemonade_not_running);
  if (auto installed = install_backend_with_progress(app.events, *client, backend, stop); !installed) {
    return std::unexpected(installed.error());
  }
  app.state.llm.write([](LlmState& llm) {  // the engine settings stay
    llm.engine.reset();
    llm.auto_model_id.reset();
  });
  if (auto ready = ensure_stage2_engine_ready(app, stop); !ready) {
    return std::unexpected(model_load_error(ready.error()));
  }
  return {};
}

}  // namespace bjw
