#pragma once
// The JSON form of every record: a compact writer and a strict reader, both
// driven by one declaration per record. Sources: json_text.cpp (UTF-8 and
// float texts), json_writer.cpp, json_reader.cpp (the pull reader) and
// json_record_reader.cpp (records over the pull reader).
//
// Declaring a record (once, beside the struct):
//
//   template <> struct JsonRecord<ScanFinding> {
//     static constexpr std::string_view name = "ScanFinding";
//     static constexpr auto fields = json_fields<ScanFinding>(
//         json_field<&ScanFinding::category>("category"),
//         json_field<&ScanFinding::confidence>("confidence"),
//         json_field<&ScanFinding::reason>("reason", {.secret = true}),
//         json_field<&ScanFinding::stage>("stage", json_default));
//     // optional: static constexpr bool object_only = true;  (refuses the array form)
//   };
//
// and an enum without data by its name table (index = enum value):
//
//   template <> struct JsonEnum<FindingStage> { static constexpr auto& names = kFindingStageNames; };
//
// Then: to_json(value) -> compact text; from_json<T>(text), from_json_bytes<T>(bytes),
// from_json_value<T>(nlohmann tree) -> Result<T>. Lists are std::vector<T>, absent values
// std::optional<T>. Other value types specialise JsonValue<T> with
//   static void write(JsonWriter&, const T&);
//   static bool read(JsonReader&, T&);      // false = error stored in the reader
//
// Field presence. Required (the default): a missing key fails with "missing field", a
// missing array element with "invalid length"; a std::optional member is then absent
// when its key is missing or null (but still needed as an array element). json_default:
// a missing key or missing trailing array element keeps the member's value in a
// default-constructed record (so `bool seen = true;` is the default). json_default_in_object:
// default for a missing key only. `null` is never a default for a non-optional member.
// A std::optional member without a default must be absent in T{} (no initializer).
//
// Secret fields: an error about a secret field's value never quotes it ("***" instead).
// In the array form of a record that has a secret field, no value of it is quoted, since
// a shifted element may hold the secret.
//
// Errors carry the reader's text, for text and bytes followed by " at line L column C"
// (both from 1, the column counting bytes). Every string taken in must be valid UTF-8.
// Nesting is limited to 127 levels of arrays and objects. Reading never yields a partly
// filled record. Writing never fails: invalid UTF-8 in a text is written as U+FFFD, a
// non-finite float as null. All functions are reentrant; objects are not shared.
#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "records/error.h"

namespace bjw {

class JsonWriter;
class JsonReader;

// Specialise for a value type with its own form (see the header comment).
template <class T>
struct JsonValue;
// Specialise to declare a record.
template <class T>
struct JsonRecord {};
// Specialise to declare an enum without data by its name table.
template <class E>
struct JsonEnum {};

template <class T>
concept JsonDeclaredRecord = requires {
  { JsonRecord<T>::name } -> std::convertible_to<std::string_view>;
  JsonRecord<T>::fields;
};
template <class E>
concept JsonDeclaredEnum = std::is_enum_v<E> && requires { JsonEnum<E>::names; };

// ---- writer ----------------------------------------------------------------

// Compact JSON: no blank between tokens, no final line break.
class JsonWriter {
 public:
  JsonWriter() = default;
  // Growing the output then moves it into a larger buffer and overwrites the
  // old one with zeros, so a text that holds secrets leaves no copy behind.
  enum class Growth : std::uint8_t { Plain, WipeOldBuffers };
  explicit JsonWriter(Growth growth) : growth_(growth) {}

  void null();
  void boolean(bool v);
  void unsigned_integer(std::uint64_t v);
  void signed_integer(std::int64_t v);
  void f32(float v);   // shortest text that reads back as the same float; null for NaN/inf
  void f64(double v);  // likewise for a double
  void string(std::string_view v);
  void begin_object();
  void key(std::string_view name);
  void end_object();
  void begin_array();
  void end_array();

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  // Makes room for `n` more bytes (at most what the next call appends).
  void room(std::size_t n);
  std::string out_;
  Growth growth_ = Growth::Plain;
  std::vector<bool> first_;  // per open container: nothing written yet
  bool after_key_ = false;
};

// The float texts on their own: 0.7f -> "0.7", 1.0f -> "1.0", 1e-7f -> "1e-7",
// 1e13f -> "1e13". Finite values only.
void append_json_f32(std::string& out, float v);
void append_json_f64(std::string& out, double v);

// ---- reader ----------------------------------------------------------------

// What the next value starts with (after blanks).
enum class JsonPeek : std::uint8_t { End, Object, Array, String, Number, True, False, Null, Other };

// A pull reader over one document. Each read consumes one value or stores the
// first error and returns false; after an error the reader must not be used
// further except for error(). Hand-written JsonValue readers use these calls.
class JsonReader {
 public:
  enum class Mode : std::uint8_t { Text, Tree };
  JsonReader(std::string_view input, Mode mode, bool redact);

  JsonPeek peek();
  bool read_null_if_present(bool& was_null);  // consumes a null
  bool read_string(std::string& out);
  bool read_bool(bool& out);
  bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view width);
  bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view width);
  bool read_float(double& out, std::string_view width);
  // A name of `names` as a string, or an object {"Name": null}; exact match.
  bool read_enum(std::span<const std::string_view> names, std::size_t& index);
  bool skip_value();
  // A number as written (after the syntax check), for readers that judge it
  // only later, such as a tag held back until the rest of its object is read.
  bool read_number_text(std::string& out);

  // Object walk: begin_object (fails with an invalid type naming `expectation`
  // when no object follows), then next_key until `more` is false, reading each
  // value in between, then end_object. Likewise for arrays with next_element.
  bool begin_object(std::string_view expectation);
  bool next_key(std::string& key, bool& more);
  bool end_object();
  bool begin_array(std::string_view expectation);
  bool next_element(bool& more);
  bool end_array();

  // Errors raised by a hand-written reader. fail_value: about the value just
  // read (positioned after it). fail_in_object / fail_in_array: about the
  // object or array being read (positioned at its end).
  bool fail_value(std::string message);
  bool fail_in_object(std::string message);
  bool fail_in_array(std::string message);
  // "invalid type: <what comes next>, expected <expectation>", consuming that value.
  bool fail_invalid_type(std::string_view expectation);

  // Whether quoting input text in an error is forbidden here (secret scope).
  bool redacting() const { return redact_; }
  bool set_redacting(bool on) {
    bool old = redact_;
    redact_ = on;
    return old;
  }
  Mode mode() const { return mode_; }

  bool finish();  // only blanks may follow the document
  Error error() const;

  // Declared records; used by JsonValue of a JsonDeclaredRecord.
  struct Field;
  struct Record {
    std::string_view name;
    std::span<const Field> fields;
    bool object_only = false;
  };
  bool read_record(const Record& record, void* object);

 private:
  struct Number;
  bool begin_value();  // takes a pending colon, then blanks
  bool begin_container(char open, std::string_view expectation);
  bool next_member(char close, bool& more);
  bool fail_in_object_unpositioned(std::string message);
  bool fail_at(std::string message, std::size_t index);
  bool fail_peek(std::string message);
  bool fail_here(std::string message);
  bool unpositioned(std::string message);
  bool settle_in_object();
  bool settle_in_array();
  void skip_blanks();
  bool at_end() const { return pos_ >= in_.size(); }
  bool enter();
  void leave() { ++depth_left_; }
  bool parse_ident(std::string_view rest);
  bool parse_string(std::string& out, bool validate);
  bool parse_escape(std::string& out, bool validate);
  bool hex4(std::uint16_t& out);
  bool parse_number(Number& out, bool skipping);
  // The integer that read_unsigned and read_signed share: fails for a value that is
  // no number or a fractional one; `shown` is its text for an error (hidden when redacting).
  bool read_integer(Number& out, std::string& shown, std::string_view width);
  bool parse_colon();
  std::string describe_next(bool& ok);
  bool read_enum_tree(std::span<const std::string_view> names, std::size_t& index);
  bool read_record_array(const Record& record, void* object);
  bool read_record_object(const Record& record, void* object);

  std::string_view in_;
  std::size_t pos_ = 0;
  Mode mode_;
  bool redact_;
  int depth_left_ = 128;
  bool colon_pending_ = false;  // a key was read; its colon is taken with the value
  std::vector<bool> first_;     // per open object or array: no member read yet
  bool failed_ = false;
  bool positioned_ = false;
  std::size_t error_index_ = 0;
  std::string message_;
};

// One declared field of a record, type-erased over the record.
struct JsonReader::Field {
  std::string_view name;
  bool default_in_object = false;
  bool default_in_array = false;
  bool secret = false;
  bool optional = false;  // the member is a std::optional
  void (*write)(JsonWriter&, const void* record) = nullptr;
  bool (*read)(JsonReader&, void* record) = nullptr;
};
using JsonField = JsonReader::Field;

struct JsonFieldOptions {
  bool default_in_object = false;
  bool default_in_array = false;
  bool secret = false;
};
inline constexpr JsonFieldOptions json_default{.default_in_object = true, .default_in_array = true};
inline constexpr JsonFieldOptions json_default_in_object{.default_in_object = true};

namespace json_detail {
template <class M, class C>
C owner_of(M C::*);
template <class M, class C>
M member_of(M C::*);
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
}  // namespace json_detail

template <class Owner>
struct JsonFieldOf {
  JsonField field;
};

template <auto Member>
constexpr auto json_field(std::string_view name, JsonFieldOptions options = {}) {
  using Owner = decltype(json_detail::owner_of(Member));
  using M = decltype(json_detail::member_of(Member));
  JsonField f{name, options.default_in_object, options.default_in_array, options.secret,
              json_detail::is_optional<M>, nullptr, nullptr};
  f.write = [](JsonWriter& w, const void* r) { JsonValue<M>::write(w, static_cast<const Owner*>(r)->*Member); };
  f.read = [](JsonReader& rd, void* r) { return JsonValue<M>::read(rd, static_cast<Owner*>(r)->*Member); };
  return JsonFieldOf<Owner>{f};
}

template <class Owner, class... F>
  requires(std::same_as<F, JsonFieldOf<Owner>> && ...)
constexpr std::array<JsonField, sizeof...(F)> json_fields(F... fields) {
  static_assert(sizeof...(F) <= 64, "a record has at most 64 fields");
  return {fields.field...};
}

// ---- value forms ------------------------------------------------------------

template <>
struct JsonValue<bool> {
  static void write(JsonWriter& w, bool v) { w.boolean(v); }
  static bool read(JsonReader& r, bool& v) { return r.read_bool(v); }
};

template <>
struct JsonValue<std::string> {
  static void write(JsonWriter& w, const std::string& v) { w.string(v); }
  static bool read(JsonReader& r, std::string& v) { return r.read_string(v); }
};

namespace json_detail {
template <class T>
constexpr std::string_view width_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}
}  // namespace json_detail

template <class T>
  requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>)
struct JsonValue<T> {
  static void write(JsonWriter& w, T v) {
    if constexpr (std::is_signed_v<T>) {
      w.signed_integer(v);
    } else {
      w.unsigned_integer(v);
    }
  }
  static bool read(JsonReader& r, T& v) {
    if constexpr (std::is_signed_v<T>) {
      std::int64_t x = 0;
      if (!r.read_signed(x, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                         json_detail::width_name<T>()))
        return false;
      v = static_cast<T>(x);
    } else {
      std::uint64_t x = 0;
      if (!r.read_unsigned(x, std::numeric_limits<T>::max(), json_detail::width_name<T>())) return false;
      v = static_cast<T>(x);
    }
    return true;
  }
};

template <>
struct JsonValue<float> {
  static void write(JsonWriter& w, float v) { w.f32(v); }
  // Beyond the float range fails like beyond the double range: read as
  // infinity it would be written as null and no longer read back.
  static bool read(JsonReader& r, float& v) {
    double d = 0;
    if (!r.read_float(d, "f32")) return false;
    v = static_cast<float>(d);
    return !std::isinf(v) || r.fail_value("number out of range");
  }
};

template <>
struct JsonValue<double> {
  static void write(JsonWriter& w, double v) { w.f64(v); }
  static bool read(JsonReader& r, double& v) { return r.read_float(v, "f64"); }
};

template <class T>
struct JsonValue<std::optional<T>> {
  static void write(JsonWriter& w, const std::optional<T>& v) {
    if (v) {
      JsonValue<T>::write(w, *v);
    } else {
      w.null();
    }
  }
  static bool read(JsonReader& r, std::optional<T>& v) {
    bool was_null = false;
    if (!r.read_null_if_present(was_null)) return false;
    if (was_null) {
      v.reset();
      return true;
    }
    return JsonValue<T>::read(r, v.emplace());
  }
};

template <class T>
struct JsonValue<std::vector<T>> {
  static void write(JsonWriter& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& e : v) JsonValue<T>::write(w, e);
    w.end_array();
  }
  static bool read(JsonReader& r, std::vector<T>& v) {
    v.clear();
    if (!r.begin_array("a sequence")) return false;
    for (;;) {
      bool more = false;
      if (!r.next_element(more)) return false;
      if (!more) break;
      if (!JsonValue<T>::read(r, v.emplace_back())) return false;
    }
    return r.end_array();
  }
};

template <JsonDeclaredEnum E>
struct JsonValue<E> {
  static void write(JsonWriter& w, E v) { w.string(JsonEnum<E>::names[static_cast<std::size_t>(v)]); }
  static bool read(JsonReader& r, E& v) {
    std::size_t index = 0;
    if (!r.read_enum(std::span<const std::string_view>(JsonEnum<E>::names), index)) return false;
    v = static_cast<E>(index);
    return true;
  }
};

namespace json_detail {
template <class T>
constexpr bool record_object_only() {
  if constexpr (requires { JsonRecord<T>::object_only; }) {
    return JsonRecord<T>::object_only;
  } else {
    return false;
  }
}
}  // namespace json_detail

template <JsonDeclaredRecord T>
struct JsonValue<T> {
  static void write(JsonWriter& w, const T& v) {
    w.begin_object();
    for (const JsonField& f : JsonRecord<T>::fields) {
      w.key(f.name);
      f.write(w, &v);
    }
    w.end_object();
  }
  static bool read(JsonReader& r, T& v) {
    static constexpr JsonReader::Record record{JsonRecord<T>::name, JsonRecord<T>::fields,
                                               json_detail::record_object_only<T>()};
    return r.read_record(record, &v);
  }
};

// ---- entry points -----------------------------------------------------------

struct JsonReadOptions {
  bool redact = false;  // quote no input text in errors (a secret argument)
};

template <class T>
std::string to_json(const T& value) {
  JsonWriter w;
  JsonValue<T>::write(w, value);
  return w.take();
}

namespace json_detail {
// Text of a parsed value tree in its own key order; depth beyond the reader's
// limit is cut off (the reader fails there anyway).
std::string tree_text(const nlohmann::json& value);

template <class T>
Result<T> read_document(std::string_view input, JsonReader::Mode mode, JsonReadOptions options) {
  JsonReader r(input, mode, options.redact);
  T value{};
  if (!JsonValue<T>::read(r, value) || !r.finish()) return std::unexpected(r.error());
  return value;
}
}  // namespace json_detail

// From text; every string must be valid UTF-8 as from bytes.
template <class T>
Result<T> from_json(std::string_view text, JsonReadOptions options = {}) {
  return json_detail::read_document<T>(text, JsonReader::Mode::Text, options);
}

// From raw bytes (a decrypted file); a string that is not valid UTF-8 fails
// with "invalid unicode code point".
template <class T>
Result<T> from_json_bytes(std::span<const std::uint8_t> bytes, JsonReadOptions options = {}) {
  return from_json<T>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), options);
}

// From an already parsed tree (command arguments): messages carry no position,
// and a record array longer than its fields fails with "invalid length <n>,
// expected fewer elements in array".
template <class T>
Result<T> from_json_value(const nlohmann::json& value, JsonReadOptions options = {}) {
  return json_detail::read_document<T>(json_detail::tree_text(value), JsonReader::Mode::Tree, options);
}

}  // namespace bjw
