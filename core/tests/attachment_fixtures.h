#pragma once
// Attachment bytes for the tests: a tiny Windows program, base64 as a mail
// writes it (76-character lines), and a TNEF stream (winmail.dat) holding files.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bjw::test {

// The smallest Windows program libmagic names one: a DOS stub pointing at a PE header.
inline std::string tiny_program() {
  std::string bytes(0x80, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes[0x3c] = '\x80';
  bytes += std::string("PE\0\0\x4c\x01\x01\0", 8) + std::string(12, '\0') + std::string("\xe0\0\x02\x01", 4);
  bytes += std::string("\x0b\x01", 2) + std::string(0xe0 - 2 + 64, '\0');
  return bytes;
}

inline std::string base64_of(const std::string& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
    if (out.size() % 77 == 76) out += "\r\n";
  }
  return out;
}

// A TNEF stream (winmail.dat) as Outlook writes one: its version, then per
// file its rendering data (which starts the file), its short name and its bytes.
inline std::string tnef_stream(const std::vector<std::pair<std::string, std::string>>& files) {
  const auto le = [](std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    return out;
  };
  const auto attribute = [&](int level, std::uint32_t id, const std::string& data) {
    std::uint32_t sum = 0;
    for (const char c : data) sum += static_cast<unsigned char>(c);
    return std::string(1, static_cast<char>(level)) + le(id, 4) + le(static_cast<std::uint32_t>(data.size()), 4) +
           data + le(sum & 0xffff, 2);
  };
  std::string out = le(0x223e9f78, 4) + le(0x1234, 2);
  out += attribute(1, 0x00089006, le(0x00010000, 4));  // attTnefVersion
  for (const auto& [name, content] : files) {
    out += attribute(2, 0x00069002, std::string(14, '\0'));     // attAttachRenddata
    out += attribute(2, 0x00018010, name + std::string(1, '\0'));  // attAttachTitle
    out += attribute(2, 0x0006800f, content);                     // attAttachData
  }
  return out;
}

}  // namespace bjw::test
