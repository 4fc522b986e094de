#pragma once
// What the mail tests share about a real mail server run for the test process
// by one of the peer scripts: starting it behind a lifeline pipe (the server
// ends with this process, also when the test is killed), its ports, its
// password and the CA the clients trust; and what a test does to a mailbox as
// another mail client would.
#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <algorithm>
#include <vector>

#include "test_places.h"

namespace bjw::test {

// Runs a shell command line of fixed, quoted parts; gives its output and exit code.
inline std::pair<std::string, int> run_command(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {"", -1};
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  const int status = pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Adds a peer's CA to the bundle SSL_CERT_FILE names, so one test process can
// trust the CAs of several peers at once. The bundle lives as long as the process.
inline void trust_ca(const std::string& ca_file) {
  static const char* const bundle = [] {
    static char path[] = "/tmp/bjw-ca.XXXXXX";  // trivially destroyed: still there for the exit handler
    const int fd = ::mkstemp(path);
    if (fd >= 0) ::close(fd);
    std::atexit([] { ::unlink(path); });
    return path;
  }();
  std::ifstream in(ca_file, std::ios::binary);
  std::ofstream(bundle, std::ios::binary | std::ios::app) << in.rdbuf();
  setenv("SSL_CERT_FILE", bundle, 1);
}

struct ServerPeer {
  std::string dir, skip_reason, password;
  std::uint16_t imaps = 0, pop3s = 0;
  int lifeline = -1;  // write end, held by this process only

  virtual ~ServerPeer() = default;
  virtual std::string name() const = 0;

  // On failure `skip_reason` says why.
  virtual void start() = 0;
  void stop() {
    if (lifeline >= 0) ::close(lifeline);
    lifeline = -1;
    if (dir.empty()) return;
    run_command(fmt::format("'{}' stop '{}'", script(), dir));
    std::filesystem::remove_all(dir);
    dir.clear();
  }

  // Puts one message into the user's INBOX.
  virtual std::pair<std::string, int> save(const std::string& user, const std::string& message) const = 0;
  // Another client marks the messages with this subject \Deleted and does not expunge them.
  virtual std::pair<std::string, int> flag_deleted(const std::string& user, const std::string& subject) const = 0;
  // Another client takes the \Deleted flag off the messages with this subject again.
  virtual std::pair<std::string, int> unflag_deleted(const std::string& user, const std::string& subject) const = 0;
  // The UIDs of the user's INBOX messages that carry \Deleted, as a new session sees them.
  virtual std::set<std::uint32_t> deleted_uids(const std::string& user) const = 0;
  // Another client removes the messages with this subject for good.
  virtual std::pair<std::string, int> remove(const std::string& user, const std::string& subject) const = 0;
  // Empties the user's INBOX.
  virtual std::pair<std::string, int> clear(const std::string& user) const = 0;
  // The INBOX is rebuilt as a server does when it loses its UID list or
  // renumbers by itself, or as another client recreates it: a new
  // UIDVALIDITY, `uid_validity` where the server takes the one asked for
  // (otherwise the server's own, put there), the mails numbered afresh from 1
  // in the order the server finds them.
  virtual std::pair<std::string, int> renumber(const std::string& user, std::uint32_t& uid_validity) const = 0;
  // The subjects of the messages in the user's INBOX, sorted.
  virtual std::vector<std::string> subjects(const std::string& user) const = 0;

 protected:
  virtual std::string script() const = 0;

  // Runs `script start DIR FD` in a new folder under /tmp named by `stem`.
  void start_script(const std::string& stem) {
    std::string tmpl = "/tmp/" + stem + ".XXXXXX";
    int fds[2];
    if (!mkdtemp(tmpl.data()) || ::pipe2(fds, O_CLOEXEC) != 0) {
      skip_reason = "no temporary folder or pipe";
      return;
    }
    dir = tmpl;
    lifeline = fds[1];
    ::fcntl(fds[0], F_SETFD, 0);  // the read end goes to the script's watcher
    auto [out, rc] = run_command(fmt::format("'{}' start '{}' {} 2>&1", script(), dir, fds[0]));
    ::close(fds[0]);
    if (rc != 0 || std::sscanf(out.c_str(), "imaps=%hu pop3s=%hu", &imaps, &pop3s) != 2) {
      skip_reason = name() + " did not start: " + out;
      return;
    }
    std::getline(std::ifstream(dir + "/password"), password);
    trust_ca(dir + "/ca.pem");
  }
};

}  // namespace bjw::test
