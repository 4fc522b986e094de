// The text forms shared by the JSON writer and reader: UTF-8 sequences, the
// shortest round-trip texts of floats, and the quoting of the error texts.
#include "records/json_text.h"

#include <charconv>

#include "records/json.h"

namespace bjw {

namespace {

// ---- float texts ----

// Shortest digits and decimal exponent: value = 0.d1d2d3... * 10^kk.
struct Shortest {
  bool negative = false;
  char digits[32] = {};
  int length = 0;
  int kk = 0;
};

// Splits the scientific text at 'e' and drops the point: 12.5 prints as "1.25e+01", giving digits
// "125" and kk = 2. `v` must be finite, because the texts of infinity and NaN have no exponent to
// parse.
template <class F>
Shortest shortest_digits(F v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view t(buf, static_cast<std::size_t>(res.ptr - buf));
  Shortest s;
  std::size_t i = 0;
  if (t[i] == '-') {
    s.negative = true;
    ++i;
  }
  for (; i < t.size() && t[i] != 'e'; ++i)
    if (t[i] != '.') s.digits[s.length++] = t[i];
  int exp = 0;
  // `from_chars` accepts a minus sign but not a plus, so the plus is stepped over.
  std::from_chars(t.data() + i + 1 + (t[i + 1] == '+' ? 1 : 0), t.data() + t.size(), exp);
  s.kk = exp + 1;
  return s;
}

// The layout of the shortest text: plain decimal inside the span given by
// `max_kk` and `min_kk`, exponent notation outside it.
void append_layout(std::string& out, const Shortest& s, int max_kk, int min_kk) {
  if (s.negative) out += '-';
  std::string_view d(s.digits, static_cast<std::size_t>(s.length));
  // The number of zeros to add after the digits; negative when the decimal point falls inside or
  // before them.
  int k = s.kk - s.length;
  int kk = s.kk;
  // Zero has no meaningful exponent, so it skips the range tests. The sign is already out, which
  // makes negative zero "-0.0".
  if (d == "0") {
    out += "0.0";
  } else if (k >= 0 && kk <= max_kk) {
    // 1200 has digits "12", kk = 4 and k = 2, giving "1200.0". The ".0" keeps a whole number
    // recognisable as a float.
    out += d;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_kk) {
    // Digits "125" with kk = 2 split into "12.5".
    out += d.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += d.substr(static_cast<std::size_t>(kk));
  } else if (kk > min_kk && kk <= 0) {
    // Digits "125" with kk = -2 take two zeros after the point: "0.00125".
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d;
  } else {
    out += d[0];
    if (d.size() > 1) {
      out += '.';
      out += d.substr(1);
    }
    out += 'e';
    // The exponent is one less than kk because here the first digit stands before the point, not
    // after it.
    out += std::to_string(kk - 1);
  }
}

}  // namespace

// The limits differ by type. Here 1e12 is still plain and 1e13 takes an exponent; for doubles the
// switch is between 1e15 and 1e16. At the small end 1e-6 is "0.000001" as a float but "1e-6" as a
// double.
void append_json_f32(std::string& out, float v) { append_layout(out, shortest_digits(v), 13, -6); }
void append_json_f64(std::string& out, double v) { append_layout(out, shortest_digits(v), 16, -5); }

namespace json_detail {

// Length of the valid sequence at s[i], or 0 with `bad` set to the length of
// the maximal invalid subpart (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t need = 0;
  // These bounds apply to the second byte only. The narrowed ones below exclude overlong forms
  // (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, or a lead byte that can't start any valid sequence.
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    unsigned char lower = k == 1 ? lo : 0x80, upper = k == 1 ? hi : 0xBF;
    if (i + k >= s.size() || b(i + k) < lower || b(i + k) > upper) {
      // The k bytes before the failure were acceptable and form the invalid part. E2 82 41 gives
      // 2, so the caller resumes at 41.
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad = 0, n = utf8_sequence(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Encodes without checking: `cp` must be at most 0x10FFFF, and a surrogate would come out as three
// bytes that `utf8_sequence` rejects. For example, 0x20AC becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string f64_text(double v) {
  std::string s;
  append_json_f64(s, v);
  return s;
}

// A string quoted the way the error texts quote what was found.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad = 0, n = utf8_sequence(s, i, bad);
    // Invalid input still advances by at least one byte, so the loop ends.
    if (n == 0) n = bad;
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = c;
    if (n == 2) cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
    switch (c) {
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
          char hex[8];
          auto r = std::to_chars(hex, hex + sizeof hex, cp, 16);
          out += "\\u{";
          out.append(hex, r.ptr);
          out += '}';
        } else {
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string one_of(std::span<const std::string_view> names) {
  if (names.empty()) return "there are no variants";
  std::string out;
  // A single name gets neither prefix nor separator.
  if (names.size() > 2) out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " or " : ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

}  // namespace json_detail

}  // namespace bjw
