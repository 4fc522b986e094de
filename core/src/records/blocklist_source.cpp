#include "records/blocklist_source.h"

#include <charconv>

namespace bjw {

namespace {

// A held-back value of the source object, judged only after the fields.
struct Held {
  enum class What : std::uint8_t { Absent, Text, Number, Other } what = What::Absent;
  int count = 0;
  std::string text;         // a string's content, or a number as written
  std::string description;  // of an Other value, as the type errors word it
};

bool hold(JsonReader& r, Held& held) {
  ++held.count;
  switch (r.peek()) {
    case JsonPeek::Number:
      held.what = Held::What::Number;
      return r.read_number_text(held.text);
    case JsonPeek::True:
    case JsonPeek::False: {
      bool b = false;
      held.what = Held::What::Other;
      held.description = std::string("boolean `") + (r.peek() == JsonPeek::True ? "true" : "false") + "`";
      return r.read_bool(b);
    }
    case JsonPeek::Null:
      held.what = Held::What::Other;
      held.description = "null";
      return r.skip_value();
    case JsonPeek::Object:
    case JsonPeek::Array:
      held.what = Held::What::Other;
      held.description = r.peek() == JsonPeek::Object ? "map" : "sequence";
      return r.skip_value();
    default:  // a string, or the syntax error read_string reports
      held.what = Held::What::Text;
      return r.read_string(held.text);
  }
}

// A number as written, read as the reader reads numbers: a non-negative
// integer that fits 64 bits, a negative one that fits (not -0), else a float.
struct Number {
  bool is_unsigned = false;
  std::uint64_t value = 0;
  std::string description;  // integer `5` / floating point `1.5`
};

Number classify(std::string_view text) {
  Number n;
  const char* end = text.data() + text.size();
  if (!text.empty() && text.find_first_of(".eE") == std::string_view::npos) {
    if (text[0] != '-') {
      auto [p, ec] = std::from_chars(text.data(), end, n.value);
      if (ec == std::errc() && p == end) {
        n.is_unsigned = true;
        n.description = "integer `" + std::string(text) + "`";
        return n;
      }
    } else {
      std::int64_t v = 0;
      auto [p, ec] = std::from_chars(text.data(), end, v);
      if (ec == std::errc() && p == end && v != 0) {
        n.description = "integer `" + std::string(text) + "`";
        return n;
      }
    }
  }
  double f = 0;
  std::from_chars(text.data(), end, f);
  std::string shown;
  append_json_f64(shown, f);
  n.description = "floating point `" + shown + "`";
  return n;
}

std::string unknown_tag(std::string_view found) {
  return "unknown variant `" + std::string(found) + "`, expected one of `dnsbl`, `ip_rbl`, `abuse_ch`";
}

}  // namespace

void JsonValue<BlocklistSourceDto>::write(JsonWriter& w, const BlocklistSourceDto& v) {
  w.begin_object();
  w.key("id");
  w.string(v.id);
  w.key("name");
  w.string(v.name);
  w.key("kind");
  w.string(blocklist_kind_tag(v.kind.tag));
  if (v.kind.tag != BlocklistSourceKind::Tag::AbuseCh) {
    w.key("zone");
    w.string(v.kind.zone);
  }
  w.key("enabled");
  w.boolean(v.enabled);
  w.end_object();
}

bool JsonValue<BlocklistSourceDto>::read(JsonReader& r, BlocklistSourceDto& v) {
  if (!r.begin_object("struct BlocklistSourceDto")) return false;
  BlocklistSourceDto out;
  bool has_id = false, has_name = false, has_enabled = false;
  Held kind, zone;
  std::string key;
  for (;;) {
    bool more = false;
    if (!r.next_key(key, more)) return false;
    if (!more) break;
    bool ok = true;
    auto field = [&](bool& seen) {
      if (seen) return r.fail_in_object("duplicate field `" + key + "`");
      seen = true;
      return true;
    };
    if (key == "id") {
      ok = field(has_id) && r.read_string(out.id);
    } else if (key == "name") {
      ok = field(has_name) && r.read_string(out.name);
    } else if (key == "enabled") {
      ok = field(has_enabled) && r.read_bool(out.enabled);
    } else if (key == "kind") {
      ok = hold(r, kind);
    } else if (key == "zone") {
      ok = hold(r, zone);
    } else {
      ok = r.skip_value();
    }
    if (!ok) return false;
  }
  if (!has_id) return r.fail_in_object("missing field `id`");
  if (!has_name) return r.fail_in_object("missing field `name`");
  if (!has_enabled) return r.fail_in_object("missing field `enabled`");
  if (kind.count == 0) return r.fail_in_object("missing field `kind`");
  if (kind.count > 1) return r.fail_in_object("duplicate field `kind`");

  std::size_t index = kBlocklistKindTags.size();
  switch (kind.what) {
    case Held::What::Text:
      for (std::size_t i = 0; i < kBlocklistKindTags.size(); ++i) {
        if (kBlocklistKindTags[i] == kind.text) index = i;
      }
      if (index == kBlocklistKindTags.size()) return r.fail_in_object(unknown_tag(kind.text));
      break;
    case Held::What::Number: {
      const Number n = classify(kind.text);
      if (!n.is_unsigned) return r.fail_in_object("invalid type: " + n.description + ", expected variant identifier");
      if (n.value >= kBlocklistKindTags.size()) {
        return r.fail_in_object("invalid value: " + n.description + ", expected variant index 0 <= i < 3");
      }
      index = static_cast<std::size_t>(n.value);
      break;
    }
    default:
      return r.fail_in_object("invalid type: " + kind.description + ", expected variant identifier");
  }
  out.kind.tag = static_cast<BlocklistSourceKind::Tag>(index);

  if (out.kind.tag != BlocklistSourceKind::Tag::AbuseCh) {
    if (zone.count == 0) return r.fail_in_object("missing field `zone`");
    if (zone.count > 1) return r.fail_in_object("duplicate field `zone`");
    if (zone.what != Held::What::Text) {
      const std::string found = zone.what == Held::What::Number ? classify(zone.text).description : zone.description;
      return r.fail_in_object("invalid type: " + found + ", expected a string");
    }
    out.kind.zone = std::move(zone.text);
  }
  if (!r.end_object()) return false;
  v = std::move(out);
  return true;
}

Result<BlocklistSourceKind> parse_blocklist_kind(std::string_view kind, std::string zone) {
  if (kind == blocklist_kind_tag(BlocklistSourceKind::Tag::Dnsbl))
    return BlocklistSourceKind{BlocklistSourceKind::Tag::Dnsbl, std::move(zone)};
  if (kind == blocklist_kind_tag(BlocklistSourceKind::Tag::IpRbl))
    return BlocklistSourceKind{BlocklistSourceKind::Tag::IpRbl, std::move(zone)};
  return fail(ErrorCode::source_kind_unknown, {std::string(kind)});
}

}  // namespace bjw
