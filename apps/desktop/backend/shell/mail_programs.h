#pragma once
// The user's mail programs: the handlers of x-scheme-handler/mailto that GIO
// knows (desktop entries and mimeapps.list), listed by display name, started
// as their desktop entries say (fixed Exec arguments such as "flatpak run …"
// stay), or asked to compose a mailto link. Never through a shell.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/command_results.h"
#include "records/error.h"

namespace bjw {

// One row per display name, in GIO's order (the default first when GIO
// names one), `is_default` for the default handler's name. Never fails.
std::vector<MailClientDto> list_mail_programs();

// Starts the handler named `name` (its display name), else the default one,
// without a link. Errors: "Kein Standard-Mail-Programm fuer mailto-Links
// eingerichtet", "Kein Start-Befehl fuer Mail-Programm '{}' gefunden",
// "Mail-Programm '{}' konnte nicht gestartet werden" with the cause.
Result<void> start_mail_program(const std::optional<std::string>& name);

// Hands `link` as one argument to the handler named `name` (empty: the
// default one); when there is none or it cannot start, to the system's
// handler of mailto links. A link not starting "mailto:" (any case) is
// refused before anything starts. Error: "Mail-Programm konnte nicht
// gestartet werden" with the cause.
Result<void> open_mailto_with_program(std::string_view name, std::string_view link);

// "mailto:" at the start, ASCII letters in any case.
bool is_mailto_link(std::string_view link);

}  // namespace bjw
