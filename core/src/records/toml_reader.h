#pragma once
// Reading records out of a parsed toml++ document, and the error frame in
// which a fault of the settings file is shown.
//
// A record is declared once as an array of `TomlField`s (key, need, reader);
// `read_toml_record` reads it from a table (keys in any order, unknown keys
// skipped, missing keys keep the value's own default unless the field is
// required) or from an array of its values in field order (missing trailing
// values keep their defaults, extra values are ignored):
//
//   constexpr std::array<TomlField<UiPrefsDto>, 4> kFields = {{
//       {"hide_when_list_empty", TomlNeed::Optional, read_member<&UiPrefsDto::hide_when_list_empty>},
//       ...}};
//   TomlStatus s = read_toml_record(node, "UiPrefsDto", kFields, prefs);
//
// Faults carry the place of the value they concern; `format_toml_error` turns
// one into the multi-line text. Pure functions, any thread.
#include <toml++/toml.h>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/error.h"
#include "records/uuid.h"

namespace bjw {

struct TomlFault {
  std::string reason;
  toml::source_region where;      // begin.line == 0 when the fault has no place
  std::vector<std::string> path;  // keys from the root, filled on the way out
};

using TomlStatus = std::expected<void, TomlFault>;

// "TOML parse error at line L, column C" with the gutter, the offending line
// and the carets, then the reason; every line ends with "\n". A fault without a
// place gives the reason, and "in `a.b`" when it lies under a key.
std::string format_toml_error(std::string_view text, const TomlFault& fault);

// Parses `text` as one TOML document; a syntax fault comes back framed.
Result<toml::table> parse_toml_document(std::string_view text);

// What was found, as the type errors name it: boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map, datetime.
std::string toml_unexpected(const toml::node& node);

TomlFault toml_fault(const toml::node& node, std::string reason);
TomlFault toml_invalid_type(const toml::node& node, std::string_view expected);
TomlFault toml_missing_field(const toml::node& table, std::string_view key);

// Adds `key` in front of the fault's path.
TomlStatus under_key(TomlStatus status, std::string_view key);

// The entries of a table in the order in which they stand in the text (toml++
// keeps its tables sorted by key).
std::vector<std::pair<std::string_view, const toml::node*>> toml_entries_in_order(const toml::table& table);

// "unknown variant `x`, expected `a` or `b`" / "..., expected one of `a`, `b`, `c`".
std::string unknown_variant_reason(std::string_view found, const std::string_view* names, std::size_t count);

// Value readers: exact TOML types, integers range-checked.
TomlStatus read_toml(const toml::node& node, bool& out);
TomlStatus read_toml(const toml::node& node, std::uint16_t& out);
TomlStatus read_toml(const toml::node& node, std::uint32_t& out);
TomlStatus read_toml(const toml::node& node, std::uint64_t& out);
TomlStatus read_toml(const toml::node& node, std::string& out);
// A UUID in text form, or an array of its 16 byte values.
TomlStatus read_toml(const toml::node& node, Uuid& out);

template <class T>
TomlStatus read_toml(const toml::node& node, std::optional<T>& out) {
  T value{};
  if (auto s = read_toml(node, value); !s) return s;
  out = std::move(value);
  return {};
}

template <class T>
TomlStatus read_toml(const toml::node& node, std::vector<T>& out) {
  const toml::array* array = node.as_array();
  if (array == nullptr) return std::unexpected(toml_invalid_type(node, "a sequence"));
  std::vector<T> values;
  values.reserve(array->size());
  for (const toml::node& element : *array) {
    T value{};
    if (auto s = read_toml(element, value); !s) return s;
    values.push_back(std::move(value));
  }
  out = std::move(values);
  return {};
}

// An enumeration without data: its name as a string, or a table whose one key
// is the name and whose value is an empty table or empty array. Sets the index.
TomlStatus read_toml_enum(const toml::node& node, const std::string_view* names, std::size_t count, std::size_t& index);

template <class E, std::size_t N>
TomlStatus read_toml_enum(const toml::node& node, const std::array<std::string_view, N>& names, E& out) {
  std::size_t index = 0;
  if (auto s = read_toml_enum(node, names.data(), N, index); !s) return s;
  out = static_cast<E>(index);
  return {};
}

// Record declarations.
enum class TomlNeed : std::uint8_t {
  Optional,         // missing: keeps its default
  Required,         // missing: "missing field" / "invalid length"
  RequiredInArray,  // optional in a table, required in the array form
};

template <class T>
struct TomlField {
  std::string_view key;
  TomlNeed need;
  TomlStatus (*read)(const toml::node&, T&);
};

template <class M>
struct TomlMemberOf;
template <class C, class V>
struct TomlMemberOf<V C::*> {
  using Owner = C;
};

// Reads one member with the value reader of its type.
template <auto Member>
TomlStatus read_member(const toml::node& node, typename TomlMemberOf<decltype(Member)>::Owner& record) {
  return read_toml(node, record.*Member);
}

// `out` must hold the defaults on entry; on failure it may be partly filled and
// must be dropped.
template <class T, std::size_t N>
TomlStatus read_toml_record(const toml::node& node, std::string_view name, const std::array<TomlField<T>, N>& fields,
                            T& out) {
  if (const toml::table* table = node.as_table()) {
    std::array<bool, N> seen{};
    for (const auto& [key, value] : toml_entries_in_order(*table)) {
      for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].key != key) continue;
        seen[i] = true;
        if (auto s = fields[i].read(*value, out); !s) return under_key(std::move(s), key);
        break;
      }
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i] && fields[i].need == TomlNeed::Required) {
        return std::unexpected(toml_missing_field(node, fields[i].key));
      }
    }
    return {};
  }
  if (const toml::array* array = node.as_array()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (i < array->size()) {
        if (auto s = fields[i].read(*array->get(i), out); !s) return under_key(std::move(s), fields[i].key);
      } else if (fields[i].need != TomlNeed::Optional) {
        return std::unexpected(toml_fault(node, "invalid length " + std::to_string(array->size()) +
                                                    ", expected struct " + std::string(name) + " with " +
                                                    std::to_string(N) + " elements"));
      }
    }
    return {};
  }
  return std::unexpected(toml_invalid_type(node, "struct " + std::string(name)));
}

}  // namespace bjw
