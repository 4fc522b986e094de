#pragma once
// Entries of the learned spam list and of the learned clean list.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/findings.h"
#include "records/json.h"
#include "records/uuid.h"

namespace bjw {

enum class ConfirmationSource : std::uint8_t { Ai, User };
inline constexpr std::array<std::string_view, 2> kConfirmationSourceNames = {"Ai", "User"};

// The stored message whose user verdict taught an entry: a reset of that
// verdict takes back what it taught, and nothing that other verdicts or the
// model taught.
struct VerdictOrigin {
  Uuid account_id;
  std::string message_id;
  bool operator==(const VerdictOrigin&) const = default;
};
// At most this many origins per entry, the newest kept (the findings list
// holds no more messages than this).
inline constexpr std::size_t kMaxVerdictOrigins = 500;

struct LearnedSpamEntry {
  std::string from_address;         // A-Z lowered
  std::string from_domain;          // after the last '@', or the whole address
  std::string subject_fingerprint;  // compute_subject_fingerprint
  std::vector<std::string> brand_names;
  std::uint64_t marked_at_unix = 0;
  std::vector<VerdictOrigin> verdicts;  // the spam verdicts behind the entry; default []
  // Learned from a mail whose sender was not authenticated (a forgery judged,
  // not the owner): it speaks for the address in unauthenticated mail only,
  // never for the domain. Default false (entries of older versions).
  bool sender_unproven = false;
  bool operator==(const LearnedSpamEntry&) const = default;
};

struct LearnedCleanEntry {
  std::string from_domain;
  std::string reason;
  ConfirmationSource confirmed_by = ConfirmationSource::Ai;
  std::uint64_t marked_at_unix = 0;
  std::string subject;                  // default ""
  std::vector<std::string> overturned;  // ThreatCategory names; default []
  std::uint32_t confirm_count = 1;      // default 1
  std::vector<VerdictOrigin> verdicts;  // the not-spam verdicts among the confirmations; default []
  // What `reason` means, when the program wrote it (a user's verdict), so that a
  // report line shows it in the reader's language; none for the model's own words
  // and in entries of older versions, which show `reason` as stored. Default none.
  std::optional<TextRef> reason_text = std::nullopt;
  bool operator==(const LearnedCleanEntry&) const = default;
};

// JSON forms: object or array; a learned-spam entry's last two fields and a
// learned-clean entry's last five fields take their defaults when missing
// (entries of older versions have no origins, which no reset takes back).
template <>
struct JsonEnum<ConfirmationSource> {
  static constexpr auto& names = kConfirmationSourceNames;
};

template <>
struct JsonRecord<VerdictOrigin> {
  static constexpr std::string_view name = "VerdictOrigin";
  static constexpr auto fields = json_fields<VerdictOrigin>(json_field<&VerdictOrigin::account_id>("account_id"),
                                                            json_field<&VerdictOrigin::message_id>("message_id"));
};

template <>
struct JsonRecord<LearnedSpamEntry> {
  static constexpr std::string_view name = "LearnedSpamEntry";
  static constexpr auto fields = json_fields<LearnedSpamEntry>(
      json_field<&LearnedSpamEntry::from_address>("from_address"),
      json_field<&LearnedSpamEntry::from_domain>("from_domain"),
      json_field<&LearnedSpamEntry::subject_fingerprint>("subject_fingerprint"),
      json_field<&LearnedSpamEntry::brand_names>("brand_names"),
      json_field<&LearnedSpamEntry::marked_at_unix>("marked_at_unix"),
      json_field<&LearnedSpamEntry::verdicts>("verdicts", json_default),
      json_field<&LearnedSpamEntry::sender_unproven>("sender_unproven", json_default));
};

template <>
struct JsonRecord<LearnedCleanEntry> {
  static constexpr std::string_view name = "LearnedCleanEntry";
  static constexpr auto fields = json_fields<LearnedCleanEntry>(
      json_field<&LearnedCleanEntry::from_domain>("from_domain"), json_field<&LearnedCleanEntry::reason>("reason"),
      json_field<&LearnedCleanEntry::confirmed_by>("confirmed_by"),
      json_field<&LearnedCleanEntry::marked_at_unix>("marked_at_unix"),
      json_field<&LearnedCleanEntry::subject>("subject", json_default),
      json_field<&LearnedCleanEntry::overturned>("overturned", json_default),
      json_field<&LearnedCleanEntry::confirm_count>("confirm_count", json_default),
      json_field<&LearnedCleanEntry::verdicts>("verdicts", json_default),
      json_field<&LearnedCleanEntry::reason_text>("reason_text", json_default));
};

}  // namespace bjw
