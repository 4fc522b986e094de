#pragma once
// Entries of the learned spam list and of the learned clean list.
#include <cstdint>
#include <string>
#include <vector>

namespace bjw {

enum class ConfirmationSource : std::uint8_t { Ai, User };

struct LearnedSpamEntry {
  std::string from_address;         // A-Z lowered
  std::string from_domain;          // after the last '@', or the whole address
  std::string subject_fingerprint;  // compute_subject_fingerprint
  std::vector<std::string> brand_names;
  std::uint64_t marked_at_unix = 0;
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
  bool operator==(const LearnedCleanEntry&) const = default;
};

}  // namespace bjw
