#pragma once
// The whole message of a stored finding, fetched anew from the account's
// server for the verdict and re-run commands; tests put a fake in its place.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "mail/connection.h"
#include "records/error.h"
#include "records/mail_message.h"
#include "records/settings.h"
#include "runtime/stop.h"

namespace bjw {

// (protocol, server, message id, the account's last POP3 listing, the
// finding's UIDVALIDITY) -> the parsed message or the fetch's error ("Mail ist
// auf dem Server nicht mehr vorhanden (evtl. bereits geloescht)" among its
// causes when the message is gone, message_renumbered for a UID of another
// UIDVALIDITY). The listing (`pop3_seen_uidls`) lets a mail keyed by the
// program whose UIDL has become clear be found in a large box. Blocking.
using FullMessageFetch =
    std::function<Result<MailMessage>(ProtocolDto, const MailServerConfig&, std::string_view,
                                      const std::unordered_set<std::string>&, std::optional<std::uint32_t>,
                                      const StopToken&)>;

// The mail library's fetch over its own connection, with its default limits.
const FullMessageFetch& real_full_message_fetch();

}  // namespace bjw
