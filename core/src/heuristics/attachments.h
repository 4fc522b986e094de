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
CheckReport check_attachments(std::span<const MailAttachment> attachments, Lang lang,
                              bool past_parser_limits = false);
// At most one finding per attachment: double extension, risky type or macro document.
std::optional<ScanFinding> classify_attachment(const MailAttachment& attachment, Lang lang);

}  // namespace bjw
