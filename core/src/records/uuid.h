#pragma once
// A UUID as 16 bytes; written in hyphenated lower-case form.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/error.h"
#include "records/json.h"

namespace bjw {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  bool operator==(const Uuid&) const = default;
  auto operator<=>(const Uuid&) const = default;

  std::string to_string() const;  // 8-4-4-4-12 lower-case hex
  // Accepts the hyphenated form, upper-case digits, no hyphens, braces and a
  // "urn:uuid:" prefix; the error text begins "UUID parsing failed: ".
  static Result<Uuid> parse(std::string_view text);
  static Uuid new_v4();  // random (version 4); thread-safe
};

// JSON: the hyphenated text; read from any text form `parse` accepts.
template <>
struct JsonValue<Uuid> {
  static void write(JsonWriter& w, const Uuid& v) { w.string(v.to_string()); }
  static bool read(JsonReader& r, Uuid& v) {
    JsonPeek p = r.peek();
    if (p != JsonPeek::String && p != JsonPeek::End) return r.fail_invalid_type("a formatted UUID string");
    std::string text;
    if (!r.read_string(text)) return false;
    Result<Uuid> parsed = Uuid::parse(text);
    if (!parsed) return r.fail_value(r.redacting() ? "UUID parsing failed: ***" : parsed.error().message);
    v = *parsed;
    return true;
  }
};

}  // namespace bjw
