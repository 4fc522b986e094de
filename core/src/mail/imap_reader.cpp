#include "mail/imap_reader.h"

#include <algorithm>
#include <fmt/format.h>
#include <utility>

#include "text/unicode.h"

namespace bjw {

OwnWords ImapError::description() const { return {error().message}; }

Error ImapError::error() const {
  switch (kind) {
    case Kind::no: return Error(ErrorCode::imap_no_response, {detail});
    case Kind::bad: return Error(ErrorCode::imap_bad_response, {detail});
    case Kind::io: return Error(ErrorCode::imap_io, {detail});
    case Kind::closed: return Error(ErrorCode::imap_connection_lost);
    case Kind::parse: return Error(ErrorCode::imap_parse, {detail});
    case Kind::validate: return Error(ErrorCode::imap_validate, {detail});
    case Kind::timeout: return Error(ErrorCode::imap_timeout);
    case Kind::stopped:
    case Kind::too_large:
    case Kind::wrong_protocol: break;
  }
  return Error(detail);  // the German text its maker gave (a stop, a cap, a wrong protocol)
}

std::optional<std::uint32_t> parse_imap_number(std::string_view text) {
  if (text.size() > 10) return std::nullopt;
  return parse_decimal_u32(text);
}

namespace {

std::unexpected<ImapError> imap_fail(ImapError::Kind kind, std::string detail) {
  return std::unexpected(ImapError{kind, std::move(detail)});
}

ImapError from_io(const IoError& e) {
  switch (e.kind) {
    case IoError::Kind::timeout: return {ImapError::Kind::timeout, {}};
    case IoError::Kind::stopped: return {ImapError::Kind::stopped, e.detail};
    case IoError::Kind::closed: return {ImapError::Kind::closed, {}};
    case IoError::Kind::too_long: return {ImapError::Kind::too_large, e.detail};
    case IoError::Kind::failed: break;
  }
  return {ImapError::Kind::io, e.detail};
}

bool is_atom_end(char c) { return c == ' ' || c == '(' || c == ')' || c == '"' || c == '{'; }

// One response being parsed: the current line (without its line end) and the
// position in it; a literal at the end of a line pulls in the next line.
class Parser {
 public:
  Parser(BufferedReader& reader, const MailLimits& limits, const ImapReader::Timer& timer)
      : reader_(reader), limits_(limits), timer_(timer) {}

  ImapResult<ImapResponse> parse() {
    if (auto ok = next_line(); !ok) return std::unexpected(ok.error());
    ImapResponse r;
    if (consume("+")) {
      r.kind = ImapResponse::Kind::continuation;
      consume(" ");
      r.text = std::string(rest());
      r.bytes = bytes_;
      return r;
    }
    std::string first = word();
    if (first.empty()) return imap_fail(ImapError::Kind::parse, "response without a tag");
    if (first == "*") {
      r.kind = ImapResponse::Kind::untagged;
    } else {
      r.kind = ImapResponse::Kind::tagged;
      r.tag = std::move(first);
    }
    std::string second = ascii_upper(word());
    if (second.empty()) return imap_fail(ImapError::Kind::parse, "response without a status or name");
    if (second == "OK" || second == "NO" || second == "BAD" || second == "BYE" || second == "PREAUTH") {
      r.status = std::move(second);
      status_text(r);
    } else if (r.kind == ImapResponse::Kind::tagged) {
      return imap_fail(ImapError::Kind::parse, "tagged response without a status");
    } else {
      if (auto n = parse_imap_number(second)) {
        r.number = n;
        second = ascii_upper(word());
        if (second.empty()) return imap_fail(ImapError::Kind::parse, "numbered response without a name");
      }
      r.name = std::move(second);
      if (auto ok = values(r.data, 0); !ok) return std::unexpected(ok.error());
    }
    r.bytes = bytes_;
    return r;
  }

 private:
  static std::string ascii_upper(std::string s) {
    for (char& c : s) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    return s;
  }

  ImapResult<void> next_line() {
    line_.clear();
    pos_ = 0;
    if (auto ok = reader_.read_line(line_, limits_.max_line_bytes, timer_.next()); !ok) {
      return std::unexpected(from_io(ok.error()));
    }
    bytes_ += line_.size();
    if (auto ok = within_response_cap(); !ok) return ok;
    if (line_.empty() || line_.back() != '\n') return imap_fail(ImapError::Kind::closed, {});
    line_.pop_back();
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    return {};
  }

  ImapResult<void> within_response_cap() const {
    if (bytes_ <= limits_.max_listing_bytes) return {};
    return imap_fail(ImapError::Kind::too_large,
                     fmt::format("Antwort des Servers ist groesser als {} Bytes", limits_.max_listing_bytes));
  }

  std::string_view rest() const { return std::string_view(line_).substr(pos_); }
  bool at_end() const { return pos_ >= line_.size(); }
  bool consume(std::string_view s) {
    if (rest().starts_with(s)) {
      pos_ += s.size();
      return true;
    }
    return false;
  }
  void skip_spaces() {
    while (pos_ < line_.size() && line_[pos_] == ' ') ++pos_;
  }
  // The next space-separated word of the line's head (tag, status, name).
  std::string word() {
    skip_spaces();
    const std::size_t start = pos_;
    while (pos_ < line_.size() && line_[pos_] != ' ') ++pos_;
    return line_.substr(start, pos_ - start);
  }

  // "[CODE args] text": the code up to the first "]" and the rest as text.
  void status_text(ImapResponse& r) {
    skip_spaces();
    if (consume("[")) {
      const std::size_t end = line_.find(']', pos_);
      const std::size_t stop = end == std::string::npos ? line_.size() : end;
      r.code = line_.substr(pos_, stop - pos_);
      pos_ = end == std::string::npos ? line_.size() : end + 1;
      skip_spaces();
    }
    r.text = std::string(rest());
  }

  // Values up to the end of the response (depth 0) or the closing ")".
  ImapResult<void> values(std::vector<ImapValue>& out, int depth) {
    for (;;) {
      skip_spaces();
      if (at_end()) {
        if (depth > 0) return imap_fail(ImapError::Kind::parse, "unclosed list");
        return {};
      }
      const char c = line_[pos_];
      if (c == ')') {
        if (depth == 0) return imap_fail(ImapError::Kind::parse, "unexpected ')'");
        ++pos_;
        return {};
      }
      if (++value_count_ > kMaxImapValues) {
        return imap_fail(ImapError::Kind::too_large, "IMAP-Antwort enthaelt zu viele Werte");
      }
      ImapValue v;
      if (c == '(' && depth + 1 > kMaxImapDepth) {
        v.kind = ImapValue::Kind::truncated;
        if (auto ok = skip_list(); !ok) return ok;
      } else if (c == '(') {
        ++pos_;
        v.kind = ImapValue::Kind::list;
        if (auto ok = values(v.items, depth + 1); !ok) return ok;
      } else if (c == '"') {
        if (auto ok = quoted(v); !ok) return ok;
      } else if (c == '{' || (c == '~' && rest().starts_with("~{"))) {
        if (auto ok = literal(v); !ok) return ok;
      } else if (auto ok = atom(v); !ok) {
        return ok;
      }
      out.push_back(std::move(v));
    }
  }

  // A list from its "(" to the matching ")", literals included, nothing kept;
  // the line and response caps still bound it.
  ImapResult<void> skip_list() {
    std::size_t open = 0;
    ImapValue scratch;
    for (;;) {
      skip_spaces();
      if (at_end()) return imap_fail(ImapError::Kind::parse, "unclosed list");
      const char c = line_[pos_];
      scratch = {};
      if (c == '(') {
        ++open;
        ++pos_;
      } else if (c == ')') {
        ++pos_;
        if (--open == 0) return {};
      } else if (c == '"') {
        if (auto ok = quoted(scratch); !ok) return ok;
      } else if (c == '{' || (c == '~' && rest().starts_with("~{"))) {
        if (auto ok = literal(scratch, false); !ok) return ok;
      } else if (auto ok = atom(scratch); !ok) {
        return ok;
      }
    }
  }

  ImapResult<void> quoted(ImapValue& v) {
    v.kind = ImapValue::Kind::string;
    for (++pos_; pos_ < line_.size(); ++pos_) {
      char c = line_[pos_];
      if (c == '"') {
        ++pos_;
        return {};
      }
      if (c == '\\' && pos_ + 1 < line_.size()) c = line_[++pos_];
      v.text += c;
    }
    return imap_fail(ImapError::Kind::parse, "unterminated quoted string");
  }

  // "{n}" (or "{n+}", "~{n}") as the last token of a line, then n bytes, then
  // the rest of the response on the next line.
  ImapResult<void> literal(ImapValue& v, bool keep = true) {
    if (line_[pos_] == '~') ++pos_;
    const std::size_t close = line_.find('}', pos_);
    if (close == std::string::npos || close + 1 != line_.size()) {
      return imap_fail(ImapError::Kind::parse, "literal not at the end of a line");
    }
    std::string_view digits = std::string_view(line_).substr(pos_ + 1, close - pos_ - 1);
    if (digits.ends_with('+')) digits.remove_suffix(1);
    const auto n = parse_imap_number(digits);
    if (!n) return imap_fail(ImapError::Kind::parse, "bad literal size");
    // Past the message cap: one message's own doing (a header block of a
    // sender's making), not the server's, so the answer goes on without it.
    const bool oversized = *n > limits_.max_message_bytes;
    if (oversized) keep = false;
    else bytes_ += *n;
    if (auto ok = within_response_cap(); !ok) return ok;
    v.kind = ImapValue::Kind::string;
    if (keep) v.text.reserve(std::min<std::size_t>(*n, 1u << 20));
    std::size_t left = *n;
    while (left > 0) {
      if (!keep) v.text.clear();
      auto got = reader_.read_up_to(v.text, keep ? left : std::min<std::size_t>(left, 1u << 16), timer_.next());
      if (!got) return std::unexpected(from_io(got.error()));
      left -= *got;
    }
    if (oversized) {
      v.kind = ImapValue::Kind::oversized;
      v.text = std::to_string(*n);
    }
    return next_line();
  }

  ImapResult<void> atom(ImapValue& v) {
    const std::size_t start = pos_;
    while (pos_ < line_.size() && !is_atom_end(line_[pos_])) {
      if (line_[pos_] == '[') {
        // A section such as BODY[HEADER.FIELDS (FROM)] is one atom, spaces
        // included. Without a "]" on the line the server cut the name it
        // echoes (Cyrus does past about 93 characters): the atom then ends as
        // any other, so the value after it is still read and the answer stays
        // in step; the caller sees a name that never closes.
        const std::size_t end = line_.find(']', pos_);
        if (end != std::string::npos) {
          pos_ = end + 1;
          continue;
        }
      }
      ++pos_;
    }
    if (pos_ == start) return imap_fail(ImapError::Kind::parse, fmt::format("unexpected '{}'", line_[pos_]));
    v.text = line_.substr(start, pos_ - start);
    if (v.text.size() == 3 && equals_ignore_ascii_case(v.text, "NIL")) {
      v.kind = ImapValue::Kind::nil;
      v.text.clear();
    }
    return {};
  }

  BufferedReader& reader_;
  const MailLimits& limits_;
  const ImapReader::Timer& timer_;
  std::string line_;
  std::size_t pos_ = 0;
  std::size_t bytes_ = 0;
  std::size_t value_count_ = 0;
};

}  // namespace

ImapReader::ImapReader(BufferedReader& reader, const MailLimits& limits) : reader_(reader), limits_(limits) {}

ImapResult<ImapResponse> ImapReader::read(const Timer& timer) { return Parser(reader_, limits_, timer).parse(); }

}  // namespace bjw
