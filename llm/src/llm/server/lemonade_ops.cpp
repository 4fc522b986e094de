/*
 * Carries out the server's HTTP operations: a request is built, transport and status are checked,
 * and the body is turned into a record by a reader that works on plain text alone. Model list and
 * system information are fetched through get_body, POST requests go through post, and pull and
 * install hand their open response on to the progress stream reader. The health and system
 * information readers replace missing or mistyped members with defaults; the model list is decoded
 * strictly, and a chat answer without text is an error.
 */
#include "llm/server/lemonade_ops.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

namespace bjw {
namespace {

using Json = nlohmann::json;

// The body as a JSON tree; the parser's own description when it is none.
Result<Json> parse_body(std::string_view body) {
  try {
    return Json::parse(body);
  } catch (const Json::exception& e) {
    return std::unexpected(Error(ErrorCode::reply_not_json).with_cause(e.what()));
  }
}

// With the replace handler, invalid UTF-8 in a prompt or model name becomes U+FFFD; the default
// handler would throw.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Gives null for anything but an object, so lookups can be chained without checking types in
// between. The pointer leads into the caller's tree and is valid only as long as that tree.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A member of another type, null included, is treated like a missing one.
std::optional<std::string> string_member(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// The whole body; a transfer that breaks off counts as no answer.
Result<std::string> whole_body(LemonadeResponse& response) {
  auto body = response.read_all();
  if (!body) return std::unexpected(Error(ErrorCode::lemonade_unreachable).with_cause(body.error().message));
  return body;
}

// GET `path` and its body; a status 400..599 fails with the transport's text.
Result<std::string> get_body(const LemonadeClient& client, std::string_view path, std::chrono::milliseconds timeout,
                             const StopToken& stop) {
  auto response = lemonade_request(client, "GET", path, timeout).send(stop);
  if (!response) return std::unexpected(response.error());
  if (response->status() >= 400 && response->status() <= 599) return std::unexpected(lemonade_status_failure(response->status()));
  return whole_body(*response);
}

// The first available device's name in `devices` -> `key`; none when that device has no name.
std::optional<std::string> first_available(const Json& devices, const char* key) {
  const Json* list = member(devices, key);
  if (list == nullptr || !list->is_array()) return std::nullopt;
  for (const Json& device : *list) {
    const Json* available = member(device, "available");
    if (available != nullptr && available->is_boolean() && available->get<bool>()) return string_member(device, "name");
  }
  return std::nullopt;
}

// `context` is the error code under which a bad status is reported. The body is still unread on
// return, so the caller decides whether to read it whole, stream it or drop it.
Result<LemonadeResponse> post(const LemonadeClient& client, std::string_view path, std::string body,
                              std::chrono::milliseconds timeout, ErrorCode context, const StopToken& stop) {
  auto response = lemonade_request(client, "POST", path, timeout).json_body(std::move(body)).send(stop);
  if (!response) return std::unexpected(response.error());
  if (auto ok = lemonade_http_error(*response, context); !ok) return std::unexpected(ok.error());
  return response;
}

Result<void> streamed(const LemonadeClient& client, std::string_view path, std::string body,
                      std::chrono::milliseconds timeout, ErrorCode context, ProgressSender& progress,
                      const StopToken& stop) {
  auto response = post(client, path, std::move(body), timeout, context, stop);
  if (!response) return std::unexpected(response.error());
  return read_lemonade_progress_stream(*response, progress, stop);
}

// Of the model list's answer only `data`; every other member is skipped.
struct ModelListAnswer {
  // Optional so that a null `data` can be told from an empty list; read_lemonade_models turns the
  // null into an error.
  std::optional<std::vector<RawModel>> data;
};

}  // namespace

// Placed outside the unnamed namespace because a specialisation must be declared in a namespace
// enclosing its primary template, and ahead of the from_json call that uses it.
template <>
struct JsonRecord<ModelListAnswer> {
  static constexpr std::string_view name = "ModelListAnswer";
  static constexpr auto fields = json_fields<ModelListAnswer>(json_field<&ModelListAnswer::data>("data"));
  static constexpr bool object_only = true;
};

Result<LemonadeHealth> read_lemonade_health(std::string_view body) {
  auto parsed = parse_body(body);
  if (!parsed) return std::unexpected(Error(ErrorCode::lemonade_health_unreadable).with_cause(parsed.error().message));
  const Json& v = *parsed;
  // Any valid JSON yields a health record: even "[]" gives version "?" and no loaded model.
  LemonadeHealth health{string_member(v, "version").value_or("?"), std::nullopt};
  // A string here wins, even an empty one, and the list is then not consulted. If it is missing or
  // null, `all_models_loaded` decides.
  if (auto loaded = string_member(v, "model_loaded")) {
    health.model_loaded = std::move(loaded);
  } else if (const Json* all = member(v, "all_models_loaded"); all != nullptr && all->is_array()) {
    for (const Json& e : *all) {
      if (e.is_string()) {
        health.model_loaded = e.get<std::string>();
        break;
      }
      const Json* type = member(e, "type");
      auto name = string_member(e, "model_name");
      // An entry without a type, or with one that is not a string, counts as a language model.
      // From {"model_name":"A","type":"embedding"} followed by {"model_name":"B"} the result is B.
      if (name && (type == nullptr || !type->is_string() || type->get<std::string>() == "llm")) {
        health.model_loaded = std::move(name);
        break;
      }
    }
  }
  return health;
}

Result<std::vector<RawModel>> read_lemonade_models(std::string_view body) {
  // Parsed once only to tell the errors apart: text that is not JSON fails as reply_not_json, JSON
  // of the wrong shape as lemonade_models_unreadable. The tree is dropped and from_json reads the
  // body again.
  if (auto parsed = parse_body(body); !parsed) return std::unexpected(parsed.error());
  const auto unreadable = [](std::string_view cause) {
    return std::unexpected(Error(ErrorCode::lemonade_models_unreadable).with_cause(cause));
  };
  auto answer = from_json<ModelListAnswer>(body);
  if (!answer) return unreadable(answer.error().message);
  if (!answer->data) return unreadable("invalid type: null, expected a sequence");
  return std::move(*answer->data);
}

Result<LemonadeSystemInfo> read_lemonade_system_info(std::string_view body) {
  auto parsed = parse_body(body);
  if (!parsed) return std::unexpected(parsed.error());
  const Json& v = *parsed;
  LemonadeSystemInfo info;
  const Json* recipes = member(v, "recipes");
  // Each level may be absent; the null is handed down, and the list of back ends then stays empty
  // without an error.
  const Json* llamacpp = recipes != nullptr ? member(*recipes, "llamacpp") : nullptr;
  const Json* backends = llamacpp != nullptr ? member(*llamacpp, "backends") : nullptr;
  if (backends != nullptr && backends->is_object()) {
    // An entry that is not an object is still listed, with the state "unknown" and no message.
    for (const auto& [name, entry] : backends->items()) {
      info.backends.push_back(
          {name, string_member(entry, "state").value_or("unknown"), string_member(entry, "message").value_or("")});
    }
    std::ranges::sort(info.backends, {}, &LemonadeBackendState::name);
  }
  if (const Json* devices = member(v, "devices")) {
    info.amd_gpu = first_available(*devices, "amd_gpu");
    info.nvidia_gpu = first_available(*devices, "nvidia_gpu");
    // Unlike the two GPU members, this one is read as a single object; a list here leaves amd_npu
    // false.
    const Json* npu = member(*devices, "amd_npu");
    const Json* available = npu != nullptr ? member(*npu, "available") : nullptr;
    info.amd_npu = available != nullptr && available->is_boolean() && available->get<bool>();
  }
  return info;
}

Result<std::string> read_lemonade_chat_answer(std::string_view body) {
  auto parsed = parse_body(body);
  if (!parsed) return std::unexpected(Error(ErrorCode::lemonade_reply_unreadable).with_cause(parsed.error().message));
  const Json* choices = member(*parsed, "choices");
  // Only the first choice is looked at; the emptiness test must come before front(), which is
  // undefined on an empty array.
  if (choices != nullptr && choices->is_array() && !choices->empty()) {
    const Json* message = member(choices->front(), "message");
    if (message != nullptr) {
      // A null or missing `content` falls through to lemonade_reply_no_text, whereas an empty
      // string counts as content and is returned from here.
      if (auto content = string_member(*message, "content")) return strip_think_blocks(*content);
    }
  }
  return fail(ErrorCode::lemonade_reply_no_text);
}

// The JSON type sorts its keys, so model "m" with back end "vulkan" gives
// {"ctx_size":8192,"llamacpp_backend":"vulkan","model_name":"m","save_options":false}. A given
// back end is sent as it stands, so "auto" has to pass through check_lemonade_backend first.
std::string lemonade_load_body(const std::string& model, const std::optional<std::string>& backend) {
  Json body = {{"model_name", model}, {"ctx_size", 8192}, {"save_options", false}};
  if (backend) body["llamacpp_backend"] = *backend;
  return dump(body);
}

// `stream` must stay false, since read_lemonade_chat_answer parses the reply as one JSON document.
// Thinking is switched off in the request, and the reader still strips think blocks in case a
// model writes them anyway.
std::string lemonade_chat_body(const std::string& model, std::string_view system_prompt, std::string_view user_prompt) {
  const Json body = {
      {"model", model},
      {"messages", Json::array({{{"role", "system"}, {"content", std::string(system_prompt)}},
                                {{"role", "user"}, {"content", std::string(user_prompt)}}})},
      {"temperature", 0.0},
      {"max_tokens", 400},
      {"stream", false},
      {"chat_template_kwargs", {{"enable_thinking", false}}}};
  return dump(body);
}

// The caller sets the timeout because discovery asks with a short and then a long one, while
// check_lemonade_health uses a fixed one.
Result<LemonadeHealth> lemonade_health(const LemonadeClient& client, std::chrono::milliseconds timeout,
                                       const StopToken& stop) {
  auto response = lemonade_request(client, "GET", "health", timeout).send(stop);
  if (!response) return std::unexpected(response.error());
  if (response->status() >= 400 && response->status() <= 599) {
    // The status text becomes the cause of a health error of its own, which is why this request
    // does not go through get_body.
    return std::unexpected(
        Error(ErrorCode::lemonade_health_failed).with_cause(lemonade_status_failure(response->status()).message));
  }
  auto body = whole_body(*response);
  if (!body) return std::unexpected(body.error());
  return read_lemonade_health(*body);
}

Result<LemonadeHealth> check_lemonade_health(const LemonadeClient& client, const StopToken& stop) {
  return lemonade_health(client, kHealthTimeout, stop);
}

Result<std::vector<LemonadeModelEntry>> fetch_lemonade_models(const LemonadeClient& client, bool npu_available,
                                                              const StopToken& stop) {
  // Asks for the full list because filter_lemonade_models also keeps suggested models that are not
  // downloaded yet.
  auto body = get_body(client, "models?show_all=true", kModelListTimeout, stop);
  if (!body) return std::unexpected(body.error());
  auto raw = read_lemonade_models(*body);
  if (!raw) return std::unexpected(raw.error());
  return filter_lemonade_models(std::move(*raw), npu_available);
}

Result<LemonadeSystemInfo> fetch_lemonade_system_info(const LemonadeClient& client, const StopToken& stop) {
  auto body = get_body(client, "system-info", kSystemInfoTimeout, stop);
  if (!body) return std::unexpected(body.error());
  return read_lemonade_system_info(*body);
}

Result<void> load_lemonade_model(const LemonadeClient& client, const std::string& model,
                                 const std::optional<std::string>& backend, const StopToken& stop) {
  // Success rests on the status alone: whatever the server writes in an accepted reply is not
  // looked at.
  auto response = post(client, "load", lemonade_load_body(model, backend), kLoadTimeout,
                       ErrorCode::lemonade_load_failed, stop);
  if (!response) return std::unexpected(response.error());
  return {};  // the body is dropped unread with the response
}

Result<void> pull_lemonade_model(const LemonadeClient& client, const std::string& model, ProgressSender progress,
                                 const StopToken& stop) {
  // The braces become a JSON object because each inner pair starts with a string. `progress` is
  // this function's own copy and lives until the stream has been read.
  return streamed(client, "pull", dump({{"model_name", model}, {"stream", true}}), kPullTimeout,
                  ErrorCode::lemonade_pull_failed, progress, stop);
}

Result<void> install_lemonade_backend(const LemonadeClient& client, const std::string& backend,
                                      ProgressSender progress, const StopToken& stop) {
  // Members in the order recipe, backend, stream (not sorted like the other bodies).
  const nlohmann::ordered_json body = {{"recipe", "llamacpp"}, {"backend", backend}, {"stream", true}};
  // Dumped directly because the dump helper takes the key-sorting type, which would put backend
  // before recipe.
  return streamed(client, "install", body.dump(-1, ' ', false, Json::error_handler_t::replace), kInstallTimeout,
                  ErrorCode::lemonade_install_failed, progress, stop);
}

Result<std::string> lemonade_chat_completion(const LemonadeClient& client, const std::string& model,
                                             std::string_view system_prompt, std::string_view user_prompt,
                                             const StopToken& stop) {
  auto response = post(client, "chat/completions", lemonade_chat_body(model, system_prompt, user_prompt),
                       kChatTimeout, ErrorCode::lemonade_request_failed, stop);
  if (!response) return std::unexpected(response.error());
  // A transfer that breaks off here is reported as lemonade_unreachable, even though the status
  // had already been accepted.
  auto body = whole_body(*response);
  if (!body) return std::unexpected(body.error());
  return read_lemonade_chat_answer(*body);
}

}  // namespace bjw
