#pragma once
// Deleting one message from an IMAP account's "INBOX", and what the program
// remembers of the \Deleted flags it set itself.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include "mail/connection.h"
#include "mail/delete_outcome.h"
#include "mail/imap_client.h"
#include "mail/timeouts.h"

namespace bjw {

// The messages that this program flagged \Deleted itself, each one the user's
// pick, per mailbox and UIDVALIDITY (a UID is never given twice under one
// UIDVALIDITY, so a mark can never stand for another message). A server
// without UIDPLUS can only expunge every flagged message at once: that is
// safe exactly while every flagged message is the user's pick. Kept in
// memory: after a restart a mark set before it counts as another program's,
// which leaves a delete flagged, never removes a mail the user did not pick.
// Thread-safe.
class ImapDeleteMarks {
 public:
  // The mark of `uid`, set before the program flags it.
  void add(const std::string& mailbox, std::uint32_t uid_validity, std::uint32_t uid);
  // Which of the `flagged` UIDs the program flagged itself; its marks of
  // messages no longer flagged (expunged, or the flag taken back) are dropped.
  std::set<std::uint32_t> own_of(const std::string& mailbox, std::uint32_t uid_validity,
                                 const std::set<std::uint32_t>& flagged);

 private:
  struct Box {
    std::uint32_t uid_validity = 0;
    std::set<std::uint32_t> uids;
  };
  std::mutex mu_;
  std::map<std::string, Box> boxes_;  // guarded by mu_
};

// The key of an account's INBOX among the marks: host (any letter case), port and user name.
std::string imap_mailbox_key(const MailServerConfig& config);

// Deletes the message with this UID from "INBOX", over its own connection:
// SELECT, a UID-only FETCH that the UID is there (else `gone`, nothing
// flagged; a BAD asks UID SEARCH ALL), the mark, UID STORE +FLAGS.SILENT
// (\Deleted), UID EXPUNGE; refused or unsent (no UIDPLUS), UID SEARCH DELETED
// and the plain EXPUNGE only while every flagged message carries a mark of
// this program (else `left_flagged`), then LOGOUT. Each command waits at most
// MailLimits::imap_command_whole. Errors: "Ungueltige IMAP-UID" for an id that
// is not decimal digits (nothing is sent), the connect's, "INBOX konnte nicht
// ausgewaehlt werden", "Pruefen der Mail auf dem Server fehlgeschlagen",
// "Markieren als geloescht fehlgeschlagen" (refused or unsent), "Lesen der
// STORE-Antwort fehlgeschlagen", "Lesen der UID-EXPUNGE-Antwort
// fehlgeschlagen", "Suche nach markierten Mails fehlgeschlagen", "EXPUNGE
// fehlgeschlagen" (refused or unsent), "Lesen der EXPUNGE-Antwort
// fehlgeschlagen", "IMAP-Logout fehlgeschlagen" (also after the expunge), each
// with its cause. A failed LOGOUT after `gone` is passed over. A UID of a
// finding made under another `uid_validity` than the mailbox's is refused
// (message_renumbered) before anything is flagged.
Result<MailDeleteOutcome> imap_delete_message(const MailServerConfig& config, std::string_view uid,
                                              ImapDeleteMarks& marks, std::stop_token stop = {},
                                              const MailLimits& limits = {},
                                              std::optional<std::uint32_t> uid_validity = std::nullopt);
// The same on a session the caller opened; `mailbox` is its imap_mailbox_key.
Result<MailDeleteOutcome> imap_delete_message(ImapConnection& connection, std::string_view uid,
                                              ImapDeleteMarks& marks, const std::string& mailbox,
                                              std::optional<std::uint32_t> uid_validity = std::nullopt);

}  // namespace bjw
