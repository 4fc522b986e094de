#pragma once
// File helpers of the tests: whole writes (parent folders created), whole
// reads, and sparse files of a given size.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace bjw::test {

inline void write_file(const std::filesystem::path& p, const std::string& content) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file of `size` bytes that takes no disk space beyond its first bytes,
// `head` (by default the start of a GGUF model file).
inline void write_sparse(const std::filesystem::path& p, std::uintmax_t size, const std::string& head = "GGUF") {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << head.substr(0, size);
  std::filesystem::resize_file(p, size);
}

}  // namespace bjw::test
