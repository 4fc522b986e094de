#pragma once
// The operations on an IMAP account's "INBOX": the new mail as headers-only
// records, the UIDs still on the server, one whole message, the user's
// search (the delete is in imap_delete.h). Each opens its own
// connection (imap_connect), ends it with LOGOUT on success and drops it on
// every error; the overloads on an ImapConnection run the same steps on a
// session the caller opened (it is logged out afterwards on success). Messages
// are only read with BODY.PEEK, so nothing here sets \Seen.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "mail/connection.h"
#include "mail/imap_client.h"
#include "mail/mail_message.h"
#include "mail/timeouts.h"

namespace bjw {

struct ImapNewMail {
  std::vector<MailMessage> messages;  // headers-only, in the server's order
  // The mailbox's UIDVALIDITY from SELECT: when it differs from the one the
  // watermark was taken under, the watermark means nothing any more.
  std::optional<std::uint32_t> uid_validity;
};

// With a watermark: every message above it (no cap), asked for as "{next}:*"
// only when UIDNEXT says there may be one and a UID-only "{next}:*" answer
// holds one; a message at or below the watermark in the answer is dropped.
// Without: the `limit` highest UIDs.
Result<ImapNewMail> imap_fetch_new_headers(const MailServerConfig& config, std::optional<std::uint32_t> last_seen_uid,
                                           std::size_t limit, std::stop_token stop = {}, const MailLimits& limits = {});
Result<ImapNewMail> imap_fetch_new_headers(ImapConnection& connection, std::optional<std::uint32_t> last_seen_uid,
                                           std::size_t limit);

// The watermark after a batch: the highest listed UID, never below the old
// watermark. Ids that are not UIDs are passed over.
std::optional<std::uint32_t> advance_watermark(std::optional<std::uint32_t> last_seen_uid,
                                               const std::vector<MailMessage>& batch);

// The UIDs in "INBOX" as decimal texts.
Result<std::set<std::string>> imap_existing_uids(const MailServerConfig& config, std::stop_token stop = {},
                                                 const MailLimits& limits = {});
Result<std::set<std::string>> imap_existing_uids(ImapConnection& connection);

// The bytes of one whole message by UID. `uid` must be 1 to 10 ASCII digits
// with a value of at most 4294967295; anything else fails with "Abruf der
// vollstaendigen Mail fehlgeschlagen" before any connection is opened. A UID
// that is not there (no item names it, or a BAD while UID SEARCH ALL does not
// list it) fails with "Mail {uid} ist auf dem Server nicht mehr vorhanden
// (evtl. bereits mit einem anderen Programm abgerufen/geloescht)", code
// message_gone_uid, and no LOGOUT. A UID of a finding made under another
// `uid_validity` than the mailbox's: message_renumbered (same_uid_validity).
Result<std::string> imap_fetch_raw_message(const MailServerConfig& config, std::string_view uid,
                                           std::stop_token stop = {}, const MailLimits& limits = {},
                                           std::optional<std::uint32_t> uid_validity = std::nullopt);
Result<std::string> imap_fetch_raw_message(ImapConnection& connection, std::string_view uid,
                                           std::optional<std::uint32_t> uid_validity = std::nullopt);

// The headers-only record of one message by UID, as the header pass of
// imap_fetch_new_headers builds and rates it (its attachments are the parts
// that pass named). Errors as imap_fetch_raw_message's.
Result<MailMessage> imap_listed_message(const MailServerConfig& config, std::string_view uid,
                                        std::stop_token stop = {}, const MailLimits& limits = {},
                                        std::optional<std::uint32_t> uid_validity = std::nullopt);
Result<MailMessage> imap_listed_message(ImapConnection& connection, std::string_view uid,
                                        std::optional<std::uint32_t> uid_validity = std::nullopt);

// The user's search on the server: the UIDs (decimal texts) of the INBOX
// messages whose subject, sender, recipients, copy recipients or body hold
// `text`, by UID SEARCH with imap_search_criteria; a failed LOGOUT drops them.
// Each command waits at most MailLimits::imap_command_whole. Errors: the
// connect's, "INBOX konnte nicht ausgewaehlt werden", "Suche auf dem
// Mailserver fehlgeschlagen", "IMAP-Logout fehlgeschlagen", each with its cause.
Result<std::set<std::string>> imap_search_messages(const MailServerConfig& config, std::string_view text,
                                                   std::stop_token stop = {}, const MailLimits& limits = {});
Result<std::set<std::string>> imap_search_messages(ImapConnection& connection, std::string_view text);
// The criteria of one search: CHARSET UTF-8 and the five fields joined by OR,
// the text as an IMAP quoted string.
std::string imap_search_criteria(std::string_view text);

// The UIDs that the untagged FETCH answers of a reply carry.
std::set<std::uint32_t> fetched_uids(ImapConnection::Reply reply);
// The UIDs (or numbers) that the untagged SEARCH answers of a reply name.
std::set<std::uint32_t> searched_uids(const ImapConnection::Reply& reply);

// The `limit` highest UIDs of the set.
std::set<std::uint32_t> newest_uids(const std::set<std::uint32_t>& uids, std::size_t limit);

}  // namespace bjw
