#include "mail/pop3_client.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "mail/tls.h"
#include "runtime/module_log.h"
#include "runtime/stop.h"
#include "text/unicode.h"

namespace bjw {

struct Pop3Connection::Impl {
  Pop3SessionTurn turn;  // first: given back only once the stream below has gone
  std::unique_ptr<ByteStream> stream;
  BufferedReader reader;
  MailLimits limits;
  std::vector<std::string> secrets;
  Pop3Connection::Break broken = Pop3Connection::Break::none;
  // Set once logged in: where an end without an answered QUIT is noted.
  std::string session_key;
  Pop3SessionLedger* ledger = nullptr;
  bool quit_answered = false;

  Impl(std::unique_ptr<ByteStream> s, const MailLimits& l, std::vector<std::string> sec)
      : stream(std::move(s)), reader(*stream), limits(l), secrets(std::move(sec)) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (ledger != nullptr && !quit_answered) ledger->ended_unclean(session_key, mail_clock(limits)->now());
  }
};

Pop3Connection::Pop3Connection(std::unique_ptr<ByteStream> stream, const MailLimits& limits,
                               std::vector<std::string> secrets)
    : impl_(std::make_unique<Impl>(std::move(stream), limits, std::move(secrets))) {}
Pop3Connection::Pop3Connection(Pop3Connection&&) noexcept = default;
Pop3Connection& Pop3Connection::operator=(Pop3Connection&&) noexcept = default;
Pop3Connection::~Pop3Connection() = default;

ByteStream& Pop3Connection::stream() { return *impl_->stream; }
BufferedReader& Pop3Connection::reader() { return impl_->reader; }
const MailLimits& Pop3Connection::limits() const { return impl_->limits; }
std::string Pop3Connection::masked(std::string_view server_line) const { return server_text(server_line, impl_->secrets); }
Pop3Connection::Break Pop3Connection::broken() const { return impl_->broken; }
void Pop3Connection::mark_broken(Break how) { impl_->broken = how; }
void Pop3Connection::logged_in(std::string key, Pop3SessionLedger& ledger) {
  ledger.logged_in(key);
  impl_->session_key = std::move(key);
  impl_->ledger = &ledger;
}
void Pop3Connection::quit_answered() { impl_->quit_answered = true; }
void Pop3Connection::hold_turn(Pop3SessionTurn turn) { impl_->turn = std::move(turn); }

namespace {

// What is left of a connection after close(): the end of the stream.
class ClosedStream final : public ByteStream {
 public:
  IoResult<std::size_t> read_some(std::span<char>, Deadline) override { return 0; }
  IoResult<void> write_all(std::string_view, Deadline) override {
    return io_fail(IoError::Kind::closed, "Verbindung wurde geschlossen");
  }
};

}  // namespace

void Pop3Connection::close() {
  auto closed = std::make_unique<Impl>(std::make_unique<ClosedStream>(), impl_->limits, std::move(impl_->secrets));
  closed->broken = Break::transport;
  impl_ = std::move(closed);  // the old stream goes, and with it the socket
}

namespace {


}  // namespace

Result<void> pop3_send_command(Pop3Connection& connection, std::string_view command) {
  if (has_line_break_or_nul(command)) {
    return std::unexpected(Error(ErrorCode::pop3_send_failed).with_cause(Error(ErrorCode::pop3_command_chars)));
  }
  auto sent = connection.stream().write_all(fmt::format("{}\r\n", command), deadline_in(connection.limits().pop3_send));
  if (sent) return {};
  connection.mark_broken(Pop3Connection::Break::transport);  // part of the command may have gone out
  return std::unexpected(
      stage_error(sent.error(), Error(ErrorCode::pop3_send_timeout), Error(ErrorCode::pop3_send_failed)));
}

Result<std::string> read_pop3_line(Pop3Connection& connection) {
  std::string line;
  auto read = connection.reader().read_line(line, connection.limits().max_line_bytes,
                                            deadline_in(connection.limits().pop3_line));
  if (!read) {
    connection.mark_broken(read.error().kind == IoError::Kind::too_long ? Pop3Connection::Break::line_past_cap
                                                                        : Pop3Connection::Break::transport);
    if (read.error().kind == IoError::Kind::closed) return fail(ErrorCode::pop3_closed);
    return std::unexpected(stage_error(read.error(), Error(ErrorCode::pop3_read_timeout), Error(ErrorCode::pop3_read_failed)));
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

Result<std::string> read_pop3_status(Pop3Connection& connection) {
  auto line = read_pop3_line(connection);
  if (!line) return line;
  if (line->starts_with("+OK")) return line;
  return std::unexpected(pop3_answer_error(connection.masked(*line)));
}

Result<std::string> read_pop3_multiline(Pop3Connection& connection) {
  if (auto status = read_pop3_status(connection); !status) return std::unexpected(status.error());
  const std::size_t cap = connection.limits().max_message_bytes;
  std::string out;
  for (;;) {
    auto line = read_pop3_line(connection);
    if (!line) return line;
    std::string_view data = *line;
    if (data == ".") return out;
    if (data.starts_with('.')) data.remove_prefix(1);
    if (out.size() + data.size() + 2 > cap) {
      connection.mark_broken(Pop3Connection::Break::answer_past_cap);
      return std::unexpected(
          Error(ErrorCode::pop3_read_failed).with_cause(Error(ErrorCode::pop3_answer_too_big, {std::to_string(cap)})));
    }
    out.append(data);
    out.append("\r\n");
  }
}

Result<std::vector<std::pair<std::uint32_t, std::string>>> pop3_uidl(Pop3Connection& connection) {
  if (auto sent = pop3_send_command(connection, "UIDL"); !sent) return std::unexpected(sent.error());
  auto answer = read_pop3_multiline(connection);
  if (!answer) {
    return std::unexpected(
        Error(ErrorCode::pop3_no_uidl).with_cause(answer.error()));
  }
  std::vector<std::pair<std::uint32_t, std::string>> list;
  std::string_view rest = *answer;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    const auto pieces = split_white_space(line);
    if (pieces.empty()) continue;
    // One leading "+" is allowed before the digits.
    const auto number = parse_decimal_u32(pieces[0].starts_with('+') ? pieces[0].substr(1) : pieces[0]);
    // A number without a UIDL is a message all the same (a server that takes a
    // mail's own empty X-UIDL header as its UIDL lists "2 "): it is kept with
    // an empty UIDL, for pop3_listing to key. UIDLs are printable ASCII by the
    // protocol; anything else is kept, made valid UTF-8.
    if (number) list.emplace_back(*number, pieces.size() < 2 ? std::string() : make_valid_utf8(pieces[1]));
  }
  return list;
}

bool Pop3Listing::ids_unclear() const {
  return unreadable > 0 || std::ranges::any_of(messages, [](const Pop3Listed& m) { return m.keyed; });
}

namespace {

// The fields a server rewrites in the stored mail as its state changes (read,
// answered, its IMAP UID): left out of a key, so that a key stays the mail's.
bool is_state_field(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string name(line.substr(0, colon));
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  std::ranges::transform(name, name.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return name == "status" || name == "x-status" || name == "x-keywords" || name == "x-uid" || name == "x-imap" ||
         name == "x-imapbase";
}

// A SHA-256 under way, and the first 16 bytes of its digest in hex (the context freed).
EVP_MD_CTX* sha256_start() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  return ctx;
}

std::string hex_prefix(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx, digest, &size);
  EVP_MD_CTX_free(ctx);
  std::string out;
  for (unsigned int i = 0; i < 16 && i < size; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

// The key of message `number`'s header block, read with "TOP n 0".
Result<std::string> header_key_of(Pop3Connection& connection, std::uint32_t number) {
  const std::string command = fmt::format("TOP {} 0", number);
  if (auto sent = pop3_send_command(connection, command); !sent) return std::unexpected(sent.error());
  Result<std::string> headers = read_pop3_multiline(connection);
  if (!headers) return std::unexpected(Error(ErrorCode::pop3_command_failed, {command}).with_cause(headers.error()));
  return pop3_header_key(*headers);
}

}  // namespace

std::string pop3_header_key(std::string_view headers) {
  EVP_MD_CTX* ctx = sha256_start();
  bool skipping = false;  // inside a state field, its folded lines included
  std::string_view rest = headers;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    const std::string_view line = rest.substr(0, lf == std::string_view::npos ? rest.size() : lf + 1);
    rest.remove_prefix(line.size());
    const bool folded = line.starts_with(' ') || line.starts_with('\t');
    if (!folded) skipping = is_state_field(line);
    if (!skipping) EVP_DigestUpdate(ctx, line.data(), line.size());
  }
  return std::string(kPop3KeyPrefix) + hex_prefix(ctx);
}

namespace {

// Reads the rest of a multi-line answer up to its last line "." (CRs before its
// LF allowed) and drops it, starting in the middle of a line or at a line's
// start; not a byte past it, so that the next answer is read whole. False
// when the stream breaks or the answer passes the message cap.
bool skip_rest_of_answer(Pop3Connection& connection, bool at_line_start) {
  std::size_t left = connection.limits().max_message_bytes;
  bool line_start = at_line_start;
  std::string piece;
  while (left > 0) {
    piece.clear();
    // A line longer than the piece comes in pieces: each read stops at a line
    // feed or after the bytes it took whole.
    auto read = connection.reader().read_line(piece, std::min(left, BufferedReader::kBufferSize),
                                              deadline_in(connection.limits().pop3_line));
    if (piece.empty() || (!read && read.error().kind != IoError::Kind::too_long)) return false;
    left -= piece.size();
    const bool ended = read && piece.ends_with('\n');
    if (line_start && ended && piece.starts_with('.') &&
        piece.find_first_not_of('\r', 1) == piece.size() - 1)
      return true;
    line_start = ended;
  }
  return false;
}

// After an answer that broke off past the limits: its rest read and dropped,
// so that the next answer can be told again. False when that failed.
bool back_in_step(Pop3Connection& connection) {
  using Break = Pop3Connection::Break;
  if (!connection.broke_past_limits() || !skip_rest_of_answer(connection, connection.broken() == Break::answer_past_cap))
    return false;
  connection.mark_broken(Break::none);
  return true;
}

}  // namespace

Result<std::string> pop3_read_mail_key(Pop3Connection& connection, std::uint32_t number,
                                       const std::string& header_key) {
  Result<std::optional<std::uint64_t>> size = pop3_listed_size(connection, number);
  if (!size) return std::unexpected(Error(ErrorCode::pop3_command_failed, {"LIST " + std::to_string(number)}).with_cause(size.error()));
  const std::size_t cap = connection.limits().max_message_bytes;
  const std::string past_caps = fmt::format("{}-past-caps-{}", header_key, *size ? std::to_string(**size) : "?");
  if (*size && **size > cap) return past_caps;
  const std::string command = fmt::format("RETR {}", number);
  const auto failed = [&](const Error& cause) {
    return std::unexpected(Error(ErrorCode::pop3_command_failed, {command}).with_cause(cause));
  };
  if (auto sent = pop3_send_command(connection, command); !sent) return std::unexpected(sent.error());
  if (auto status = read_pop3_status(connection); !status) return failed(status.error());
  EVP_MD_CTX* body = sha256_start();
  bool line_start = true, in_body = false;
  std::size_t left = cap;
  std::string piece;
  for (;;) {
    if (left == 0) {
      EVP_MD_CTX_free(body);
      connection.mark_broken(line_start ? Pop3Connection::Break::answer_past_cap : Pop3Connection::Break::line_past_cap);
      if (!back_in_step(connection))
        return failed(Error(ErrorCode::pop3_read_failed).with_cause(Error(ErrorCode::pop3_answer_too_big, {std::to_string(cap)})));
      return past_caps;
    }
    piece.clear();
    auto read = connection.reader().read_line(piece, std::min(left, BufferedReader::kBufferSize),
                                              deadline_in(connection.limits().pop3_line));
    if (!read && read.error().kind == IoError::Kind::too_long && piece.empty()) {
      left = 0;  // the buffered piece alone passes what is left of the cap
      continue;
    }
    if (piece.empty() || (!read && read.error().kind != IoError::Kind::too_long)) {
      EVP_MD_CTX_free(body);
      connection.mark_broken(Pop3Connection::Break::transport);
      if (!read && read.error().kind != IoError::Kind::closed)
        return failed(stage_error(read.error(), Error(ErrorCode::pop3_read_timeout), Error(ErrorCode::pop3_read_failed)));
      return failed(Error(ErrorCode::pop3_closed));
    }
    left -= piece.size();
    const bool ended = read && piece.ends_with('\n');
    std::string_view data = piece;
    if (line_start) {
      if (ended && data.starts_with('.') && data.find_first_not_of('\r', 1) == data.size() - 1) break;
      if (data.starts_with('.')) data.remove_prefix(1);
      if (!in_body && ended && data.find_first_not_of('\r') == data.size() - 1) {
        in_body = true;  // the blank line after the header block
        continue;
      }
    }
    if (in_body) EVP_DigestUpdate(body, data.data(), data.size());
    line_start = ended;
  }
  return fmt::format("{}-{}", header_key, hex_prefix(body));
}

bool is_pop3_header_key(std::string_view id) {
  return id.size() == kPop3KeyPrefix.size() + 32 && id.starts_with(kPop3KeyPrefix) &&
         id.substr(kPop3KeyPrefix.size()).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string pop3_mail_key(std::string_view header_key, std::string_view body) {
  EVP_MD_CTX* ctx = sha256_start();
  EVP_DigestUpdate(ctx, body.data(), body.size());
  return fmt::format("{}-{}", header_key, hex_prefix(ctx));
}

Result<std::optional<std::uint64_t>> pop3_listed_size(Pop3Connection& connection, std::uint32_t number) {
  if (auto sent = pop3_send_command(connection, "LIST " + std::to_string(number)); !sent)
    return std::unexpected(sent.error());
  Result<std::string> status = read_pop3_status(connection);
  if (!status) {
    if (!connection.in_step()) return std::unexpected(status.error());
    return std::optional<std::uint64_t>();
  }
  const std::vector<std::string_view> words = split_white_space(*status);
  if (words.size() < 3 || words[2].empty() || !std::ranges::all_of(words[2], [](char c) { return c >= '0' && c <= '9'; }))
    return std::optional<std::uint64_t>();
  // Digits past 32 bits are a size far past any cap.
  const std::optional<std::uint32_t> small = parse_decimal_u32(words[2]);
  return std::optional<std::uint64_t>(small ? *small : UINT64_MAX);
}

Result<Pop3Listing> pop3_listing(Pop3Connection& connection) {
  auto list = pop3_uidl(connection);
  if (!list) return std::unexpected(list.error());
  std::map<std::string_view, int> uses;
  for (const auto& entry : *list) ++uses[entry.second];
  Pop3Listing listing;
  std::map<std::string, int> keys;  // key -> messages with it so far
  for (const auto& [number, uidl] : *list) {
    Pop3Listed m{.number = number, .id = uidl, .uidl = uidl};
    if (uidl.empty() || uses[uidl] > 1) {
      if (!uidl.empty()) listing.unclear_uidls.insert(uidl);
      Result<std::string> key = header_key_of(connection, number);
      // A header block past the read caps is that mail's own (a sender's doing):
      // it is keyed by its size instead, so that it is listed (as unreadable)
      // and can be deleted; only when LIST gives no size is it left out.
      if (!key && back_in_step(connection)) {
        module_logger("mail")->warn("Kopfzeilen der Mail {} ohne eindeutige Kennung nicht lesbar ({})", number,
                                    key.error().message);
        Result<std::optional<std::uint64_t>> size = pop3_listed_size(connection, number);
        if (!size) return std::unexpected(
            Error(ErrorCode::pop3_command_failed, {"LIST " + std::to_string(number)}).with_cause(size.error()));
        if (!*size) {
          ++listing.unreadable;
          continue;
        }
        key = fmt::format("{}past-caps-{}", kPop3KeyPrefix, **size);
      }
      else if (key) {
        // Two mails whose header blocks are alike byte for byte are told by their bodies.
        m.header_key = *key;
        key = pop3_read_mail_key(connection, number, m.header_key);
      }
      if (!key) return std::unexpected(key.error());
      m.id = std::move(*key);
      m.keyed = true;
      if (const int n = ++keys[m.id]; n > 1) m.id += fmt::format(" {}", n);
    }
    listing.messages.push_back(std::move(m));
  }
  for (Pop3Listed& m : listing.messages)
    if (m.keyed) m.alone = keys[m.id.substr(0, m.id.find(' ', kPop3KeyPrefix.size()))] == 1;
  return listing;
}

Result<std::uint32_t> pop3_find_message_number(Pop3Connection& connection, std::string_view id,
                                               const std::unordered_set<std::string>& listed_before) {
  auto listing = pop3_listing(connection);
  if (!listing) return std::unexpected(listing.error());
  for (const Pop3Listed& m : listing->messages) {
    if (m.id != id) continue;
    if (!m.alone) return fail(ErrorCode::pop3_unclear_mail);
    return m.number;
  }
  // A UIDL that now stands twice, or a key that a copy of its mail now shares
  // (its ordinal may point at another mail): neither reaches one mail for sure.
  if (listing->unclear_uidls.contains(std::string(id))) return fail(ErrorCode::pop3_unclear_mail);
  if (!id.starts_with(kPop3KeyPrefix)) return fail(ErrorCode::message_gone);
  const std::string_view base = id.substr(0, id.find(' ', kPop3KeyPrefix.size()));
  if (is_pop3_header_key(base)) {
    // A key of an older version, of the header block alone: it reaches the
    // one listed mail with that block, and no mail where two share it.
    const auto same_block = [&](const Pop3Listed& m) { return m.keyed && m.header_key == base; };
    const auto with_block = std::ranges::count_if(listing->messages, same_block);
    if (with_block == 1 && base == id) return std::ranges::find_if(listing->messages, same_block)->number;
    if (with_block > 0) return fail(ErrorCode::pop3_unclear_mail);
  }
  for (const Pop3Listed& m : listing->messages)
    if (m.keyed && m.id.starts_with(base)) return fail(ErrorCode::pop3_unclear_mail);
  // A mail keyed once whose UIDL has become clear (its twin went) is listed
  // by its UIDL now: found by the key of its header block.
  if (base != id) return fail(ErrorCode::message_gone);
  // Only a mail that was not listed under its UIDL before can be it, and a
  // bounded number of them is read.
  std::vector<std::uint32_t> candidates;
  for (const Pop3Listed& m : listing->messages)
    if (!listed_before.contains(m.id)) candidates.push_back(m.number);
  if (candidates.size() > kPop3KeySearchLimit) return fail(ErrorCode::pop3_unclear_mail);
  std::optional<std::uint32_t> found;
  for (const std::uint32_t number : candidates) {
    Result<std::string> key = header_key_of(connection, number);
    if (!key) return std::unexpected(key.error());
    // A key of the whole mail: its body read only where the header block is the key's.
    if (*key != id && id.starts_with(*key + "-")) key = pop3_read_mail_key(connection, number, *key);
    if (!key) return std::unexpected(key.error());
    if (*key != id) continue;
    if (found) return fail(ErrorCode::pop3_unclear_mail);
    found = number;
  }
  if (found) return *found;
  return fail(ErrorCode::message_gone);
}

Result<void> pop3_quit(Pop3Connection& connection) {
  if (auto sent = pop3_send_command(connection, "QUIT"); !sent) return sent;
  if (auto answer = read_pop3_line(connection); answer && answer->starts_with("+OK")) connection.quit_answered();
  connection.hold_turn({});  // nothing more is sent: the next session of ours may start
  return {};
}

void pop3_end_session(Pop3Connection& connection) {
  back_in_step(connection);
  if (connection.in_step()) {
    [[maybe_unused]] auto quit = pop3_quit(connection);
  }
  connection.close();
}

std::string pop3_response_code(std::string_view line) {
  // "-ERR [CODE] text": the code is an atom of printable characters without "]".
  if (!line.starts_with("-ERR [")) return {};
  const std::string_view rest = line.substr(6);
  const std::size_t end = rest.find(']');
  if (end == 0 || end == std::string_view::npos) return {};
  std::string code;
  for (const char c : rest.substr(0, end)) {
    if (c <= ' ' || c > '~') return {};
    code += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return code;
}

// Out of line, so that the fuzz targets' coverage map (fuzz/README.md) sees it run.
[[gnu::noinline]] bool pop3_code_is(std::string_view code, std::string_view wanted) {
  return code.starts_with(wanted) && (code.size() == wanted.size() || code[wanted.size()] == '/');
}

Error pop3_answer_error(std::string_view line) {
  const std::string code = pop3_response_code(line);
  ErrorCode kind = ErrorCode::pop3_answer;
  if (pop3_code_is(code, "IN-USE")) kind = ErrorCode::pop3_answer_in_use;
  else if (pop3_code_is(code, "SYS/TEMP")) kind = ErrorCode::pop3_answer_sys_temp;
  else if (pop3_code_is(code, "SYS/PERM")) kind = ErrorCode::pop3_answer_sys_perm;
  else if (pop3_code_is(code, "AUTH")) kind = ErrorCode::pop3_answer_auth;
  return Error(kind).with_cause(line);
}

Error pop3_login_refused(ErrorCode stage, const Error& answer) {
  switch (answer.code) {
    case ErrorCode::pop3_answer_in_use: return Error(ErrorCode::pop3_in_use).with_cause(answer);
    case ErrorCode::pop3_answer_sys_temp: return Error(ErrorCode::pop3_busy).with_cause(answer);
    case ErrorCode::pop3_answer_sys_perm: return Error(ErrorCode::pop3_system_failure).with_cause(answer);
    default: return Error(stage).with_cause(answer);
  }
}

Result<std::string> pop3_fetch_raw_message(Pop3Connection& connection, std::string_view uidl,
                                           const std::unordered_set<std::string>& listed_before) {
  auto number = pop3_find_message_number(connection, uidl, listed_before);
  if (!number) return std::unexpected(number.error());
  if (auto sent = pop3_send_command(connection, fmt::format("RETR {}", *number)); !sent) return std::unexpected(sent.error());
  auto message = read_pop3_multiline(connection);
  if (!message) {
    return std::unexpected(
        Error(ErrorCode::pop3_command_failed, {fmt::format("RETR {}", *number)}).with_cause(message.error()));
  }
  if (auto quit = pop3_quit(connection); !quit) return std::unexpected(quit.error());
  return message;
}

Result<std::string> pop3_fetch_raw_message(const MailServerConfig& config, std::string_view uidl, std::stop_token stop,
                                           const MailLimits& limits,
                                           const std::unordered_set<std::string>& listed_before) {
  auto connection = pop3_connect_for_the_user(config, stop, limits);
  if (!connection) return std::unexpected(connection.error());
  Result<std::string> message = pop3_fetch_raw_message(*connection, uidl, listed_before);
  if (!message) pop3_end_session(*connection);  // so that the next session finds the maildrop free
  return message;
}

Result<std::set<std::string>> pop3_existing_uidls(Pop3Connection& connection) {
  auto listing = pop3_listing(connection);
  if (!listing) return std::unexpected(listing.error());
  if (auto quit = pop3_quit(connection); !quit) return std::unexpected(quit.error());
  // A UIDL that stands twice still stands for a mail on the server: a finding
  // the program made under it before (a verdict of the user's with it) stays;
  // so does one under a key of an older version (the header block's alone,
  // with its ordinal where mails shared it) until the scan finds its mail.
  std::set<std::string> out = std::move(listing->unclear_uidls);
  std::map<std::string, int> blocks;
  for (Pop3Listed& m : listing->messages) {
    if (!m.header_key.empty()) {
      const int n = ++blocks[m.header_key];
      out.insert(n == 1 ? m.header_key : fmt::format("{} {}", m.header_key, n));
    }
    out.insert(std::move(m.id));
  }
  return out;
}

Result<std::set<std::string>> pop3_existing_uidls(const MailServerConfig& config, std::stop_token stop,
                                                  const MailLimits& limits) {
  auto connection = pop3_connect(config, stop, limits);
  if (!connection) return std::unexpected(connection.error());
  Result<std::set<std::string>> ids = pop3_existing_uidls(*connection);
  if (!ids) pop3_end_session(*connection);
  return ids;
}

Result<Pop3Connection> pop3_login_waiting_for_own_session(const std::function<Result<Pop3Connection>()>& login,
                                                          Pop3SessionLedger& ledger, const std::string& key,
                                                          std::stop_token stop, const MailLimits& limits) {
  const std::shared_ptr<Clock>& clock = mail_clock(limits);
  const auto in_use = [](const Result<Pop3Connection>& r) {
    return !r && r.error().code == ErrorCode::pop3_in_use;
  };
  Result<Pop3Connection> tried = login();
  if (!in_use(tried) || !ledger.may_hold(key, clock->now())) return tried;
  const StopToken waits = StopToken::make(clock, stop);
  for (int step = 1; step <= 4 && in_use(tried); ++step) {
    if (!sleep_for(waits, step * limits.pop3_own_session_pause)) return fail(ErrorCode::mail_stopped);
    tried = login();
  }
  if (!in_use(tried)) return tried;
  // The cause is the server's answer, as under pop3_in_use.
  return std::unexpected(Error(ErrorCode::pop3_own_session_held).with_cause(tried.error().cause));
}

namespace {

Result<Pop3Connection> pop3_connect_once(const MailServerConfig& config, std::stop_token stop,
                                         const MailLimits& limits) {
  auto tls = connect_tls(config, "POP3", limits, stop);
  if (!tls) return std::unexpected(tls.error());
  return pop3_log_in(std::move(*tls), config, limits, pop3_sessions());
}

}  // namespace

Result<Pop3Connection> pop3_log_in(std::unique_ptr<ByteStream> stream, const MailServerConfig& config,
                                   const MailLimits& limits, Pop3SessionLedger& ledger) {
  Pop3Connection connection(std::move(stream), limits, {config.password});
  Result<std::string> greeting = read_pop3_line(connection);
  if (greeting && (greeting->starts_with("* OK") || greeting->starts_with("* PREAUTH") || greeting->starts_with("* BYE")))
    return fail(ErrorCode::pop3_server_is_imap);
  if (greeting && !greeting->starts_with("+OK")) greeting = std::unexpected(pop3_answer_error(connection.masked(*greeting)));
  if (!greeting) {
    return std::unexpected(Error(ErrorCode::pop3_no_greeting).with_cause(greeting.error()));
  }
  if (auto sent = pop3_send_command(connection, "USER " + config.username); !sent) return std::unexpected(sent.error());
  if (auto answer = read_pop3_status(connection); !answer) {
    return std::unexpected(pop3_login_refused(ErrorCode::pop3_user_refused, answer.error()));
  }
  if (auto sent = pop3_send_command(connection, "PASS " + config.password); !sent) return std::unexpected(sent.error());
  if (auto answer = read_pop3_status(connection); !answer) {
    return std::unexpected(pop3_login_refused(ErrorCode::pop3_pass_refused, answer.error()));
  }
  connection.logged_in(pop3_session_key(config), ledger);
  return connection;
}

Result<Pop3Connection> pop3_connect(const MailServerConfig& config, std::stop_token stop, const MailLimits& limits) {
  if (has_line_break_or_nul(config.username) || has_line_break_or_nul(config.password)) {
    return fail(ErrorCode::pop3_login_chars);
  }
  const std::string key = pop3_session_key(config);
  Result<Pop3SessionTurn> turn = pop3_sessions().wait_for_turn(key, stop);
  if (!turn) return std::unexpected(turn.error());
  Result<Pop3Connection> connection = pop3_login_waiting_for_own_session(
      [&] { return pop3_connect_once(config, stop, limits); }, pop3_sessions(), key, stop, limits);
  if (connection) connection->hold_turn(std::move(*turn));
  return connection;
}

Result<Pop3Connection> pop3_connect_for_the_user(const MailServerConfig& config, std::stop_token stop,
                                                 const MailLimits& limits) {
  Result<Pop3Connection> connection = pop3_connect(config, stop, limits);
  if (!connection && connection.error().code == ErrorCode::pop3_own_session_held)
    return std::unexpected(Error(ErrorCode::pop3_own_session_held_try_later).with_cause(connection.error().cause));
  return connection;
}

}  // namespace bjw
