/*
 * Patterns are compiled by PCRE2 in UTF mode, and for_each_valid runs the match loop behind every
 * search and replacement here. Its callers first check the subject and work on a repaired copy if
 * it is not valid UTF-8, because the loop switches PCRE2's own check off. Limits and the JIT stack
 * sit in one match context per thread. A StaticRegex registers itself when constructed, compiles
 * on first use and aborts the program if its pattern is invalid.
 */
#include "text/regex.h"

// Must come before the include: pcre2.h uses it to map its generic names to the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "text/template.h"
#include "text/unicode.h"

namespace bjw {
namespace {

// Limits of one match call: enough for the program's patterns on mail-sized
// text, small enough that a pathological pattern/subject pair ends quickly.
constexpr std::uint32_t kMatchLimit = 5'000'000;
// The depth and heap limits bind the interpreter; JIT code ignores them and is bounded by its own
// stack, kJitStackMax.
constexpr std::uint32_t kDepthLimit = 5'000;
// PCRE2 counts this in KiB, so the value is 64 MiB.
constexpr std::uint32_t kHeapLimitKib = 64 * 1024;
constexpr std::size_t kJitStackMax = 1024 * 1024;

// With PCRE2_DOLLAR_ENDONLY "$" matches only at the very end, not before a final newline;
// PCRE2_UCP makes \w and \d follow Unicode properties.
constexpr std::uint32_t kCompileOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY;

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  // A negative result means an unknown code or a buffer too small, so the bare number is reported.
  return n < 0 ? "PCRE2-Fehler " + std::to_string(code) : std::string(reinterpret_cast<const char*>(buffer));
}

// Per-thread match context (limits, JIT stack) and reusable match data.
struct ThreadMatchState {
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* jit_stack = nullptr;

  ThreadMatchState() {
    context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(context, kMatchLimit);
    pcre2_set_depth_limit(context, kDepthLimit);
    pcre2_set_heap_limit(context, kHeapLimitKib);
    jit_stack = pcre2_jit_stack_create(32 * 1024, kJitStackMax, nullptr);
    // If the stack could not be created, JIT code falls back to PCRE2's default of 32 KiB on the
    // machine stack.
    if (jit_stack != nullptr) pcre2_jit_stack_assign(context, nullptr, jit_stack);
  }
  // The context only points to the JIT stack, so both are freed here.
  ~ThreadMatchState() {
    pcre2_match_context_free(context);
    pcre2_jit_stack_free(jit_stack);
  }
  ThreadMatchState(const ThreadMatchState&) = delete;
  ThreadMatchState& operator=(const ThreadMatchState&) = delete;
};

pcre2_match_context* match_context() {
  thread_local ThreadMatchState state;
  return state.context;
}

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// `rc` is the highest group that took part plus one, while `groups` gets a slot for each group of
// the pattern. For "(a)|(b)" on "a", rc is 2 and there are 3 slots: 0 and 1 hold "a", and slot 2
// keeps its default.
Match make_match(std::string_view subject, pcre2_match_data* data, int rc) {
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  Match m;
  m.start = ovector[0];
  m.end = ovector[1];
  const auto pairs = static_cast<std::size_t>(rc);
  m.groups.resize(pcre2_get_ovector_count(data));
  for (std::size_t i = 0; i < pairs && i < m.groups.size(); ++i) {
    if (ovector[2 * i] == PCRE2_UNSET) continue;
    m.groups[i] = std::string(subject.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]));
  }
  return m;
}

// Steps over the UTF-8 continuation bytes: from 0 in a text starting with C3 A9 it returns 2. From
// the end of the text it returns size + 1, which ends the loop in for_each_valid.
std::size_t next_char_end(std::string_view text, std::size_t i) {
  ++i;
  while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  return i;
}

// "$n", "${n}" and "$$" of a replacement text.
std::string expand(std::string_view replacement, const Match& m) {
  std::string out;
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    if (replacement[i] != '$' || i + 1 >= replacement.size()) {
      out.push_back(replacement[i]);
      continue;
    }
    const char next = replacement[i + 1];
    if (next == '$') {
      out.push_back('$');
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    const bool braced = next == '{';
    if (braced) ++j;
    std::size_t n = 0;
    const std::size_t digits_start = j;
    // At most four digits are read: "$10" means group 10, and "${1}0" is group 1 followed by a
    // zero.
    while (j < replacement.size() && replacement[j] >= '0' && replacement[j] <= '9' && j - digits_start < 4) {
      n = n * 10 + static_cast<std::size_t>(replacement[j] - '0');
      ++j;
    }
    // Not a group reference: only the "$" is copied, and the characters after it follow as plain
    // text.
    if (j == digits_start || (braced && (j >= replacement.size() || replacement[j] != '}'))) {
      out.push_back('$');
      continue;
    }
    out.append(m.group(n));
    // Leaves `i` on the last character used, as the loop's ++i moves past it.
    i = braced ? j : j - 1;
  }
  return out;
}

std::mutex& registry_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Function-local, so it exists whenever a StaticRegex of another file is constructed during static
// initialisation, and it is destroyed after that object.
std::vector<const StaticRegex*>& registry() {
  static std::vector<const StaticRegex*> list;
  return list;
}

}  // namespace

Result<Regex> Regex::compile(std::string_view pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), kCompileOptions,
                                   &error, &offset, nullptr);
  if (code == nullptr) {
    return fail(ErrorCode::regex_invalid, {pcre2_message(error), std::to_string(offset)});
  }
  // Without JIT (e.g. no executable memory) the interpreter runs the same pattern.
  (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return Regex(std::shared_ptr<pcre2_code>(code, pcre2_code_free));
}

// Leaves out group 0: "(a)(b)" gives 2, while a Match of it has 3 slots.
std::size_t Regex::group_count() const {
  std::uint32_t count = 0;
  pcre2_pattern_info(code_.get(), PCRE2_INFO_CAPTURECOUNT, &count);
  return count;
}

void Regex::for_each_valid(std::string_view subject, std::size_t start,
                           const std::function<bool(const Match&)>& visit) const {
  // The match data belongs to this call, so `visit` may run another regex on the same thread
  // without overwriting it.
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
  if (!data) return;
  const auto* s = reinterpret_cast<PCRE2_SPTR>(subject.data());
  std::uint32_t options = 0;
  // The subject is valid UTF-8 (checked or repaired by the caller).
  constexpr std::uint32_t kNoCheck = PCRE2_NO_UTF_CHECK;
  // The end itself is a valid start, since an empty match can lie there. For "a*" on "baac" the
  // visits are empty at 0, "aa" at 1 to 3, empty at 3 and empty at 4.
  while (start <= subject.size()) {
    int rc = pcre2_match(code_.get(), s, subject.size(), start, options | kNoCheck, data.get(), match_context());
    if (rc == PCRE2_ERROR_NOMATCH && options != 0) {
      // No non-empty match at the position of an empty one: step one character.
      options = 0;
      start = next_char_end(subject, start);
      continue;
    }
    if (rc <= 0) return;  // no match, or a limit was hit
    Match m = make_match(subject, data.get(), rc);
    const bool empty = m.start == m.end;
    const std::size_t end = m.end;
    if (!visit(m)) return;
    start = end;
    // After an empty match the same position is tried once more, but only for a non-empty match
    // starting right there. Without this the loop would find the same empty match forever.
    options = empty ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
  }
}

void Regex::for_each(std::string_view subject, const std::function<bool(const Match&)>& visit) const {
  if (is_valid_utf8(subject)) {
    for_each_valid(subject, 0, visit);
    return;
  }
  // Offsets in the matches then count bytes of this copy, not of `subject`.
  const std::string repaired = make_valid_utf8(subject);
  for_each_valid(repaired, 0, visit);
}

bool Regex::is_match(std::string_view subject) const {
  bool found = false;
  for_each(subject, [&](const Match&) {
    found = true;
    return false;
  });
  return found;
}

std::optional<Match> Regex::find(std::string_view subject, std::size_t start) const {
  std::optional<Match> found;
  const auto take = [&](const Match& m) {
    found = m;
    return false;
  };
  if (is_valid_utf8(subject)) {
    // A start inside a character moves to the next character boundary.
    while (start < subject.size() && (static_cast<unsigned char>(subject[start]) & 0xC0) == 0x80) ++start;
    // The whole subject is passed with an offset instead of being cut, so look-behinds and "^"
    // still see the text before `start`. A start past the end finds nothing.
    if (start <= subject.size()) for_each_valid(subject, start, take);
    return found;
  }
  const std::string repaired = make_valid_utf8(subject);
  while (start < repaired.size() && (static_cast<unsigned char>(repaired[start]) & 0xC0) == 0x80) ++start;
  if (start <= repaired.size()) for_each_valid(repaired, start, take);
  return found;
}

std::vector<Match> Regex::find_all(std::string_view subject, std::size_t limit) const {
  std::vector<Match> all;
  // The visitor stores a match before it compares sizes, so without this a limit of 0 would return
  // one match.
  if (limit == 0) return all;
  for_each(subject, [&](const Match& m) {
    all.push_back(m);
    return all.size() < limit;
  });
  return all;
}

std::string Regex::replace_all(std::string_view subject,
                               const std::function<std::string(const Match&)>& replace) const {
  // Empty stands for "no repair needed". After a repair the result is built from the repaired
  // text, including the parts that did not match.
  const std::string repaired = is_valid_utf8(subject) ? std::string() : make_valid_utf8(subject);
  const std::string_view text = repaired.empty() ? subject : std::string_view(repaired);
  std::string out;
  std::size_t copied = 0;
  for_each_valid(text, 0, [&](const Match& m) {
    // Copies the gap since the last match: replacing "b" by "x" in "abc" appends "a", then "x",
    // and the tail after the loop adds "c".
    out.append(text.substr(copied, m.start - copied));
    out.append(replace(m));
    copied = m.end;
    return true;
  });
  out.append(text.substr(copied));
  return out;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  return replace_all(subject, [replacement](const Match& m) { return expand(replacement, m); });
}

StaticRegex::StaticRegex(std::string_view name, std::string_view pattern) : name_(name), pattern_(pattern) {
  std::lock_guard lock(registry_mutex());
  // Only the address is kept, so the object must stay where it is until its destructor removes it.
  registry().push_back(this);
}

StaticRegex::~StaticRegex() {
  std::lock_guard lock(registry_mutex());
  std::erase(registry(), this);
}

const Regex& StaticRegex::get() const {
  // Threads that arrive together wait for one compilation. stop_on_static_regex ends in abort, so
  // the line after it sees only a compiled pattern.
  std::call_once(once_, [this] {
    Result<Regex> compiled = Regex::compile(pattern_);
    if (!compiled) stop_on_static_regex(name_, compiled.error().message);
    regex_.emplace(std::move(*compiled));
  });
  return *regex_;
}

std::vector<const StaticRegex*> static_regexes() {
  std::lock_guard lock(registry_mutex());
  // Returns a copy, so the caller walks it without the lock; its pointers last only as long as the
  // objects.
  return registry();
}

std::string static_regex_fatal_text(std::string_view name) {
  return fill("statischer {}-Regex muss kompilieren", {name});
}

void stop_on_static_regex(std::string_view name, std::string_view cause) {
  const std::string text = static_regex_fatal_text(name);
  // `cause` is a view that need not end in a null byte, hence the explicit length.
  std::fprintf(stderr, "%s: %.*s\n", text.c_str(), static_cast<int>(cause.size()), cause.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace bjw
