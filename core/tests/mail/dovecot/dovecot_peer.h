#pragma once
// One Dovecot instance on 127.0.0.1 for a test process, run by
// scripts/dovecot-peer in a temporary folder of its own. Its users are
// "tester", "imap" and "pop3" at example.org, all with `password`; its
// throwaway CA is trusted through SSL_CERT_FILE. A lifeline pipe ends the
// server with this process, also when the test is killed.
#include <sstream>

#include "mail/server_peer.h"

namespace bjw::test {

struct DovecotPeer : ServerPeer {
  std::string name() const override { return "Dovecot"; }
  void start() override { start_script("bjw-dovecot"); }

  std::pair<std::string, int> doveadm(const std::string& args) const {
    return run_command(fmt::format("'{}' doveadm '{}' {} 2>&1", script(), dir, args));
  }
  std::pair<std::string, int> save(const std::string& user, const std::string& message) const override {
    const std::string file = dir + "/incoming.eml";
    std::ofstream(file, std::ios::binary) << message;
    return doveadm(fmt::format("save -u {} < '{}'", user, file));
  }
  std::pair<std::string, int> flag_deleted(const std::string& user, const std::string& subject) const override {
    return doveadm(fmt::format("flags add -u {} '\\Deleted' mailbox INBOX header Subject '{}'", user, subject));
  }
  std::pair<std::string, int> unflag_deleted(const std::string& user, const std::string& subject) const override {
    return doveadm(fmt::format("flags remove -u {} '\\Deleted' mailbox INBOX header Subject '{}'", user, subject));
  }
  std::set<std::uint32_t> deleted_uids(const std::string& user) const override {
    std::istringstream out(doveadm(fmt::format("-f tab fetch -u {} uid mailbox INBOX DELETED", user)).first);
    std::set<std::uint32_t> uids;
    std::string line;
    std::getline(out, line);  // the column name
    while (std::getline(out, line)) uids.insert(static_cast<std::uint32_t>(std::stoul(line)));
    return uids;
  }
  std::pair<std::string, int> remove(const std::string& user, const std::string& subject) const override {
    return doveadm(fmt::format("expunge -u {} mailbox INBOX header Subject '{}'", user, subject));
  }
  std::pair<std::string, int> clear(const std::string& user) const override {
    return doveadm(fmt::format("expunge -u {} mailbox INBOX all", user));
  }
  // Dovecot builds the list again from the Maildir's files once its list and indexes are gone.
  std::pair<std::string, int> renumber(const std::string& user, std::uint32_t& uid_validity) const override {
    const std::filesystem::path box = std::filesystem::path(dir) / "home" / user.substr(0, user.find('@')) / "Maildir";
    for (const auto& entry : std::filesystem::directory_iterator(box)) {
      const std::string name = entry.path().filename().string();
      if (name == "dovecot-uidlist" || name.starts_with("dovecot.index")) std::filesystem::remove(entry.path());
    }
    return doveadm(fmt::format("mailbox update -u {} --uid-validity {} INBOX", user, uid_validity));
  }
  std::vector<std::string> subjects(const std::string& user) const override {
    std::istringstream out(doveadm(fmt::format("-f tab fetch -u {} hdr.subject mailbox INBOX all", user)).first);
    std::vector<std::string> lines;
    std::string line;
    std::getline(out, line);  // the column name
    while (std::getline(out, line)) lines.push_back(line);
    std::ranges::sort(lines);
    return lines;
  }

 protected:
  std::string script() const override { return std::string(bjw::places::source_dir) + "/scripts/dovecot-peer"; }
};

}  // namespace bjw::test
