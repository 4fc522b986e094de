#pragma once
// Builds a TOML document line by line in a fixed layout: bare keys, " = ",
// basic strings with the escapes TOML requires, decimal integers, one line feed
// after every line and one empty line before every section header. The
// settings file writer lays out its sections with it; toml++'s own formatter
// picks its own order and spacing, which the file's fixed layout cannot use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/error.h"

namespace bjw {

class TomlWriter {
 public:
  void boolean(std::string_view key, bool value);
  void integer(std::string_view key, std::uint64_t value);
  void string(std::string_view key, std::string_view value);
  void strings(std::string_view key, const std::vector<std::string>& values);
  void empty_array(std::string_view key);
  void table(std::string_view name);        // [name]
  void array_table(std::string_view name);  // [[name]]

  // The document, or the first value TOML cannot hold: a text that is not
  // UTF-8 or an integer above 2^63 - 1 (the error names the key).
  Result<std::string> finish() &&;

 private:
  void key(std::string_view key);
  void quote(std::string_view key, std::string_view value);
  std::string out_;
  std::optional<Error> fault_;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool toml_text_is_utf8(std::string_view text);

}  // namespace bjw
