#include "records/command_args.h"

#include <nlohmann/json.hpp>
#include <ostream>

namespace bjw {

void PrintTo(const AccountInput& a, std::ostream* os) {
  *os << "{label=\"" << a.label << "\" protocol=" << protocol_name(a.protocol) << " host=\"" << a.host
      << "\" port=" << a.port << " username=\"" << a.username << "\" password=***}";
}

Error invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return Error(ErrorCode::invalid_args, {std::string(key), std::string(command)}).with_cause(reason);
}

namespace command_args_detail {

Result<const nlohmann::json*> lookup(const CommandArgs& args, std::string_view key, bool required) {
  const std::string command(args.command);
  const std::string name(key);
  if (args.object == nullptr) {
    return std::unexpected(invalid_args(
        command, key,
        "command " + command + " expected a value for key " + name + " but the IPC call used a bytes payload"));
  }
  const nlohmann::json* found = nullptr;
  if (args.object->is_object()) {
    auto it = args.object->find(name);
    if (it != args.object->end()) found = &*it;
  }
  if (found == nullptr && required) {
    return std::unexpected(invalid_args(command, key, "command " + command + " missing required key " + name));
  }
  if (!required && found != nullptr && found->is_null()) return nullptr;
  return found;
}

}  // namespace command_args_detail

}  // namespace bjw
