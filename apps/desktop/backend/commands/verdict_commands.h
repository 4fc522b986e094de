#pragma once
// The user's verdict on a stored message, and what is learned from it.
// Blocking (a spam verdict fetches the whole message); call from a command
// task. Takes one state lock at a time, never across network or file work.
#include <optional>
#include <string>

#include "commands/full_message.h"
#include "records/command_results.h"
#include "runtime/stop.h"
#include "handle/app_handle.h"

namespace bjw {

// Sets `user_override` of the first finding of the pair (true spam, false not
// spam, none withdrawn) and saves the list; "Mail nicht gefunden" (nothing
// changed) when the list holds no such finding. A verdict withdrawn or
// changed first takes back what it taught (the origin of the pair leaves the
// learned entry; an entry no other verdict stands behind goes). Not spam: the
// learned spam entries of the sender address go (ASCII case ignored;
// learned_spam.dat rewritten when some did), and a record with findings
// confirms the sender's domain as harmless by the user (learn_clean_sender,
// with the note in the interface language beside what it means, and the pair
// as origin). Spam: one learned spam entry per address (lower-cased), with the
// subject's fingerprint and the names the subject and the bodies claim that
// are no common words (the bodies fetched anew, with the account's last POP3
// listing; a failed fetch is logged and the subject alone is used); at a
// free-mail provider the entry judges only the address and the subject, never
// the domain. Answers what was learned, else what was taken back, or none.
Result<std::optional<LearnFeedbackDto>> set_user_override(AppHandle& app, const Uuid& account_id,
                                                          const std::string& message_id, std::optional<bool> is_spam,
                                                          const StopToken& stop = {},
                                                          const FullMessageFetch& fetch = real_full_message_fetch());

}  // namespace bjw
