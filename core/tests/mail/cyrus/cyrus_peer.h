#pragma once
// Cyrus IMAP's imapd and pop3d on 127.0.0.1 for a test process, run by
// scripts/cyrus-peer in a temporary folder of its own from the packages that
// scripts/cyrus-fetch unpacked. Its users are "tester", "imap", "pop3" and
// "deep" at example.org, all with `password`; the test puts mail in and takes
// it out over IMAP sessions of its own, and "admin@example.org" recreates a
// user's INBOX. Its throwaway CA is trusted through SSL_CERT_FILE. A lifeline
// pipe ends the server with this process, also when the test is killed. The
// IMAP server has UIDPLUS and cuts a long section name it echoes (past about
// 93 characters); the POP3 UIDL is UIDVALIDITY.UID.
#include <regex>

#include "mail/imap_session_peer.h"

namespace bjw::test {

struct CyrusPeer : ImapSessionPeer {
  std::string name() const override { return "Cyrus"; }
  void start() override { start_script("bjw-cyrus"); }

  // APPEND with a literal that needs no go-ahead (LITERAL+).
  std::pair<std::string, int> save(const std::string& user, const std::string& message) const override {
    auto [out, rc] = imap(user, fmt::format("d APPEND INBOX {{{}+}}\r\n{}\r\n", message.size(), message));
    return {out, rc == 0 && out.find("\r\nd OK") != std::string::npos ? 0 : 1};
  }
  std::pair<std::string, int> clear(const std::string& user) const override {
    auto [out, rc] = imap(user, "d UID STORE 1:* +FLAGS.SILENT (\\Deleted)\r\ne EXPUNGE\r\n");
    return {out, rc == 0 && out.find("\r\ne OK") != std::string::npos ? 0 : 1};
  }
  std::vector<std::string> subjects(const std::string& user) const override {
    std::vector<std::string> out;
    const std::regex subject_line(R"(^Subject: ?([^\r\n]*))", std::regex::icase | std::regex::multiline);
    for (const std::string& header :
         literals_after(imap(user, "f UID FETCH 1:* (BODY.PEEK[HEADER.FIELDS (SUBJECT)])\r\n").first,
                        "BODY[HEADER.FIELDS (SUBJECT)]")) {
      std::smatch m;
      out.push_back(std::regex_search(header, m, subject_line) ? m[1].str() : "");
    }
    std::ranges::sort(out);
    return out;
  }
  // Cyrus keeps UIDs and UIDVALIDITY to itself: another client (the
  // administrator) deletes the INBOX and creates it again, and the user puts
  // the mails back in their order. The new UIDVALIDITY is the server's own.
  std::pair<std::string, int> renumber(const std::string& user, std::uint32_t& uid_validity) const override {
    auto [listing, rc] = imap(user, "f UID FETCH 1:* (BODY.PEEK[])\r\n");
    if (rc != 0 || listing.find("\r\nf OK") == std::string::npos) return {listing, 1};
    const std::vector<std::string> mails = literals_after(listing, "BODY[]");
    const std::string box = "user/" + user;
    auto [made, rc2] = imap("admin@example.org",
                            fmt::format("a SETACL {0} admin@example.org lrswipkxtecda\r\nb DELETE {0}\r\n"
                                        "c CREATE {0}\r\n",
                                        box),
                            false);
    if (rc2 != 0 || made.find("\r\nc OK") == std::string::npos) return {made, 1};
    for (const std::string& mail : mails)
      if (auto [out, rc3] = save(user, mail); rc3 != 0) return {out, rc3};
    auto [selected, rc4] = imap(user, "");
    std::smatch m;
    if (rc4 != 0 || !std::regex_search(selected, m, std::regex(R"(\[UIDVALIDITY ([0-9]+)\])"))) return {selected, 1};
    uid_validity = static_cast<std::uint32_t>(std::stoul(m[1]));
    return {"", 0};
  }

 protected:
  std::string script() const override { return std::string(bjw::places::source_dir) + "/scripts/cyrus-peer"; }
};

}  // namespace bjw::test
