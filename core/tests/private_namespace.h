#pragma once
// For tests that query the system resolver inside scripts/dnsmasq-peer: true
// only where a look-up cannot reach the machine's resolver (every nameserver
// is 127.0.0.1 and no interface but lo exists); otherwise `why` says why not.
#include <net/if.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace bjw::test {

inline bool in_private_namespace(std::string& why) {
  std::ifstream conf("/etc/resolv.conf");
  std::string line;
  int servers = 0;
  while (std::getline(conf, line)) {
    std::istringstream words(line);
    std::string key, value;
    if (!(words >> key >> value) || key != "nameserver") continue;
    if (value != "127.0.0.1") return why = "resolv.conf names " + value, false;
    ++servers;
  }
  if (servers == 0) return why = "resolv.conf names no nameserver", false;
  struct if_nameindex* list = if_nameindex();
  if (list == nullptr) return why = "interfaces cannot be listed", false;
  bool only_lo = true;
  for (struct if_nameindex* i = list; i->if_index != 0; ++i) only_lo = only_lo && std::string_view(i->if_name) == "lo";
  if_freenameindex(list);
  if (!only_lo) return why = "interfaces other than lo exist", false;
  return true;
}

}  // namespace bjw::test
