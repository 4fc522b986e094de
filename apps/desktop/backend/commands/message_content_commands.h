#pragma once
// A message's content fetched anew from its server, and one attachment saved
// to a file the user chose. No cache, no change to the findings, the message
// stays unread on IMAP and on a POP3 server. Any thread; the accounts lock is
// held only to copy the account, never across the network or the file.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "records/command_results.h"
#include "records/mail_message.h"
#include "records/uuid.h"
#include "handle/app_handle.h"

namespace bjw {

// An IMAP message id is 1 to 10 decimal digits worth at most 4294967295;
// anything else fails with "Ungültige IMAP-UID: {id}" before any connection.
// Other failures: "Konto nicht gefunden", the fetch's and the parser's texts.
// The attachments are the parts the scan rated (fetch_offered_message), each
// under its index in the whole message's reading, and after a TNEF part
// (winmail.dat) the files inside it, which the scan rated too, under their
// index after the message's own parts (inner_file_index).
Result<MessageContentDto> get_message_content(AppHandle& app, const Uuid& account_id, std::string_view message_id);

// The links of an HTML-only mail's text (byte offsets, in order) in UTF-16
// code units of `text`, as the page indexes it; links out of order or past
// the text are left out.
std::vector<TextLinkDto> text_links_for_page(std::string_view text, const std::vector<TextLink>& links);

// Writes attachment `index` (counted as in get_message_content; one it does
// not offer is not found) to `path`
// through a temporary file in the same folder renamed over it (created 0600),
// so a failure leaves an existing file whole and no partial file behind.
// Failures: as above, "Anhang wurde in der Mail nicht gefunden",
// "Anhang konnte nicht gespeichert werden: {reason}".
Result<void> save_message_attachment(AppHandle& app, const Uuid& account_id, std::string_view message_id,
                                     std::uint64_t index, const std::filesystem::path& path);

}  // namespace bjw
