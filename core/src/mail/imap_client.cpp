#include "mail/imap_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>

#include "mail/tls.h"
#include "text/unicode.h"

namespace bjw {
namespace {

// LOGIN's form of a quoted string: only backslash and double quote escaped.
std::string login_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

struct ImapConnection::Impl {
  std::unique_ptr<ByteStream> stream;
  BufferedReader buffer;
  MailLimits limits;
  ImapReader reader;
  std::vector<std::string> secrets;
  unsigned next_tag = 1;
  bool saw_bye = false;
  bool greeted = false;  // a first response was read

  Impl(std::unique_ptr<ByteStream> s, const MailLimits& l, std::vector<std::string> sec)
      : stream(std::move(s)), buffer(*stream), limits(l), reader(buffer, limits), secrets(std::move(sec)) {}

  ImapError server_error(ImapError::Kind kind, std::string_view text) const {
    return {kind, server_text(text, secrets)};
  }
  // Sends "{tag} {command}\r\n" and answers the tag.
  ImapResult<std::string> send(std::string_view command, const ImapReader::Timer& timer);
  // Reads until the tagged answer of `tag`.
  ImapResult<Reply> answer(std::string_view tag, const ImapReader::Timer& timer);
};

ImapConnection::ImapConnection(std::unique_ptr<ByteStream> stream, const MailLimits& limits,
                               std::vector<std::string> secrets)
    : impl_(std::make_unique<Impl>(std::move(stream), limits, std::move(secrets))) {
  // Masks the password also in the escaped form LOGIN sends.
  if (!impl_->secrets.empty()) {
    const std::string quoted = login_quoted(impl_->secrets.front());
    impl_->secrets.push_back(quoted.substr(1, quoted.size() - 2));
  }
}
ImapConnection::ImapConnection(ImapConnection&&) noexcept = default;
ImapConnection& ImapConnection::operator=(ImapConnection&&) noexcept = default;
ImapConnection::~ImapConnection() = default;

ImapResult<std::string> ImapConnection::Impl::send(std::string_view command, const ImapReader::Timer& timer) {
  if (has_line_break_or_nul(command)) {
    return std::unexpected(ImapError{ImapError::Kind::validate, "command holds a line break or NUL", true});
  }
  std::string tag = fmt::format("a{}", next_tag++);
  if (auto sent = stream->write_all(fmt::format("{} {}\r\n", tag, command), timer.next()); !sent) {
    const IoError& e = sent.error();
    if (e.kind == IoError::Kind::timeout) return std::unexpected(ImapError{ImapError::Kind::timeout, {}, true});
    if (e.kind == IoError::Kind::stopped) return std::unexpected(ImapError{ImapError::Kind::stopped, e.detail, true});
    return std::unexpected(ImapError{ImapError::Kind::io, e.detail, true});
  }
  return tag;
}

ImapResult<ImapConnection::Reply> ImapConnection::Impl::answer(std::string_view tag, const ImapReader::Timer& timer) {
  Reply reply;
  std::size_t total = 0;
  for (;;) {
    auto r = reader.read(timer);
    if (!r) return std::unexpected(std::move(r.error()));
    const bool first = !std::exchange(greeted, true);
    switch (r->kind) {
      case ImapResponse::Kind::continuation:
        // "+OK" as the very first line is a POP3 server's greeting.
        if (first && r->text.starts_with("OK"))
          return std::unexpected(ImapError{ImapError::Kind::wrong_protocol, std::string(kImapServerIsPop3Text)});
        return std::unexpected(ImapError{ImapError::Kind::parse, "unexpected continuation request"});
      case ImapResponse::Kind::untagged:
        total += r->bytes;
        if (total > limits.max_listing_bytes) {
          return std::unexpected(ImapError{ImapError::Kind::too_large,
                                           fmt::format("Antwort des Servers ist groesser als {} Bytes",
                                                       limits.max_listing_bytes)});
        }
        if (r->status == "BYE") saw_bye = true;
        reply.untagged.push_back(std::move(*r));
        continue;
      case ImapResponse::Kind::tagged: break;
    }
    if (r->tag != tag) return std::unexpected(ImapError{ImapError::Kind::parse, "answer with an unknown tag"});
    const std::string text = r->code.empty() ? r->text : fmt::format("[{}] {}", r->code, r->text);
    if (r->status == "NO") return std::unexpected(server_error(ImapError::Kind::no, text));
    if (r->status == "BAD") return std::unexpected(server_error(ImapError::Kind::bad, text));
    if (r->status != "OK") return std::unexpected(ImapError{ImapError::Kind::parse, "tagged answer " + r->status});
    reply.text = std::move(r->text);
    return reply;
  }
}

ImapResult<ImapConnection::Reply> ImapConnection::command(std::string_view command, std::optional<Deadline> deadline) {
  Impl& s = *impl_;
  const ImapReader::Timer timer{deadline, s.limits.imap_command};
  auto tag = s.send(command, timer);
  if (!tag) return std::unexpected(std::move(tag.error()));
  return s.answer(*tag, timer);
}

std::vector<ImapResult<ImapConnection::Reply>> ImapConnection::pipeline(std::span<const std::string> commands,
                                                                         std::size_t window) {
  Impl& s = *impl_;
  window = std::max<std::size_t>(window, 1);
  std::vector<ImapResult<Reply>> replies;
  replies.reserve(commands.size());
  std::deque<ImapResult<std::string>> in_flight;  // in order: a sent command's tag, or why it was not sent
  std::optional<ImapError> broken;                // the stream failed: every later command fails with it
  std::size_t next = 0;
  while (replies.size() < commands.size()) {
    while (!broken && next < commands.size() && in_flight.size() < window) {
      auto tag = s.send(commands[next++], ImapReader::Timer{std::nullopt, s.limits.imap_command});
      if (!tag && tag.error().kind != ImapError::Kind::validate) broken = tag.error();
      else in_flight.push_back(std::move(tag));
    }
    if (in_flight.empty()) {
      replies.push_back(std::unexpected(*broken));
      continue;
    }
    ImapResult<std::string> tag = std::move(in_flight.front());
    in_flight.pop_front();
    if (!tag) {
      replies.push_back(std::unexpected(std::move(tag.error())));
      continue;
    }
    auto reply = s.answer(*tag, ImapReader::Timer{std::nullopt, s.limits.imap_command});
    if (!reply && reply.error().kind != ImapError::Kind::no && reply.error().kind != ImapError::Kind::bad && !broken)
      broken = reply.error();
    replies.push_back(std::move(reply));
  }
  return replies;
}

ImapResult<void> ImapConnection::login(std::string_view username, std::string_view password) {
  if (has_line_break_or_nul(username)) {
    return std::unexpected(ImapError{ImapError::Kind::validate, "user name holds a line break or NUL"});
  }
  if (has_line_break_or_nul(password)) {
    return std::unexpected(ImapError{ImapError::Kind::validate, "password holds a line break or NUL"});
  }
  auto reply = command(fmt::format("LOGIN {} {}", login_quoted(username), login_quoted(password)),
                       deadline_in(impl_->limits.imap_login));
  if (!reply) return std::unexpected(std::move(reply.error()));
  return {};
}

ImapResult<void> ImapConnection::logout(std::optional<Deadline> deadline) {
  auto reply = command("LOGOUT", deadline);
  if (reply) return {};
  // Some servers close right after BYE instead of answering the tag.
  if (reply.error().kind == ImapError::Kind::closed && impl_->saw_bye) return {};
  return std::unexpected(std::move(reply.error()));
}

const MailLimits& ImapConnection::limits() const { return impl_->limits; }

Result<ImapConnection> imap_connect(const MailServerConfig& config, std::stop_token stop, const MailLimits& limits) {
  auto tls = connect_tls(config, "IMAP", limits, stop);
  if (!tls) return std::unexpected(tls.error());
  ImapConnection connection(std::move(*tls), limits, {config.password});
  if (auto ok = connection.login(config.username, config.password); !ok) {
    if (ok.error().kind == ImapError::Kind::timeout) return fail(ErrorCode::imap_login_timeout);
    if (ok.error().kind == ImapError::Kind::wrong_protocol) return fail(ErrorCode::imap_server_is_pop3);
    return std::unexpected(Error(ErrorCode::imap_login_failed).with_cause(ok.error().error()));
  }
  return connection;
}

std::string quote_imap_string(std::string_view text) {
  std::string out = "\"";
  for (char32_t c : code_points(text)) {
    if (c < 32 || (c >= 127 && c <= 159)) continue;
    if (c == '"' || c == '\\') out += '\\';
    append_utf8(out, c);
  }
  out += '"';
  return out;
}

}  // namespace bjw
