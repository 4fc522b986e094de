#pragma once
// What became of the message that the user asked to delete on the server,
// over IMAP (imap_delete.h) or POP3 (pop3_mailbox.h).
#include <cstdint>

namespace bjw {

enum class MailDeleteOutcome : std::uint8_t {
  deleted,       // removed from the server
  gone,          // no longer there before the delete: nothing was flagged or removed
  left_flagged,  // IMAP without UIDPLUS: flagged \Deleted, but other mails that
                 // this program did not flag carry the flag, and the only
                 // expunge there is would remove them too
};

}  // namespace bjw
