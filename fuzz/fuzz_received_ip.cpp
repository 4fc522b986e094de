// Received headers and sender addresses from hostile mail: the outside-IP scan,
// the dotted-quad and host-name tests and both reports (no source is asked, so
// nothing reaches the network). Input: header lines "Name: value"; the first
// line's value is also the sender address.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "heuristics/blocklist_check.h"
#include "heuristics/sender_ip_reputation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::pair<std::string, std::string>> headers;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
    start = end + 1;
  }
  const bjw::BlocklistCheckers none;
  const std::string sender = headers.empty() ? std::string(input) : headers.front().second;
  for (bjw::Lang lang = 0; lang < 6; ++lang) {
    (void)bjw::check_sender_ip_reputation(headers, none, lang);
    (void)bjw::check_blocklist(sender, none, lang);
  }
  if (const auto ip = bjw::parse_dotted_quad(input)) {
    if (bjw::format_dotted_quad(*ip) != input) __builtin_trap();  // the strict form round-trips
  }
  (void)bjw::is_valid_host_name(input);
  return 0;
}
