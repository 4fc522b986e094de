#pragma once
// A UUID as 16 bytes; written in hyphenated lower-case form.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/error.h"

namespace bjw {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  bool operator==(const Uuid&) const = default;
  auto operator<=>(const Uuid&) const = default;

  std::string to_string() const;  // 8-4-4-4-12 lower-case hex
  // Accepts the hyphenated form, upper-case digits, no hyphens, braces and a
  // "urn:uuid:" prefix; the error text begins "UUID parsing failed: ".
  static Result<Uuid> parse(std::string_view text);
  static Uuid new_v4();
};

}  // namespace bjw
