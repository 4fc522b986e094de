#pragma once
// Regular expressions on PCRE2, always in UTF + UCP mode (Unicode \d, \w, \s,
// \b and case folding), with JIT where the machine allows it, `$` only at the
// very end, and match, depth and heap limits on every match. A compiled Regex is
// immutable and may be used from any number of threads at once.
//
// Subjects that are not valid UTF-8 are repaired first (make_valid_utf8); the
// offsets of a Match then refer to the repaired text. Hitting a limit counts as
// "no match": checks never fail on hostile text.
//
// Fixed patterns of the program are StaticRegex objects at namespace scope,
// compiled once on first use:
//
//   const StaticRegex kWallet{"Wallet", R"(\b(?:bc1|[13])[a-km-zA-HJ-NP-Z1-9]{25,39}\b)"};
//   if (kWallet->is_match(body)) ...
//   for (const Match& m : kWallet->find_all(body)) use(m.str());
//   std::string cleaned = kSpaces->replace_all(text, " ");   // "$1" names group 1
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/error.h"

struct pcre2_real_code_8;

namespace bjw {

// One match: byte offsets of the whole match in the matched text, and copies of
// the groups (index 0 the whole match; none for a group that did not take part).
struct Match {
  std::size_t start = 0;
  std::size_t end = 0;
  std::vector<std::optional<std::string>> groups;

  std::string_view str() const { return groups.empty() || !groups[0] ? std::string_view() : *groups[0]; }
  // The text of group i; empty when it did not take part or does not exist.
  std::string_view group(std::size_t i) const {
    return i < groups.size() && groups[i] ? std::string_view(*groups[i]) : std::string_view();
  }
  bool has_group(std::size_t i) const { return i < groups.size() && groups[i].has_value(); }
};

class Regex {
 public:
  // Fails with "Regex kompiliert nicht: <PCRE2 message> (Position <n>)".
  static Result<Regex> compile(std::string_view pattern);

  bool is_match(std::string_view subject) const;
  // The first match that starts at or after byte `start`. Each call checks the
  // whole subject's UTF-8: walk many matches with for_each or find_all instead.
  std::optional<Match> find(std::string_view subject, std::size_t start = 0) const;
  // Non-overlapping matches from left to right, at most `limit` of them.
  std::vector<Match> find_all(std::string_view subject,
                              std::size_t limit = std::numeric_limits<std::size_t>::max()) const;
  // Calls `visit` for each non-overlapping match until it answers false.
  void for_each(std::string_view subject, const std::function<bool(const Match&)>& visit) const;
  // Every match replaced by `replacement`, in which "$n" / "${n}" stand for
  // group n (empty when unset) and "$$" for "$".
  std::string replace_all(std::string_view subject, std::string_view replacement) const;
  // Every match replaced by what `replace` answers for it.
  std::string replace_all(std::string_view subject, const std::function<std::string(const Match&)>& replace) const;

  std::size_t group_count() const;

 private:
  explicit Regex(std::shared_ptr<pcre2_real_code_8> code) : code_(std::move(code)) {}
  // Runs on text that is valid UTF-8.
  void for_each_valid(std::string_view subject, std::size_t start,
                      const std::function<bool(const Match&)>& visit) const;

  std::shared_ptr<pcre2_real_code_8> code_;
};

// A fixed pattern of the program. Construct at namespace scope (it registers
// itself for static_regexes()); the first get() compiles it, later calls share
// the compiled form. A pattern that does not compile stops the program with
// "statischer <name>-Regex muss kompilieren".
class StaticRegex {
 public:
  StaticRegex(std::string_view name, std::string_view pattern);
  StaticRegex(const StaticRegex&) = delete;
  StaticRegex& operator=(const StaticRegex&) = delete;
  ~StaticRegex();

  const Regex& get() const;
  const Regex* operator->() const { return &get(); }
  std::string_view name() const { return name_; }
  std::string_view pattern() const { return pattern_; }

 private:
  std::string_view name_;
  std::string_view pattern_;
  mutable std::once_flag once_;
  mutable std::optional<Regex> regex_;
};

// Every StaticRegex constructed so far (those of the linked code), for tests.
std::vector<const StaticRegex*> static_regexes();

// "statischer <name>-Regex muss kompilieren"
std::string static_regex_fatal_text(std::string_view name);
// Writes the fatal text and the cause to stderr and aborts.
[[noreturn]] void stop_on_static_regex(std::string_view name, std::string_view cause);

}  // namespace bjw
