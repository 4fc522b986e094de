#include "records/findings.h"

namespace bjw {

void JsonValue<TextRef>::write(JsonWriter& w, const TextRef& v) {
  if (v.id.empty()) {
    w.string(v.words);
    return;
  }
  w.begin_object();
  w.key("id");
  w.string(v.id);
  w.key("values");
  JsonValue<std::vector<TextRef>>::write(w, v.values);
  w.end_object();
}

// Held by hand: one value is either a string or an object, which no declared
// record form reads.
bool JsonValue<TextRef>::read(JsonReader& r, TextRef& v) {
  v = TextRef{};
  const JsonPeek next = r.peek();
  if (next == JsonPeek::String) return r.read_string(v.words);
  if (next != JsonPeek::Object) return r.fail_invalid_type("words or a text");
  if (!r.begin_object("a text")) return false;
  bool has_id = false;
  for (;;) {
    std::string key;
    bool more = false;
    if (!r.next_key(key, more)) return false;
    if (!more) break;
    if (key == "id") {
      if (!r.read_string(v.id)) return false;
      has_id = true;
    } else if (key == "values") {
      if (!JsonValue<std::vector<TextRef>>::read(r, v.values)) return false;
    } else if (!r.skip_value()) {
      return false;
    }
  }
  if (!has_id || v.id.empty()) return r.fail_in_object("missing field `id`");
  return r.end_object();
}

}  // namespace bjw
