#pragma once
// The IMAP response reader: turns the bytes a server sends into whole
// responses (a line with its literals), one at a time. It knows no commands;
// the session (imap_client.h) gives the responses their meaning. Lines,
// literals and whole responses are capped by MailLimits, nesting and value
// counts by the constants below, so hostile input ends in an error, never in a
// crash, a hang or unbounded memory.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/connection.h"
#include "records/error.h"
#include "mail/timeouts.h"

namespace bjw {

// Nested lists kept in one response; a list below it is skipped whole and
// stands as a `truncated` value, so one hostile item does not fail the answer.
inline constexpr int kMaxImapDepth = 100;
inline constexpr std::size_t kMaxImapValues = 1u << 20;  // values in one response

// An IMAP failure, as the protocol layer describes it (the text inside
// "IMAP-Login fehlgeschlagen: {}" and the cause of the mailbox operations).
struct ImapError {
  // wrong_protocol: the server greeted as another protocol's server (detail: the German text).
  enum class Kind { timeout, stopped, io, closed, parse, too_large, no, bad, validate, wrong_protocol };
  Kind kind = Kind::parse;
  std::string detail;
  // The command never reached the server: refused unsent, or writing it failed.
  bool unsent = false;
  // As an error with its code (imap_no_response, imap_bad_response, imap_io,
  // imap_connection_lost, imap_parse, imap_validate, imap_timeout), which the
  // page words in its language; a stop, a cap and a wrong protocol as the
  // German text they came with.
  Error error() const;
  // Its German text: "no response: {}", "bad response: {}", "io: {}",
  // "connection lost", "parse: {}", "validate: {}", ...
  OwnWords description() const;
  // The command failed as a whole: the server answered NO or BAD, or the
  // command never reached it. Anything else broke off while its answer was read.
  bool refused_or_unsent() const { return unsent || kind == Kind::no || kind == Kind::bad; }
};
template <class T>
using ImapResult = std::expected<T, ImapError>;

// A value inside a response: an atom (numbers and flags included), a string
// (quoted or literal, as bytes), NIL, a parenthesised list, a list nested
// past kMaxImapDepth whose content was skipped (`truncated`), or a literal
// past `max_message_bytes` that was read off the stream and dropped
// (`oversized`, `text` its size in decimal), so the answer stays in step.
struct ImapValue {
  enum class Kind { atom, string, nil, list, truncated, oversized };
  Kind kind = Kind::atom;
  std::string text;
  std::vector<ImapValue> items;

  bool is_text() const { return kind == Kind::atom || kind == Kind::string; }
  bool operator==(const ImapValue&) const = default;
};

struct ImapResponse {
  enum class Kind { untagged, tagged, continuation };
  Kind kind = Kind::untagged;
  std::string tag;     // tagged responses only
  std::string status;  // OK, NO, BAD, BYE or PREAUTH (upper case); empty for data
  std::string code;    // a status response's code without its brackets, e.g. "UIDNEXT 43"
  std::string text;    // a status response's or continuation's text
  std::optional<std::uint32_t> number;  // "* 12 FETCH ..." gives 12
  std::string name;                     // data name in upper case: FETCH, SEARCH, EXISTS, ...
  std::vector<ImapValue> data;          // the values after the name
  std::size_t bytes = 0;                // bytes on the wire, literals included
};

// A decimal number of 1 to 10 digits that fits 32 bits; none otherwise.
std::optional<std::uint32_t> parse_imap_number(std::string_view text);

class ImapReader {
 public:
  // Reads through `reader` (borrowed). Lines are capped at
  // `limits.max_line_bytes`; a literal past `limits.max_message_bytes` is
  // drained in pieces and stands as an `oversized` value (its bytes count
  // toward no cap, since none is kept).
  ImapReader(BufferedReader& reader, const MailLimits& limits);

  // Waits for each line and each literal chunk until `next_deadline()` of
  // the moment it starts waiting: a fixed deadline or a fresh idle time-out.
  struct Timer {
    std::optional<Deadline> fixed;
    std::chrono::milliseconds idle{0};
    Deadline next() const { return fixed ? *fixed : deadline_in(idle); }
  };
  ImapResult<ImapResponse> read(const Timer& timer);

 private:
  BufferedReader& reader_;
  MailLimits limits_;
};

}  // namespace bjw
