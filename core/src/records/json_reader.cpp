// Our own strict reader: no packaged JSON library gives these error texts and
// positions, duplicate detection, the array form of records and the depth rule.
#include "records/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "records/json_text.h"

namespace bjw {

using json_detail::append_utf8;
using json_detail::debug_quoted;
using json_detail::f64_text;
using json_detail::one_of;
using json_detail::utf8_sequence;
using json_detail::valid_utf8;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

struct JsonReader::Number {
  enum Kind : std::uint8_t { U64, I64, F64 } kind = U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

JsonReader::JsonReader(std::string_view input, Mode mode, bool redact)
    : in_(input), mode_(mode), redact_(redact) {}

Error JsonReader::error() const {
  if (mode_ == Mode::Tree || !positioned_) return Error(message_);
  std::size_t index = std::min(error_index_, in_.size());
  std::string_view before = in_.substr(0, index);
  std::size_t nl = before.rfind('\n');
  std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
  // uncoded: the reader's own messages are those of the standard JSON readers, in their English words
  return Error(message_ + " at line " + std::to_string(line) + " column " + std::to_string(index - line_start));
}

bool JsonReader::fail_at(std::string message, std::size_t index) {
  if (failed_) return false;
  failed_ = true;
  positioned_ = true;
  error_index_ = index;
  message_ = std::move(message);
  return false;
}

bool JsonReader::fail_here(std::string message) { return fail_at(std::move(message), pos_); }
bool JsonReader::fail_peek(std::string message) {
  return fail_at(std::move(message), std::min(pos_ + 1, in_.size()));
}

bool JsonReader::unpositioned(std::string message) {
  if (failed_) return false;
  failed_ = true;
  positioned_ = false;
  message_ = std::move(message);
  return false;
}

bool JsonReader::fail_value(std::string message) { return fail_here(std::move(message)); }

bool JsonReader::settle_in_object() {
  skip_blanks();
  if (!at_end() && in_[pos_] == '}') ++pos_;
  return false;
}

bool JsonReader::settle_in_array() {
  skip_blanks();
  if (!at_end() && in_[pos_] == ']') {
    ++pos_;
  } else if (!at_end() && in_[pos_] == ',') {
    ++pos_;
    skip_blanks();
  }
  return false;
}

bool JsonReader::fail_in_object(std::string message) {
  colon_pending_ = false;
  settle_in_object();
  return fail_here(std::move(message));
}

bool JsonReader::fail_in_array(std::string message) {
  settle_in_array();
  return fail_here(std::move(message));
}

void JsonReader::skip_blanks() {
  while (pos_ < in_.size()) {
    char c = in_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++pos_;
  }
}

bool JsonReader::begin_value() {
  if (colon_pending_) {
    colon_pending_ = false;
    skip_blanks();
    if (at_end()) return fail_peek("EOF while parsing an object");
    if (in_[pos_] != ':') return fail_peek("expected `:`");
    ++pos_;
  }
  skip_blanks();
  return true;
}

bool JsonReader::enter() {
  if (--depth_left_ == 0) return fail_peek("recursion limit exceeded");
  return true;
}

JsonPeek JsonReader::peek() {
  if (!begin_value()) return JsonPeek::Other;
  if (at_end()) return JsonPeek::End;
  switch (in_[pos_]) {
    case '{': return JsonPeek::Object;
    case '[': return JsonPeek::Array;
    case '"': return JsonPeek::String;
    case 't': return JsonPeek::True;
    case 'f': return JsonPeek::False;
    case 'n': return JsonPeek::Null;
    default: return in_[pos_] == '-' || is_digit(in_[pos_]) ? JsonPeek::Number : JsonPeek::Other;
  }
}

bool JsonReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (at_end()) return fail_here("EOF while parsing a value");
    if (in_[pos_++] != expected) return fail_here("expected ident");
  }
  return true;
}

bool JsonReader::hex4(std::uint16_t& out) {
  if (pos_ + 4 > in_.size()) {
    pos_ = in_.size();
    return fail_here("EOF while parsing a string");
  }
  out = 0;
  for (int k = 0; k < 4; ++k) {
    int v = hex_value(in_[pos_++]);
    if (v < 0) return fail_here("invalid escape");
    out = static_cast<std::uint16_t>((out << 4) | v);
  }
  return true;
}

bool JsonReader::parse_escape(std::string& out, bool validate) {
  if (at_end()) return fail_here("EOF while parsing a string");
  char c = in_[pos_++];
  switch (c) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return fail_here("invalid escape");
  }
  std::uint16_t n = 0;
  if (!hex4(n)) return false;
  if (!validate) return true;  // a skipped string: only its form counts
  if (n >= 0xDC00 && n <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(out, n);
    return true;
  }
  for (char expected : {'\\', 'u'}) {
    if (at_end()) return fail_here("EOF while parsing a string");
    if (in_[pos_++] != expected) return fail_here("unexpected end of hex escape");
  }
  std::uint16_t n2 = 0;
  if (!hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  append_utf8(out, ((static_cast<std::uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00u)) + 0x10000u);
  return true;
}

// At the opening quote.
bool JsonReader::parse_string(std::string& out, bool validate) {
  ++pos_;
  out.clear();
  for (;;) {
    std::size_t start = pos_;
    while (pos_ < in_.size()) {
      unsigned char c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    out.append(in_.substr(start, pos_ - start));
    if (at_end()) return fail_here("EOF while parsing a string");
    char c = in_[pos_++];
    if (c == '"') {
      if (validate && !valid_utf8(out)) return fail_here("invalid unicode code point");
      return true;
    }
    if (c != '\\') return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    if (!parse_escape(out, validate)) return false;
  }
}

// At '-' or a digit. Integers beyond 64 bits become floats.
bool JsonReader::parse_number(Number& out, bool skipping) {
  const std::size_t start = pos_;
  bool negative = in_[pos_] == '-';
  if (negative) ++pos_;
  if (at_end()) return skipping ? fail_here("invalid number") : fail_here("EOF while parsing a value");
  char first = in_[pos_++];
  std::uint64_t significand = 0;
  bool overflow = false;
  if (first == '0') {
    if (!at_end() && is_digit(in_[pos_])) return fail_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (!at_end() && is_digit(in_[pos_])) {
      std::uint64_t d = static_cast<std::uint64_t>(in_[pos_] - '0');
      if (significand > (UINT64_MAX - d) / 10) overflow = true;
      if (!overflow) significand = significand * 10 + d;
      ++pos_;
    }
  } else {
    return fail_here("invalid number");
  }
  bool is_float = overflow;
  if (!at_end() && in_[pos_] == '.') {
    ++pos_;
    std::size_t digits = pos_;
    while (!at_end() && is_digit(in_[pos_])) ++pos_;
    if (pos_ == digits) {
      return at_end() && !skipping ? fail_peek("EOF while parsing a value") : fail_peek("invalid number");
    }
    is_float = true;
  }
  if (!at_end() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
    ++pos_;
    if (!at_end() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
    if (at_end()) return skipping ? fail_here("invalid number") : fail_here("EOF while parsing a value");
    if (!is_digit(in_[pos_++])) return fail_here("invalid number");
    while (!at_end() && is_digit(in_[pos_])) ++pos_;
    is_float = true;
  }
  if (skipping) return true;
  if (!is_float) {
    if (!negative) {
      out.kind = Number::U64;
      out.u = significand;
    } else if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
      out.kind = Number::I64;
      out.i = static_cast<std::int64_t>(0 - significand);
    } else {
      out.kind = Number::F64;
      out.f = -static_cast<double>(significand);
    }
    return true;
  }
  out.kind = Number::F64;
  std::string_view text = in_.substr(start, pos_ - start);
  auto res = std::from_chars(text.data(), text.data() + text.size(), out.f);
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow fails; underflow reads as zero. Tell them apart by the decimal
    // exponent of the first significant digit.
    std::string_view mantissa = text.substr(negative ? 1 : 0);
    std::size_t e = mantissa.find_first_of("eE");
    long long exp = 0;
    if (e != std::string_view::npos) {
      std::string_view t = mantissa.substr(e + 1);
      bool neg_exp = !t.empty() && t[0] == '-';
      if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
      for (char d : t) exp = std::min<long long>(exp * 10 + (d - '0'), 1000000000LL);
      if (neg_exp) exp = -exp;
      mantissa = mantissa.substr(0, e);
    }
    std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    std::size_t first_digit = mantissa.find_first_not_of("0.");
    if (first_digit != std::string_view::npos) {
      long long magnitude = first_digit < point ? static_cast<long long>(point - first_digit) - 1
                                                : -static_cast<long long>(first_digit - point);
      if (magnitude + exp > 0) return fail_here("number out of range");
    }
    out.f = negative ? -0.0 : 0.0;
  }
  return true;
}

std::string JsonReader::describe_next(bool& ok) {
  ok = false;
  if (at_end()) {
    fail_peek("expected value");
    return {};
  }
  char c = in_[pos_];
  std::string what;
  if (c == 'n') {
    ++pos_;
    if (!parse_ident("ull")) return {};
    what = "null";
  } else if (c == 't' || c == 'f') {
    ++pos_;
    if (!parse_ident(c == 't' ? "rue" : "alse")) return {};
    what = c == 't' ? "boolean `true`" : "boolean `false`";
  } else if (c == '-' || is_digit(c)) {
    Number n;
    if (!parse_number(n, false)) return {};
    if (n.kind == Number::F64) {
      what = "floating point `" + (redact_ ? std::string("***") : f64_text(n.f)) + "`";
    } else {
      what = "integer `" +
             (redact_ ? std::string("***") : n.kind == Number::U64 ? std::to_string(n.u) : std::to_string(n.i)) + "`";
    }
  } else if (c == '"') {
    std::string s;
    if (!parse_string(s, true)) return {};
    what = "string " + (redact_ ? std::string("\"***\"") : debug_quoted(s));
  } else if (c == '[') {
    what = "sequence";
  } else if (c == '{') {
    what = "map";
  } else {
    fail_peek("expected value");
    return {};
  }
  ok = true;
  return what;
}

bool JsonReader::fail_invalid_type(std::string_view expectation) {
  if (!begin_value()) return false;
  bool ok = false;
  std::string what = describe_next(ok);
  if (!ok) return false;
  return fail_here("invalid type: " + what + ", expected " + std::string(expectation));
}

bool JsonReader::read_null_if_present(bool& was_null) {
  was_null = false;
  if (!begin_value()) return false;
  if (at_end() || in_[pos_] != 'n') return true;
  ++pos_;
  was_null = true;
  return parse_ident("ull");
}

bool JsonReader::read_string(std::string& out) {
  if (!begin_value()) return false;
  if (at_end()) return fail_peek("EOF while parsing a value");
  if (in_[pos_] != '"') return fail_invalid_type("a string");
  return parse_string(out, true);
}

bool JsonReader::read_bool(bool& out) {
  if (!begin_value()) return false;
  if (at_end()) return fail_peek("EOF while parsing a value");
  char c = in_[pos_];
  if (c != 't' && c != 'f') return fail_invalid_type("a boolean");
  ++pos_;
  out = c == 't';
  return parse_ident(out ? "rue" : "alse");
}

bool JsonReader::read_integer(Number& n, std::string& shown, std::string_view width) {
  if (!begin_value()) return false;
  if (at_end()) return fail_peek("EOF while parsing a value");
  if (in_[pos_] != '-' && !is_digit(in_[pos_])) return fail_invalid_type(width);
  if (!parse_number(n, false)) return false;
  shown = redact_ ? "***" : n.kind == Number::U64 ? std::to_string(n.u) : std::to_string(n.i);
  if (n.kind == Number::F64) {
    return fail_here("invalid type: floating point `" + (redact_ ? shown : f64_text(n.f)) + "`, expected " +
                     std::string(width));
  }
  return true;
}

bool JsonReader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view width) {
  Number n;
  std::string shown;
  if (!read_integer(n, shown, width)) return false;
  if (n.kind == Number::I64 || n.u > max) {
    return fail_here("invalid value: integer `" + shown + "`, expected " + std::string(width));
  }
  out = n.u;
  return true;
}

bool JsonReader::read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view width) {
  Number n;
  std::string shown;
  if (!read_integer(n, shown, width)) return false;
  bool in_range = n.kind == Number::U64 ? n.u <= static_cast<std::uint64_t>(max) : (n.i >= min && n.i <= max);
  if (!in_range) return fail_here("invalid value: integer `" + shown + "`, expected " + std::string(width));
  out = n.kind == Number::U64 ? static_cast<std::int64_t>(n.u) : n.i;
  return true;
}

bool JsonReader::read_float(double& out, std::string_view width) {
  if (!begin_value()) return false;
  if (at_end()) return fail_peek("EOF while parsing a value");
  if (in_[pos_] != '-' && !is_digit(in_[pos_])) return fail_invalid_type(width);
  Number n;
  if (!parse_number(n, false)) return false;
  out = n.kind == Number::U64 ? static_cast<double>(n.u) : n.kind == Number::I64 ? static_cast<double>(n.i) : n.f;
  return true;
}

bool JsonReader::read_enum(std::span<const std::string_view> names, std::size_t& index) {
  if (!begin_value()) return false;
  if (at_end()) return fail_peek("EOF while parsing a value");
  auto match = [&](const std::string& name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        index = i;
        return true;
      }
    }
    return fail_here("unknown variant `" + (redact_ ? std::string("***") : name) + "`, expected " + one_of(names));
  };
  std::string name;
  if (in_[pos_] == '"') return parse_string(name, true) && match(name);
  if (mode_ == Mode::Tree) return read_enum_tree(names, index);
  if (in_[pos_] != '{') return fail_peek("expected value");
  if (!enter()) return false;
  ++pos_;
  skip_blanks();
  if (at_end()) return fail_peek("EOF while parsing a value");
  if (in_[pos_] != '"') return fail_invalid_type("variant identifier");
  if (!parse_string(name, true) || !match(name)) return false;
  colon_pending_ = true;
  if (!begin_value()) return false;
  if (at_end()) return fail_peek("EOF while parsing a value");
  if (in_[pos_] != 'n') return fail_invalid_type("unit");
  ++pos_;
  if (!parse_ident("ull")) return false;
  leave();
  skip_blanks();
  if (at_end()) return fail_here("EOF while parsing an object");
  if (in_[pos_] != '}') return fail_here("expected value");
  ++pos_;
  return true;
}

// The tree's forms: a name, or an object of exactly one key whose value is null.
bool JsonReader::read_enum_tree(std::span<const std::string_view> names, std::size_t& index) {
  if (in_[pos_] != '{') {
    bool ok = false;
    std::string what = describe_next(ok);
    return ok && unpositioned("invalid type: " + what + ", expected string or map");
  }
  if (!enter()) return false;
  ++pos_;
  skip_blanks();
  const std::string single = "invalid value: map, expected map with a single key";
  if (at_end() || in_[pos_] != '"') return unpositioned(single);
  std::string name;
  if (!parse_string(name, true)) return false;
  colon_pending_ = true;
  if (!begin_value()) return false;
  std::size_t value_at = pos_;
  if (!skip_value()) return false;
  skip_blanks();
  if (at_end() || in_[pos_] != '}') return unpositioned(single);
  std::size_t end = pos_ + 1;
  index = names.size();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) index = i;
  if (index == names.size()) {
    return unpositioned("unknown variant `" + (redact_ ? std::string("***") : name) + "`, expected " + one_of(names));
  }
  pos_ = value_at;
  if (in_[pos_] != 'n') return fail_invalid_type("unit");
  pos_ = end;
  leave();
  return true;
}

bool JsonReader::read_number_text(std::string& out) {
  if (!begin_value()) return false;
  if (at_end()) return fail_peek("EOF while parsing a value");
  if (in_[pos_] != '-' && !is_digit(in_[pos_])) return fail_invalid_type("a number");
  const std::size_t start = pos_;
  Number n;
  if (!parse_number(n, false)) return false;
  out.assign(in_.substr(start, pos_ - start));
  return true;
}

bool JsonReader::skip_value() {
  if (!begin_value()) return false;
  if (at_end()) return fail_peek("EOF while parsing a value");
  char c = in_[pos_];
  std::string scratch;
  switch (c) {
    case 'n': ++pos_; return parse_ident("ull");
    case 't': ++pos_; return parse_ident("rue");
    case 'f': ++pos_; return parse_ident("alse");
    case '"': return parse_string(scratch, false);
    case '[':
    case '{': {
      // Form only: skipped strings are not checked for UTF-8 or surrogates.
      const bool list = c == '[';
      const char close = list ? ']' : '}';
      if (!enter()) return false;
      ++pos_;
      skip_blanks();
      if (!at_end() && in_[pos_] == close) {
        ++pos_;
        leave();
        return true;
      }
      for (;;) {
        if (!list) {
          skip_blanks();
          if (at_end()) return fail_peek("EOF while parsing an object");
          if (in_[pos_] != '"') return fail_peek("key must be a string");
          if (!parse_string(scratch, false)) return false;
          colon_pending_ = true;
        }
        if (!skip_value()) return false;
        skip_blanks();
        if (at_end()) return fail_peek(list ? "EOF while parsing a list" : "EOF while parsing an object");
        char d = in_[pos_];
        if (d == close) break;
        if (d != ',') return fail_peek(list ? "expected `,` or `]`" : "expected `,` or `}`");
        ++pos_;
      }
      ++pos_;
      leave();
      return true;
    }
    default: {
      if (c != '-' && !is_digit(c)) return fail_peek("expected value");
      Number n;
      return parse_number(n, true);
    }
  }
}

bool JsonReader::begin_container(char open, std::string_view expectation) {
  if (!begin_value()) return false;
  if (at_end()) return fail_peek("EOF while parsing a value");
  if (in_[pos_] != open) return fail_invalid_type(expectation);
  if (!enter()) return false;
  ++pos_;
  first_.push_back(true);
  return true;
}

bool JsonReader::begin_object(std::string_view expectation) { return begin_container('{', expectation); }
bool JsonReader::begin_array(std::string_view expectation) { return begin_container('[', expectation); }

// Up to the next member of the open object or array; `more` false at its end.
bool JsonReader::next_member(char close, bool& more) {
  more = false;
  const bool list = close == ']';
  skip_blanks();
  if (at_end()) return fail_peek(list ? "EOF while parsing a list" : "EOF while parsing an object");
  char c = in_[pos_];
  if (c == close) return true;
  if (c == ',' && !first_.back()) {
    ++pos_;
    skip_blanks();
  } else if (!first_.back()) {
    return fail_peek(list ? "expected `,` or `]`" : "expected `,` or `}`");
  }
  first_.back() = false;
  if (at_end()) return fail_peek("EOF while parsing a value");
  if (in_[pos_] == close) return fail_peek("trailing comma");
  more = true;
  return true;
}

bool JsonReader::next_key(std::string& key, bool& more) {
  if (colon_pending_ && !skip_value()) return false;  // the caller did not read the value
  if (!next_member('}', more) || !more) return !failed_;
  if (in_[pos_] != '"') {
    more = false;
    return fail_peek("key must be a string");
  }
  if (!parse_string(key, true)) return false;
  colon_pending_ = true;
  return true;
}

bool JsonReader::end_object() {
  skip_blanks();
  if (at_end()) return fail_peek("EOF while parsing an object");
  char c = in_[pos_];
  if (c == ',') return fail_peek("trailing comma");
  if (c != '}') return fail_peek("trailing characters");
  ++pos_;
  first_.pop_back();
  leave();
  return true;
}

bool JsonReader::next_element(bool& more) { return next_member(']', more); }

bool JsonReader::end_array() {
  skip_blanks();
  if (at_end()) return fail_peek("EOF while parsing a list");
  char c = in_[pos_];
  if (c == ',') {
    ++pos_;
    skip_blanks();
    return !at_end() && in_[pos_] == ']' ? fail_peek("trailing comma") : fail_peek("trailing characters");
  }
  if (c != ']') return fail_peek("trailing characters");
  ++pos_;
  first_.pop_back();
  leave();
  return true;
}

bool JsonReader::finish() {
  skip_blanks();
  if (!at_end()) return fail_peek("trailing characters");
  return true;
}

}  // namespace bjw
