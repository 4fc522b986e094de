// The strict JSON reader over arbitrary bytes: it must never crash, hang or
// grow without bound, and whatever it reads must write and read back equal.
#include <cstdint>
#include <cstdlib>
#include <span>

#include <nlohmann/json.hpp>

#include "records/finding_record.h"
#include "records/learned.h"

namespace {

using namespace bjw;

template <class T>
void check_round_trip(const T& value) {
  std::string text = to_json(value);
  auto again = from_json<T>(text);
  if (!again || !(*again == value) || to_json(*again) != text) std::abort();
}

template <class T>
void read_bytes(std::span<const std::uint8_t> bytes) {
  if (auto r = from_json_bytes<T>(bytes)) check_round_trip(*r);
}

template <class T>
void read_tree(const nlohmann::json& tree) {
  if (auto r = from_json_value<T>(tree)) check_round_trip(*r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  read_bytes<std::vector<FindingRecord>>(bytes);
  read_bytes<std::vector<LearnedCleanEntry>>(bytes);
  read_bytes<std::vector<LearnedSpamEntry>>(bytes);
  read_bytes<ScanFinding>(bytes);
  nlohmann::json tree = nlohmann::json::parse(data, data + size, nullptr, false);
  if (!tree.is_discarded()) {
    read_tree<std::vector<FindingRecord>>(tree);
    read_tree<LearnedCleanEntry>(tree);
    read_tree<ScanFinding>(tree);
  }
  return 0;
}
