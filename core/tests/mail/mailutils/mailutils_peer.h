#pragma once
// GNU Mailutils imap4d and pop3d on 127.0.0.1 for a test process, run by
// scripts/mailutils-peer in a temporary folder of its own. Its users are
// "tester", "imap" and "pop3" at example.org, all with `password`, each with a
// Maildir INBOX that the test fills by writing files into it; its throwaway CA
// is trusted through SSL_CERT_FILE. A lifeline pipe ends both servers with this
// process, also when the test is killed. The IMAP server has no UIDPLUS; the
// POP3 server locks a maildrop while a session has it open.
#include <atomic>
#include <regex>

#include "mail/server_peer.h"

namespace bjw::test {

struct MailutilsPeer : ServerPeer {
  std::string name() const override { return "Mailutils"; }
  void start() override { start_script("bjw-mailutils"); }

  // One IMAP session of another client: logs in, selects INBOX, sends
  // `commands` (CRLF-ended lines) and logs out; gives the whole transcript.
  std::pair<std::string, int> imap(const std::string& user, const std::string& commands) const {
    std::string quoted;
    for (char c : password) quoted += (c == '"' || c == '\\') ? std::string{'\\', c} : std::string{c};
    const std::string file = dir + "/imap-input";
    std::ofstream(file, std::ios::binary) << fmt::format("l LOGIN {} \"{}\"\r\ns SELECT INBOX\r\n{}z LOGOUT\r\n", user,
                                                         quoted, commands);
    return run_command(fmt::format("'{}' client '{}' imap < '{}'", script(), dir, file));
  }

  // The file holds the message in the local form, lines ending in LF: the
  // server reads a CR before it as part of the line.
  std::pair<std::string, int> save(const std::string& user, const std::string& message) const override {
    static std::atomic<int> counter = 0;
    const std::string name = fmt::format("{:010}.{}.bjw", ++counter, ::getpid());
    const std::filesystem::path box = inbox(user);
    std::string local;
    local.reserve(message.size());
    for (std::size_t i = 0; i < message.size(); ++i)
      if (message[i] != '\r' || i + 1 == message.size() || message[i + 1] != '\n') local += message[i];
    std::ofstream(box / "tmp" / name, std::ios::binary) << local;
    std::error_code ec;
    std::filesystem::rename(box / "tmp" / name, box / "new" / name, ec);
    return {ec.message(), ec ? 1 : 0};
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
  // Until a listing finds the INBOX empty: a file that the server renamed meanwhile
  // shows under its new name in the next listing.
  std::pair<std::string, int> clear(const std::string& user) const override {
    std::error_code ec;
    for (int round = 0; round < 100; ++round) {
      const auto left = messages(user);
      if (left.empty()) return {"", 0};
      for (const auto& [file, s] : left)
        if (std::filesystem::remove(file, ec), ec) return {ec.message(), 1};
    }
    return {"the INBOX does not stay empty", 1};
  }
  std::vector<std::string> subjects(const std::string& user) const override {
    std::vector<std::string> out;
    for (auto& [file, s] : messages(user)) out.push_back(std::move(s));
    std::ranges::sort(out);
    return out;
  }

 protected:
  std::string script() const override { return std::string(bjw::places::source_dir) + "/scripts/mailutils-peer"; }

 private:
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
  // Mailutils keeps a mail's UID in its file name (",u=N") and the
  // mailbox's in .mu-prop: without them it numbers the files afresh.
  std::pair<std::string, int> renumber(const std::string& user, std::uint32_t uid_validity) const override {
    const std::filesystem::path box = inbox(user);
    for (const auto& [file, subject] : messages(user)) {
      const std::string name = file.filename().string();
      std::error_code ec;
      std::filesystem::rename(file, box / "new" / name.substr(0, name.find(',')), ec);
      if (ec) return {ec.message(), 1};
    }
    std::ofstream(box / ".mu-prop", std::ios::binary | std::ios::trunc)
        << fmt::format("uidnext: 1\nversion: 3.15\nuid-validity: {}\n", uid_validity);
    return {"", 0};
  }
  std::filesystem::path inbox(const std::string& user) const {
    return std::filesystem::path(dir) / "home" / user.substr(0, user.find('@')) / "INBOX";
  }
  // Each message file of the INBOX with its subject. The server renames files (from
  // new/ to cur/, a flag in the name) as a session of its own closes, which may still
  // go on after its answer: a file gone between the listing and its reading starts the
  // listing again.
  std::vector<std::pair<std::filesystem::path, std::string>> messages(const std::string& user) const {
    std::vector<std::pair<std::filesystem::path, std::string>> out;
    for (int round = 0; round < 100; ++round) {
      out.clear();
      bool moved = false;
      for (const char* sub : {"new", "cur"})
        for (const auto& entry : std::filesystem::directory_iterator(inbox(user) / sub)) {
          std::ifstream in(entry.path(), std::ios::binary);
          moved |= !in;
          std::string subject;
          for (std::string line; std::getline(in, line) && !line.empty();)
            if (line.starts_with("Subject: ")) subject = line.substr(9);
          out.emplace_back(entry.path(), std::move(subject));
        }
      if (!moved) break;
    }
    return out;
  }
};

}  // namespace bjw::test
