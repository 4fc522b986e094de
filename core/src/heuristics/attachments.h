#pragma once
// The `attachments` check of the header pass: rates attachment file names
// (executables, scripts, archives, disk images, HTML, macro documents, double
// extensions). Only the name counts, and whether the list is complete. Pure
// and thread-safe; never fails.
#include <optional>
#include <span>

#include "records/mail_message.h"
#include "records/findings.h"
#include "text/texts.h"

namespace bjw {

// `past_parser_limits`: the message was only partly readable (MailMessage),
// so the list may be short; that alone is a finding strong enough for orange.
// `unreadable` (with it): the finding says the mail could not be read.
CheckReport check_attachments(std::span<const MailAttachment> attachments, Lang lang,
                              bool past_parser_limits = false, bool unreadable = false);
// At most one finding per attachment: double extension, risky type or macro
// document (check_attachments adds conflicting_names_finding beside it). Every name the part carries is rated (`file_name`, then
// `other_names`); the finding of highest confidence counts, the first of equals.
std::optional<ScanFinding> classify_attachment(const MailAttachment& attachment, Lang lang);

// A part that carries more than one file name (`other_names`): which of them
// a mail program shows and saves is its own choice. MalwareAttachment 0.6
// when the names end in different file types, else ObfuscatedSpam 0.2.
std::optional<ScanFinding> conflicting_names_finding(const MailAttachment& attachment, Lang lang);

// The check on a message's own list: not run, with the reason, for a
// headers-only form that was built without the part structure
// (`parts_unknown`, a POP3 listing; `parts_too_large`, one too large to be
// fetched whole for it), else check_attachments.
CheckReport check_message_attachments(const MailMessage& message, Lang lang);

// The whole message's report in place of the header pass's: a finding of the
// header pass that the whole message does not give again is kept (the detail
// says how many), and a whole-message check that did not run leaves the
// header pass's report as it is. So a finding never turns into "nothing
// found" because the second reading saw other names.
CheckReport merge_attachment_reports(CheckReport whole, const CheckReport& header, Lang lang);

}  // namespace bjw
