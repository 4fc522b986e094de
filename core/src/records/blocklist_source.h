#pragma once
// One configured DNS block-list source, and the form in which the page sends a
// new or changed one.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/error.h"
#include "records/json.h"

namespace bjw {

struct BlocklistSourceKind {
  enum class Tag : std::uint8_t { Dnsbl, IpRbl, AbuseCh };
  Tag tag = Tag::Dnsbl;
  std::string zone;  // empty for AbuseCh
  bool operator==(const BlocklistSourceKind&) const = default;
};

// The tag texts by variant index: the `kind` key of a source's object or table.
inline constexpr std::array<std::string_view, 3> kBlocklistKindTags = {"dnsbl", "ip_rbl", "abuse_ch"};
constexpr std::string_view blocklist_kind_tag(BlocklistSourceKind::Tag tag) {
  return kBlocklistKindTags[static_cast<std::size_t>(tag)];
}

struct BlocklistSourceDto {
  std::string id;
  std::string name;
  BlocklistSourceKind kind;
  bool enabled = true;
  bool operator==(const BlocklistSourceDto&) const = default;
};

// JSON: one object with "id", "name", "kind" (the tag text), "zone" (only for
// the two list kinds) and "enabled". Reading takes an object only; "id",
// "name" and "enabled" are checked before the kind, whose tag may also be the
// variant index 0..2; other keys are ignored, a "zone" of an "abuse_ch" source
// too.
template <>
struct JsonValue<BlocklistSourceDto> {
  static void write(JsonWriter& w, const BlocklistSourceDto& v);
  static bool read(JsonReader& r, BlocklistSourceDto& v);
};

// Argument `input` of add_blocklist_source and update_blocklist_source; all
// three keys required, `kind` still the plain tag text.
// The kind text of a BlocklistSourceInput: exactly "dnsbl" (a domain list) or
// "ip_rbl" (an IP list), with `zone`. Anything else, "abuse_ch" included, fails
// with "Unbekannte Quellen-Art '{kind}'." naming the kind as sent.
Result<BlocklistSourceKind> parse_blocklist_kind(std::string_view kind, std::string zone);

struct BlocklistSourceInput {
  std::string name;
  std::string kind;
  std::string zone;
  bool operator==(const BlocklistSourceInput&) const = default;
};

template <>
struct JsonRecord<BlocklistSourceInput> {
  static constexpr std::string_view name = "BlocklistSourceInput";
  static constexpr auto fields = json_fields<BlocklistSourceInput>(json_field<&BlocklistSourceInput::name>("name"),
                                                                   json_field<&BlocklistSourceInput::kind>("kind"),
                                                                   json_field<&BlocklistSourceInput::zone>("zone"));
};

}  // namespace bjw
