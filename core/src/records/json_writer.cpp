// The compact JSON writer and the re-serialisation of parsed trees.
#include "records/json.h"

#include <string.h>

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "records/json_text.h"

namespace bjw {

using json_detail::utf8_sequence;

// Outside `Growth::Plain`, the buffer is grown by hand so the old text can be wiped before its
// memory is released. This holds only if each caller asks for an upper bound before appending;
// otherwise the string would reallocate by itself and leave the old bytes behind.
void JsonWriter::room(std::size_t n) {
  if (growth_ == Growth::Plain || out_.size() + n <= out_.capacity()) return;
  std::string bigger;
  bigger.reserve(std::max(out_.capacity() * 2, out_.size() + n));
  bigger.append(out_);
  explicit_bzero(out_.data(), out_.capacity());
  out_.swap(bigger);
}

// `first_` holds one flag per open container, true until its first item. A value after a key takes
// no comma, since the key already wrote it.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

void JsonWriter::null() {
  // Four letters and a possible comma.
  room(5);
  before_value();
  out_ += "null";
}

void JsonWriter::boolean(bool v) {
  room(6);
  before_value();
  out_ += v ? "true" : "false";
}

void JsonWriter::unsigned_integer(std::uint64_t v) {
  room(25);
  before_value();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void JsonWriter::signed_integer(std::int64_t v) {
  room(25);
  before_value();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void JsonWriter::f32(float v) {
  room(48);
  // JSON has no infinity or NaN. This test comes before `before_value`, because `null` calls that
  // itself and a second call could add another comma.
  if (!std::isfinite(v)) return null();
  before_value();
  append_json_f32(out_, v);
}

void JsonWriter::f64(double v) {
  room(48);
  if (!std::isfinite(v)) return null();
  before_value();
  append_json_f64(out_, v);
}

void JsonWriter::string(std::string_view v) {
  room(3 + 6 * v.size());
  before_value();
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  for (std::size_t i = 0; i < v.size();) {
    unsigned char c = static_cast<unsigned char>(v[i]);
    if (c >= 0x80) {
      std::size_t bad = 0, n = utf8_sequence(v, i, bad);
      if (n == 0) {
        out_ += "\xEF\xBF\xBD";  // keeps the whole text readable later
        i += bad;
      } else {
        out_.append(v.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        if (c < 0x20) {
          out_ += "\\u00";
          out_ += kHex[c >> 4];
          out_ += kHex[c & 15];
        } else {
          out_ += static_cast<char>(c);
        }
    }
    ++i;
  }
  out_ += '"';
}

void JsonWriter::begin_object() {
  room(2);
  before_value();
  out_ += '{';
  first_.push_back(true);
}

void JsonWriter::key(std::string_view name) {
  room(4 + 6 * name.size());
  // The name is written as a string value, which also places the comma between members.
  // `after_key_` is set only afterwards, or that comma would be lost.
  string(name);
  out_ += ':';
  after_key_ = true;
}

void JsonWriter::end_object() {
  room(1);
  out_ += '}';
  // The enclosing container's flag needs no update, as `before_value` cleared it when this one was
  // opened.
  first_.pop_back();
}

void JsonWriter::begin_array() {
  room(2);
  before_value();
  out_ += '[';
  first_.push_back(true);
}

void JsonWriter::end_array() {
  room(1);
  out_ += ']';
  first_.pop_back();
}

namespace json_detail {

namespace {
void write_tree(JsonWriter& w, const nlohmann::json& v, int depth) {
  using T = nlohmann::json::value_t;
  // Bounds the recursion. The root is depth 0, so anything nested more than 129 levels below it is
  // replaced by null, scalars included.
  if (depth > 129) return w.null();
  switch (v.type()) {
    case T::boolean: return w.boolean(v.get<bool>());
    case T::number_integer: return w.signed_integer(v.get<std::int64_t>());
    case T::number_unsigned: return w.unsigned_integer(v.get<std::uint64_t>());
    case T::number_float: return w.f64(v.get<double>());
    case T::string: return w.string(v.get_ref<const std::string&>());
    case T::array:
      w.begin_array();
      for (const auto& e : v) write_tree(w, e, depth + 1);
      return w.end_array();
    case T::object:
      w.begin_object();
      // `nlohmann::json` keeps its objects sorted by key, so members come out in that order, not
      // in the order of the parsed text.
      for (const auto& [k, e] : v.items()) {
        w.key(k);
        write_tree(w, e, depth + 1);
      }
      return w.end_object();
    // Takes null itself and the kinds with no JSON text, such as binary.
    default: return w.null();
  }
}
}  // namespace

std::string tree_text(const nlohmann::json& value) {
  JsonWriter w;
  write_tree(w, value, 0);
  return w.take();
}

}  // namespace json_detail

}  // namespace bjw
