// The program side of the restart test: holds the single-instance lock,
// installs the update through the real updater and restarts by execv. The new
// image lists its open descriptors, takes the lock and ends. Lines go to the
// report file: "installed", then "fds:…" and "lock:first".
//   update_restart_probe RUN_DIR MANIFEST_URL PUBLIC_KEY REPORT
#include <dirent.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/self_updater.h"
#include "runtime/clock.h"
#include "shell/single_instance.h"
#include "update/signed_updater.h"

namespace {

constexpr const char* kRestartedMark = "BJW_PROBE_RESTARTED";

std::string open_fds() {
  std::string list;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return "unreadable";
  const int own = ::dirfd(dir);
  std::vector<int> fds;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  for (int fd : fds) list += (list.empty() ? "" : ",") + std::to_string(fd);
  return list;
}

bool take_lock(const char* run_dir) {
  auto role = bjw::claim_single_instance(run_dir, bjw::encode_instance_message("/", {}), [](bjw::InstanceMessage) {});
  return role && *role == bjw::InstanceRole::first;
}

void report(const char* file, const std::string& line) { std::ofstream(file, std::ios::app) << line << "\n"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const char* report_file = argv[4];
  if (std::getenv(kRestartedMark)) {
    report(report_file, "fds:" + open_fds());  // before the lock, which opens descriptors of its own
    report(report_file, take_lock(argv[1]) ? "lock:first" : "lock:not taken");
    return 0;
  }
  // Start from 0-2 only: what the test runner left open is not ours to judge.
  ::syscall(SYS_close_range, 3u, ~0u, 0u);
  if (!take_lock(argv[1])) return report(report_file, "old image: no lock"), 3;
  auto config = bjw::platform::updater_config_from_build(std::vector<std::string>(argv, argv + argc));
  config.manifest_url = argv[2];
  config.public_key = argv[3];
  auto updater = bjw::make_self_updater(config);
  if (!updater) return report(report_file, updater.error().message), 4;
  const auto stop = bjw::StopToken::make(bjw::real_clock());
  auto offer = (*updater)->check(stop);
  if (!offer || !*offer) return report(report_file, offer ? "nothing newer" : offer.error().message), 5;
  if (auto installed = (*updater)->download_and_install(**offer, {}, stop); !installed)
    return report(report_file, installed.error().message), 6;
  report(report_file, "installed");
  ::setenv(kRestartedMark, "1", 1);
  const bjw::Error failed = (*updater)->restart();
  report(report_file, failed.message);
  return 7;
}
