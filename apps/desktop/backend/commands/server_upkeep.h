#pragma once
// The local model server's upkeep: the newest release of the server project
// from its public release listing (only with the user's consent), and the
// installation of one of the server's inference back-ends with
// "lemonade-install-progress" events, after which the stage-2 engine is
// rebuilt. Blocking; thread-safe.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "handle/events.h"
#include "llm/server/lemonade_api.h"
#include "records/ai_records.h"
#include "records/error.h"
#include "runtime/stop.h"
#include "handle/app_handle.h"

namespace bjw {

inline constexpr std::string_view kReleaseCheckUserAgent = "BrenviaJunkwarden";
inline constexpr std::string_view kLatestReleasePath = "/repos/lemonade-sdk/lemonade/releases/latest";

// The public API of the code-hosting service that lists the project's
// releases (a setting of the build, BJW_RELEASE_API_BASE).
std::string_view default_release_api_base();

// Where the release check asks. A default one has no address (a request
// fails at once); real() is the program's, the public API.
struct ReleaseListing {
  std::string base_url;                       // tests: a loopback address
  std::chrono::milliseconds timeout{10'000};  // the whole request

  static ReleaseListing real() { return {std::string(default_release_api_base())}; }
};

// The command check_ai_tool_updates. Without consent it fails with
// version_query_not_allowed and sends nothing. Otherwise one GET of the latest release
// (the user agent its only own header); a status 400..599, a failed transfer,
// the time-out or a body that is no JSON fail with the client's text. Only
// `tag_name` is read.
Result<AiToolUpdatesDto> check_ai_tool_updates(bool consent, const ReleaseListing& listing, const StopToken& stop);

// The version in a release tag: every leading "v" dropped; none when nothing remains.
std::optional<std::string> version_from_release_tag(std::string_view tag);

// "cpu", "vulkan", "rocm" and "cuda", exactly; "auto" is a choice, not a back-end.
bool is_installable_lemonade_backend(std::string_view name);

// POST install on the server `client` (900 s) with the body {recipe
// "llamacpp", backend, stream true}, its progress forwarded as events named
// by the back-end; answers after the last event. Errors: "Lemonade nicht
// erreichbar" with the client's text, "Lemonade-Backend konnte nicht
// installiert werden: HTTP {} {} {}", the stream's error or break.
Result<void> install_backend_with_progress(EventSink& events, const LemonadeClient& client, const std::string& backend,
                                           const StopToken& stop);

// The command update_lemonade_backend: a name outside the four fails with
// "Unbekanntes Lemonade-Backend: {}" and sends nothing; without a running
// local server (never started here) "Lemonade ist nicht erreichbar - läuft
// der Lemonade Server?"; then the installation (its failure leaves the
// engine loaded). After it the loaded engine is dropped and made ready again
// under the current settings; a failure there answers "Modell konnte nicht
// geladen werden: {}" and leaves no engine loaded.
Result<void> update_lemonade_backend(AppHandle& app, const std::string& backend, const StopToken& stop);

}  // namespace bjw
