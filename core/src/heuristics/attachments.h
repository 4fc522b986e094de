#pragma once
// The `attachments` check of the header pass: rates attachment file names
// (executables, scripts, archives, disk images, HTML, macro documents, double
// extensions). Only the name counts. Pure and thread-safe; never fails.
#include <optional>
#include <span>

#include "records/mail_message.h"
#include "records/findings.h"
#include "text/texts.h"

namespace bjw {

CheckReport check_attachments(std::span<const MailAttachment> attachments, Lang lang);
// At most one finding per attachment: double extension, risky type or macro document.
std::optional<ScanFinding> classify_attachment(const MailAttachment& attachment, Lang lang);

}  // namespace bjw
