#pragma once
// A real server that the tests change as another mail client would: over IMAP
// sessions of their own through the peer script's `client` (a TLS client on
// standard in and out), for servers without a tool like doveadm (Mailutils, Cyrus).
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <regex>
#include <string_view>

#include "mail/server_peer.h"

namespace bjw::test {

struct ImapSessionPeer : ServerPeer {
  // One IMAP session of another client: logs in as `user`, selects INBOX
  // (unless `select` is false), sends `commands` (CRLF-ended lines) and logs
  // out; gives the whole transcript.
  std::pair<std::string, int> imap(const std::string& user, const std::string& commands, bool select = true) const {
    std::string quoted;
    for (char c : password) quoted += (c == '"' || c == '\\') ? std::string{'\\', c} : std::string{c};
    static std::atomic<int> counter = 0;
    const std::string file = fmt::format("{}/imap-input.{}.{}", dir, ::getpid(), ++counter);
    std::ofstream(file, std::ios::binary) << fmt::format("l LOGIN {} \"{}\"\r\n{}{}z LOGOUT\r\n", user, quoted,
                                                         select ? "s SELECT INBOX\r\n" : "", commands);
    auto [out, rc] = run_command(fmt::format("'{}' client '{}' imap < '{}'", script(), dir, file));
    std::filesystem::remove(file);
    // A server may close without a TLS close_notify after its LOGOUT answer
    // (Cyrus), which the client reports as a failure: the answer counts.
    const std::size_t last = out.rfind("\r\n", out.size() >= 2 ? out.size() - 3 : 0);
    if (out.ends_with("\r\n") && out.compare(last == std::string::npos ? 0 : last + 2, 5, "z OK ") == 0) rc = 0;
    return {out, rc};
  }

  std::pair<std::string, int> flag_deleted(const std::string& user, const std::string& subject) const override {
    return on_subject(user, subject, "d UID STORE {} +FLAGS.SILENT (\\Deleted)\r\n");
  }
  std::pair<std::string, int> unflag_deleted(const std::string& user, const std::string& subject) const override {
    return on_subject(user, subject, "d UID STORE {} -FLAGS.SILENT (\\Deleted)\r\n");
  }
  std::set<std::uint32_t> deleted_uids(const std::string& user) const override {
    auto [found, rc] = imap(user, "f UID SEARCH DELETED\r\n");
    std::smatch m;
    std::set<std::uint32_t> uids;
    if (rc != 0 || !std::regex_search(found, m, std::regex(R"(\* SEARCH([0-9 ]*)\r?\n)"))) return uids;
    std::istringstream numbers(m[1]);
    for (std::uint32_t uid; numbers >> uid;) uids.insert(uid);
    return uids;
  }
  // Another client flags the messages and expunges: the server has given them
  // their UIDs before they go.
  std::pair<std::string, int> remove(const std::string& user, const std::string& subject) const override {
    return on_subject(user, subject, "d UID STORE {} +FLAGS.SILENT (\\Deleted)\r\ne EXPUNGE\r\n");
  }

 protected:
  // Finds the UIDs of the messages with this subject in one session and sends
  // `commands` (with "{}" for the UID set, each line tagged "d" or later) in a second.
  std::pair<std::string, int> on_subject(const std::string& user, const std::string& subject,
                                         std::string_view commands) const {
    auto [found, rc] = imap(user, fmt::format("f UID SEARCH HEADER Subject \"{}\"\r\n", subject));
    std::smatch m;
    if (rc != 0 || !std::regex_search(found, m, std::regex(R"(\* SEARCH ([0-9 ]+)\r?\n)")))
      return {"no such message: " + found, 1};
    std::string set = m[1];
    std::ranges::replace(set, ' ', ',');
    auto [out, rc2] = imap(user, fmt::vformat(commands, fmt::make_format_args(set)));
    return {out, rc2 == 0 && out.find("d OK") != std::string::npos ? 0 : 1};
  }

  // The literals of a transcript that follow `item` ("BODY[] {n}" and its n
  // bytes), in the order the server sent them.
  static std::vector<std::string> literals_after(const std::string& transcript, std::string_view item) {
    std::vector<std::string> out;
    for (std::size_t at = transcript.find(item); at != std::string::npos; at = transcript.find(item, at)) {
      at += item.size();
      std::size_t length = 0, digits = 0;
      if (at + 1 >= transcript.size() || transcript[at] != ' ' || transcript[at + 1] != '{') continue;
      at += 2;
      while (at + digits < transcript.size() && std::isdigit(static_cast<unsigned char>(transcript[at + digits])))
        length = length * 10 + static_cast<std::size_t>(transcript[at + digits++] - '0');
      at += digits;
      if (digits == 0 || transcript.compare(at, 3, "}\r\n") != 0) continue;
      at += 3;
      out.push_back(transcript.substr(at, length));
      at += length;
    }
    return out;
  }
};

}  // namespace bjw::test
