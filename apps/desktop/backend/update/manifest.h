#pragma once
// The update server's files: latest.json (the manifest) and notes-i18n.json
// (translated release notes), read strictly; and version comparison.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "records/error.h"

namespace bjw {

inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
inline constexpr std::size_t kMaxNotesBytes = 1024 * 1024;

struct UpdatePackage {
  std::string url;
  std::string signature;  // base64 of a minisign signature file
};

struct UpdateManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<UpdatePackage> package;  // the entry of our target, if any
};

// {"version","notes"?,"packages":{"<target>":{"url","signature"}}}; other
// targets are skipped, keys given twice make it invalid.
Result<UpdateManifest> parse_update_manifest(std::string_view body, std::string_view target);

// True when `candidate` is a valid version above `current`.
bool version_is_newer(std::string_view candidate, std::string_view current);

struct NotesI18n {
  std::string version;
  std::map<std::string, std::string> notes;
};

// One JSON object with "version" (string) and "notes" (object of strings);
// nullopt when invalid. Inside "notes" the last of repeated keys wins.
std::optional<NotesI18n> parse_notes_i18n(std::string_view body);

}  // namespace bjw
