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
// learned entry; an entry no other verdict stands behind goes) and puts back
// the learned spam entries it replaced or removed that another verdict still
// stands behind (kept in the record's `verdict_replaced`).
// Either verdict fetches the whole message anew (with the account's last POP3
// listing) and asks whether its sender is authenticated, by the scan's rule; a
// failed fetch is logged and counts as not authenticated.
// Not spam: the learned spam entries of the sender address go (ASCII case
// ignored; of an unauthenticated sender only those learned unproven), and a
// record with findings of an authenticated sender confirms the sender as
// harmless by the user (learn_clean_sender: its domain, at a shared domain its
// address, with the note in the interface language beside what it means, and
// the pair as origin); an unauthenticated sender's confirms nothing.
// Spam: one learned spam entry per address (lower-cased), with the subject's
// fingerprint and the brands and proper names the subject and the bodies claim
// (learnable_brand_name); it judges the domain only where the sender was
// authenticated and the domain is not shared, else the address alone, and an
// unauthenticated sender's entry only unauthenticated mail of it.
// Answers what was learned (`learned`: "domain", "address" or "nothing"), else
// what was taken back, or none.
Result<std::optional<LearnFeedbackDto>> set_user_override(AppHandle& app, const Uuid& account_id,
                                                          const std::string& message_id, std::optional<bool> is_spam,
                                                          const StopToken& stop = {},
                                                          const FullMessageFetch& fetch = real_full_message_fetch());

}  // namespace bjw
