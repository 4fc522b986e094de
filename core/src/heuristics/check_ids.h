#pragma once
// The ids of all stage-1 checks (and of the model's report), with their labels
// in the five languages and the pass in which each report is first added.
//
//   CheckReport r{.id = std::string(check_id::kReplyToMismatch),
//                 .label = std::string(check_label(check_id::kReplyToMismatch, lang))};
#include <array>
#include <span>
#include <string_view>

#include "text/texts.h"

namespace bjw {

namespace check_id {
inline constexpr std::string_view kAuthHeaders = "auth_headers";
inline constexpr std::string_view kAttachments = "attachments";
inline constexpr std::string_view kDomain = "domain";
inline constexpr std::string_view kContentSignals = "content_signals";
inline constexpr std::string_view kCodeIdentityMismatch = "code_identity_mismatch";
inline constexpr std::string_view kServerSpamFlag = "server_spam_flag";
inline constexpr std::string_view kReplyToMismatch = "reply_to_mismatch";
inline constexpr std::string_view kRatwareHeaders = "ratware_headers";
inline constexpr std::string_view kBlocklist = "blocklist";
inline constexpr std::string_view kSenderIpReputation = "sender_ip_reputation";
inline constexpr std::string_view kSelfSenderSpoof = "self_sender_spoof";
inline constexpr std::string_view kLearnedSpam = "learned_spam";
inline constexpr std::string_view kLearnedClean = "learned_clean";
inline constexpr std::string_view kSenderTrust = "sender_trust";
inline constexpr std::string_view kNewsletterProof = "newsletter_proof";
inline constexpr std::string_view kDmarcReport = "dmarc_report";
inline constexpr std::string_view kLinkMismatch = "link_mismatch";
inline constexpr std::string_view kBodySignals = "body_signals";
inline constexpr std::string_view kBodyBrandMismatch = "body_brand_mismatch";
inline constexpr std::string_view kCallbackScam = "callback_scam";
inline constexpr std::string_view kHiddenFiller = "hidden_filler";
inline constexpr std::string_view kLocalLlm = "local_llm";
}  // namespace check_id

struct CheckInfo {
  std::string_view id;
  Texts label;
  bool stage2 = false;         // first added by the stage-2 pass (else by the header pass)
  bool forces_stage2 = false;  // a finding of it sends the message to the model whenever one is ready
  // A text check that stands aside for a delivery notification; its skipped
  // report carries its label (any other id shows the id).
  bool skips_delivery_notifications = false;
  bool cleared_by_learned_clean = false;  // a learned-clean sender's findings of it are removed
};

inline constexpr std::size_t kCheckCount = 22;
extern const std::array<CheckInfo, kCheckCount> kChecks;

// The body checks: the rows of the stage-2 pass but the model's report, in
// table order, which is the order in which run_stage2_checks adds them (a
// test holds the two together).
std::span<const std::string_view> body_check_ids();

// Whether the id is that of a check whose findings force stage 2 (forces_stage2).
bool forces_stage2(std::string_view id);

// The entry of the id, or nullptr for an unknown id.
const CheckInfo* find_check(std::string_view id);
// The label of the id in the language; the id itself for an unknown id.
std::string_view check_label(std::string_view id, Lang lang);

}  // namespace bjw
