#pragma once
// One Dovecot instance on 127.0.0.1 for a test process, run by
// scripts/dovecot-peer in a temporary folder of its own. Its users are
// "tester", "imap" and "pop3" at example.org, all with `password`; it trusts
// its throwaway CA through SSL_CERT_FILE. A lifeline pipe ends the server with
// this process, also when the test is killed.
#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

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

struct DovecotPeer {
  std::string dir, skip_reason, password;
  std::uint16_t imaps = 0, pop3s = 0;
  int lifeline = -1;  // write end, held by this process only

  // On failure `skip_reason` says why.
  void start() {
    char tmpl[] = "/tmp/bjw-dovecot.XXXXXX";
    int fds[2];
    if (!mkdtemp(tmpl) || ::pipe2(fds, O_CLOEXEC) != 0) {
      skip_reason = "no temporary folder or pipe";
      return;
    }
    dir = tmpl;
    lifeline = fds[1];
    ::fcntl(fds[0], F_SETFD, 0);  // the read end goes to the script's watcher
    auto [out, rc] =
        run_command(fmt::format("'{}/scripts/dovecot-peer' start '{}' {} 2>&1", bjw::places::source_dir, dir, fds[0]));
    ::close(fds[0]);
    if (rc != 0 || std::sscanf(out.c_str(), "imaps=%hu pop3s=%hu", &imaps, &pop3s) != 2) {
      skip_reason = "Dovecot did not start: " + out;
      return;
    }
    std::getline(std::ifstream(dir + "/password"), password);
    setenv("SSL_CERT_FILE", (dir + "/ca.pem").c_str(), 1);
  }
  void stop() {
    if (lifeline >= 0) ::close(lifeline);
    lifeline = -1;
    if (dir.empty()) return;
    run_command(fmt::format("'{}/scripts/dovecot-peer' stop '{}'", bjw::places::source_dir, dir));
    std::filesystem::remove_all(dir);
  }
  std::pair<std::string, int> doveadm(const std::string& args) const {
    return run_command(fmt::format("'{}/scripts/dovecot-peer' doveadm '{}' {} 2>&1", bjw::places::source_dir, dir, args));
  }
  // Puts one message into the user's INBOX.
  std::pair<std::string, int> save(const std::string& user, const std::string& message) const {
    const std::string file = dir + "/incoming.eml";
    std::ofstream(file, std::ios::binary) << message;
    return doveadm(fmt::format("save -u {} < '{}'", user, file));
  }
};

}  // namespace bjw::test
