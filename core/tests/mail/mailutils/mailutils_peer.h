#pragma once
// GNU Mailutils imap4d and pop3d on 127.0.0.1 for a test process, run by
// scripts/mailutils-peer in a temporary folder of its own. Its users are
// "tester", "imap" and "pop3" at example.org, all with `password`, each with a
// Maildir INBOX that the test fills by writing files into it; its throwaway CA
// is trusted through SSL_CERT_FILE. A lifeline pipe ends both servers with this
// process, also when the test is killed. The IMAP server has no UIDPLUS; the
// POP3 server locks a maildrop while a session has it open.
#include <atomic>

#include "mail/imap_session_peer.h"

namespace bjw::test {

struct MailutilsPeer : ImapSessionPeer {
  std::string name() const override { return "Mailutils"; }
  void start() override { start_script("bjw-mailutils"); }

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
  // Mailutils keeps a mail's UID in its file name (",u=N") and the
  // mailbox's in .mu-prop: without them it numbers the files afresh.
  std::pair<std::string, int> renumber(const std::string& user, std::uint32_t& uid_validity) const override {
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
