#pragma once
// The program's own variables (LEMONADE_API_KEY, LEMONADE_HOST, LEMONADE_PORT,
// BJW_…), from its environment or its .env file. Once the start has moved
// them out of the process environment (keep_out_of_environment), no child
// process inherits them: not the web view's processes, which render hostile
// mail, nor the model server, the mail program or the browser. Thread-safe.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace bjw {

// The kept value of `name`, else the environment's (a test's setenv), else none.
std::optional<std::string> program_variable(std::string_view name);

// Moves every variable of the environment for which `own` holds into the
// kept table and removes it from the environment. Call at the start, before
// any other thread runs.
void keep_out_of_environment(const std::function<bool(std::string_view name)>& own);

}  // namespace bjw
