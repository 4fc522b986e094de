#pragma once
// The steps that the INBOX operations (imap_mailbox.h, imap_delete.h) share on
// a logged-in ImapConnection: the one SELECT, the one LOGOUT, UID SEARCH ALL,
// the FETCH items of a reply, whether UID SEARCH ALL lists a UID, the gone
// error. Each
// failure is a German context with the protocol layer's description as its
// cause.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap_client.h"
#include "records/error.h"

namespace bjw {

// How long each command of an operation may take: the connection's idle
// limit alone (the scan's reads), or also a limit on the whole command (the
// user's delete and search: MailLimits::imap_command_whole).
struct ImapWait {
  std::optional<std::chrono::milliseconds> whole;
  std::optional<Deadline> next() const {
    return whole ? std::optional<Deadline>(deadline_in(*whole)) : std::nullopt;
  }
  static ImapWait whole_command(const ImapConnection& connection) {
    return {connection.limits().imap_command_whole};
  }
};

Error with_imap_cause(ErrorCode code, const ImapError& error);

// message_gone_uid: "Mail {uid} ist auf dem Server nicht mehr vorhanden (…)".
Error imap_message_gone(std::string_view uid);

// What SELECT tells of the mailbox.
struct ImapInbox {
  std::optional<std::uint32_t> uid_next;
  std::optional<std::uint32_t> uid_validity;
};
// SELECT INBOX; "INBOX konnte nicht ausgewaehlt werden" on any failure.
Result<ImapInbox> select_inbox(ImapConnection& connection, ImapWait wait = {});
// Whether the UID `uid`, of a finding made under `uid_validity`, may name a
// mail of the mailbox as SELECT found it: only under the same UIDVALIDITY
// (either unknown: as before they were kept), else message_renumbered, and
// the caller sends nothing more for it but LOGOUT.
Result<void> same_uid_validity(const ImapInbox& box, std::optional<std::uint32_t> uid_validity, std::string_view uid);
// LOGOUT; "IMAP-Logout fehlgeschlagen" on any failure, a NO or BAD included.
Result<void> logout_inbox(ImapConnection& connection, ImapWait wait = {});
// UID SEARCH ALL; `failure_text` on a failure.
Result<std::set<std::uint32_t>> search_all_uids(ImapConnection& connection, ErrorCode failure,
                                                ImapWait wait = {});

// One FETCH response, its parts taken out of the reply.
struct FetchItem {
  std::optional<std::uint32_t> uid;
  std::optional<std::string> header;
  std::optional<ImapValue> structure;
  std::optional<std::string> whole;
  std::optional<std::uint32_t> size;  // RFC822.SIZE
  std::map<std::string, std::string> sections;  // "1.mime" -> its bytes, the section in lower case
  // A body item that could not be taken: its section name cut off (no "]"),
  // a list nested past the reader's cap where bytes belong, or bytes past the
  // message cap (`oversized` too; the reader dropped them).
  bool unreadable = false;
  bool oversized = false;
};
std::vector<FetchItem> fetch_items(ImapConnection::Reply& reply);

// Whether the mailbox holds `uid`, after a UID FETCH of it was answered BAD
// (Mailutils' answer for a UID in a gap): the list of every UID decides, so a
// BAD for another reason never reads as gone. `failure_text` on a failure.
Result<bool> uid_listed(ImapConnection& connection, std::uint32_t uid, ErrorCode failure, ImapWait wait);

}  // namespace bjw
