#pragma once
// A block-list source for check tests: answers every query with one verdict
// and records each query in a list the test owns.
#include <string>
#include <vector>

#include "heuristics/blocklist_checker.h"

namespace bjw {

class FakeBlocklistChecker final : public BlocklistChecker {
 public:
  FakeBlocklistChecker(std::string name, SourceVerdict verdict, std::vector<std::string>* asked)
      : name_(std::move(name)), verdict_(std::move(verdict)), asked_(asked) {}
  std::string name() const override { return name_; }
  SourceVerdict check(std::string_view query, Lang) const override {
    asked_->emplace_back(query);
    return verdict_;
  }

  // One checker per (name, verdict), in order, all recording into `asked`.
  static BlocklistCheckers list(const std::vector<std::pair<const char*, SourceVerdict>>& sources,
                                std::vector<std::string>& asked) {
    BlocklistCheckers out;
    for (const auto& [name, verdict] : sources) out.push_back(std::make_unique<FakeBlocklistChecker>(name, verdict, &asked));
    return out;
  }

 private:
  std::string name_;
  SourceVerdict verdict_;
  std::vector<std::string>* asked_;
};

}  // namespace bjw
