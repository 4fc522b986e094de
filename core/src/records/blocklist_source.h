#pragma once
// One configured DNS block-list source.
#include <cstdint>
#include <string>
#include <variant>

namespace bjw {

struct BlocklistSourceKind {
  enum class Tag : std::uint8_t { Dnsbl, IpRbl, AbuseCh };
  Tag tag = Tag::Dnsbl;
  std::string zone;  // empty for AbuseCh
  bool operator==(const BlocklistSourceKind&) const = default;
};

struct BlocklistSourceDto {
  std::string id;
  std::string name;
  BlocklistSourceKind kind;
  bool enabled = true;
  bool operator==(const BlocklistSourceDto&) const = default;
};

}  // namespace bjw
