#pragma once
// One running instance per user: flock on instance.lock in the runtime folder
// ($XDG_RUNTIME_DIR/com.quenmoor.brenviajunkwarden, 0700) and a Unix socket
// beside it. A second start sends its working folder and arguments to the
// first and ends; the first checks the sender's uid and hands the message on.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/error.h"

namespace bjw {

inline constexpr std::size_t kMaxInstanceMessage = 64 * 1024;  // NUL included
inline constexpr const char* kInstanceSocketName = "instance.sock";

struct InstanceMessage {
  std::string cwd;
  std::vector<std::string> args;  // the program path first
  bool operator==(const InstanceMessage&) const = default;
};

// "cwd|arg0|…" followed by one NUL; nothing when it would exceed the limit
// (the second start then sends only the working folder and the program).
std::string encode_instance_message(std::string_view cwd, std::span<const std::string> args);
// The inverse: exactly one NUL, at the end, within the limit; split at every
// "|" (a "|" inside an argument cannot be told apart, as on the sender's side).
std::optional<InstanceMessage> decode_instance_message(std::string_view data);

// $XDG_RUNTIME_DIR (absolute) or, without one, ~/.cache, joined with the identifier.
Result<std::filesystem::path> instance_runtime_dir();

struct SecondStartLimits {
  std::chrono::milliseconds socket_retry{2000};  // while the lock is held, keep trying this long
  std::chrono::milliseconds retry_step{50};
};

enum class InstanceRole : std::uint8_t {
  first,   // this process holds the lock and listens
  second,  // another instance runs: the message was handed over, or it did not answer in time
};

// Takes the lock in `dir` (created 0700). First: listens on the socket on a
// thread of its own and calls `on_message` there for every message from a
// process of the same user (others, oversized and malformed ones are
// dropped). Second: sends `message` to the first one, retrying while the
// lock stays held, for at most limits.socket_retry; should the other
// instance end meanwhile, this one becomes the first. Fails only when the
// folder or the lock file cannot be used at all.
Result<InstanceRole> claim_single_instance(const std::filesystem::path& dir, const std::string& message,
                                           std::function<void(InstanceMessage)> on_message,
                                           const SecondStartLimits& limits = {});

}  // namespace bjw
