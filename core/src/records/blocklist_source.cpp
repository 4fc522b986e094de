#include "records/blocklist_source.h"

#include <cmath>

namespace bjw {

namespace {

// A held-back value of the source object, judged only after the fields.
struct Held {
  enum class What : std::uint8_t { Absent, Text, Number, Other } what = What::Absent;
  int count = 0;
  std::string text;
  double number = 0;
  std::string description;  // of an Other value, as the type errors word it
};

bool hold(JsonReader& r, Held& held) {
  ++held.count;
  switch (r.peek()) {
    case JsonPeek::Number:
      held.what = Held::What::Number;
      return r.read_float(held.number, "u64");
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

std::string number_text(double v) {
  if (v == std::trunc(v) && std::fabs(v) < 9e18) {
    return "integer `" + std::to_string(static_cast<std::int64_t>(v)) + "`";
  }
  std::string s;
  append_json_f64(s, v);
  return "floating point `" + s + "`";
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
    case Held::What::Number:
      if (kind.number < 0 || kind.number != std::trunc(kind.number)) {
        return r.fail_in_object("invalid type: " + number_text(kind.number) + ", expected variant identifier");
      }
      if (kind.number >= static_cast<double>(kBlocklistKindTags.size())) {
        return r.fail_in_object("invalid value: " + number_text(kind.number) + ", expected variant index 0 <= i < 3");
      }
      index = static_cast<std::size_t>(kind.number);
      break;
    default:
      return r.fail_in_object("invalid type: " + kind.description + ", expected variant identifier");
  }
  out.kind.tag = static_cast<BlocklistSourceKind::Tag>(index);

  if (out.kind.tag != BlocklistSourceKind::Tag::AbuseCh) {
    if (zone.count == 0) return r.fail_in_object("missing field `zone`");
    if (zone.count > 1) return r.fail_in_object("duplicate field `zone`");
    if (zone.what != Held::What::Text) {
      const std::string found = zone.what == Held::What::Number ? number_text(zone.number) : zone.description;
      return r.fail_in_object("invalid type: " + found + ", expected a string");
    }
    out.kind.zone = std::move(zone.text);
  }
  if (!r.end_object()) return false;
  v = std::move(out);
  return true;
}

}  // namespace bjw
