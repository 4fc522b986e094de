#pragma once
// The `link_mismatch` check of the stage-2 pass: links whose visible text names
// another host or a brand than the link leads to, a foreign e-mail address in
// the plain-text body, and a link (HTML or written in the text) to an IP address. Pure and thread-safe; never fails.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "records/mail_message.h"
#include "records/findings.h"
#include "text/texts.h"

namespace bjw {

// Reads body_html, body_text, from_address and headers. `own_addresses` are the
// receiving mailbox's addresses (the scan passes the account's user name).
// Looks at the first 50 links and the first 5 addresses of the text body.
CheckReport check_link_mismatch(const MailMessage& message, std::span<const std::string> own_addresses, Lang lang);

// The host a link leads to (lower case): for "mailto:" the text after the first
// "@" up to the next one (may be empty); for "//host" the https URL; else the
// URL's host. None for a relative, unparsable or host-less href.
std::optional<std::string> link_target_host(std::string_view href);
// The host a link's visible text names: the domain of its first e-mail address,
// else the first word that reads as a URL or a domain. None for texts such as
// "Hier klicken" or "Version 2.0".
std::optional<std::string> link_shown_host(std::string_view text);

}  // namespace bjw
