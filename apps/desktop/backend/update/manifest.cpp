/*
 * Turns the bytes of the two JSON files into plain structs, or rejects them whole. Both parsers
 * check the size limit first, then go through parse_strict, which adds a check for repeated keys
 * to the JSON parser, and then pick out the members by type. Unknown members are ignored, while a
 * known member of the wrong type makes the file invalid. Versions are judged by the SemVer parser
 * of the context module.
 */
#include "update/manifest.h"

#include "context/app_context.h"

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

namespace bjw {
namespace {

using nlohmann::json;

// Parses `body` as exactly one JSON value; with `unique_depth` >= 0, a key
// repeated within one object at that depth makes it invalid.
std::optional<json> parse_strict(std::string_view body, int unique_depth_max) {
  std::vector<std::set<std::string>> seen;  // keys per open object
  bool duplicate = false;
  // The parser reports the keys of the outermost object at depth 1. In a manifest, target names
  // are therefore at depth 2 and "url" and "signature" at depth 3.
  json::parser_callback_t cb = [&](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        seen.emplace_back();
        break;
      case json::parse_event_t::object_end:
        // Dropping the set here lets sibling objects use the same keys, as two targets both do
        // with "url".
        if (!seen.empty()) seen.pop_back();
        break;
      case json::parse_event_t::key:
        if (depth <= unique_depth_max && !seen.empty() && parsed.is_string() &&
            !seen.back().insert(parsed.get<std::string>()).second) {
          // Only a flag is set, because returning false from the callback would drop this one
          // member and let the parse succeed.
          duplicate = true;
        }
        break;
      default:
        break;
    }
    return true;
  };
  // Without exceptions, a syntax error or text after the value yields a discarded value.
  json value = json::parse(body.begin(), body.end(), cb, /*allow_exceptions=*/false);
  if (value.is_discarded() || duplicate) return std::nullopt;
  return value;
}

bool version_is_valid(const std::string& text) {
  context::SemVer v;
  return context::parse_semver(text, v);
}

const json* string_member(const json& obj, const char* key) {
  auto it = obj.find(key);
  // The pointer refers into `obj`, so the parsed document must outlive it. A missing member and
  // one of another type both give null.
  return it != obj.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

Result<UpdateManifest> parse_update_manifest(std::string_view body, std::string_view target) {
  const auto invalid = [] { return fail(ErrorCode::update_manifest_invalid); };
  if (body.size() > kMaxManifestBytes) return invalid();
  // Keys must be unique everywhere but in the packages of other targets.
  auto doc = parse_strict(body, 3);
  if (!doc || !doc->is_object()) return invalid();
  UpdateManifest m;
  const json* version = string_member(*doc, "version");
  if (!version || !version_is_valid(version->get_ref<const std::string&>())) return invalid();
  m.version = version->get<std::string>();
  if (auto it = doc->find("notes"); it != doc->end() && !it->is_null()) {
    if (!it->is_string()) return invalid();
    m.notes = it->get<std::string>();
  }
  auto packages = doc->find("packages");
  if (packages == doc->end() || !packages->is_object()) return invalid();
  // A manifest without our target is still valid: `package` stays empty, and the caller decides
  // what that means.
  if (auto entry = packages->find(std::string(target)); entry != packages->end()) {
    if (!entry->is_object()) return invalid();
    const json* url = string_member(*entry, "url");
    const json* sig = string_member(*entry, "signature");
    if (!url || !sig) return invalid();
    m.package = UpdatePackage{url->get<std::string>(), sig->get<std::string>()};
  }
  return m;
}

bool version_is_newer(std::string_view candidate, std::string_view current) {
  context::SemVer a, b;
  // Equal versions give false, and so does text on either side that does not parse.
  return context::parse_semver(candidate, a) && context::parse_semver(current, b) && a > b;
}

std::optional<NotesI18n> parse_notes_i18n(std::string_view body) {
  if (body.size() > kMaxNotesBytes) return std::nullopt;
  auto doc = parse_strict(body, 1);  // top level only: inside "notes" the last key wins
  if (!doc || !doc->is_object()) return std::nullopt;
  const json* version = string_member(*doc, "version");
  auto notes = doc->find("notes");
  if (!version || notes == doc->end() || !notes->is_object()) return std::nullopt;
  NotesI18n out{version->get<std::string>(), {}};
  for (const auto& [code, text] : notes->items()) {
    // One value that is not a string rejects the whole file, not just that language.
    if (!text.is_string()) return std::nullopt;
    out.notes[code] = text.get<std::string>();
  }
  return out;
}

}  // namespace bjw
