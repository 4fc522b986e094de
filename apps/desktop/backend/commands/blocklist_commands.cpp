#include "commands/blocklist_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "storage/field_limits.h"
#include "storage/settings_store.h"
#include "storage/state.h"
#include "text/template.h"
#include "text/unicode.h"

namespace bjw {
namespace {

struct ValidInput {
  std::string name;
  BlocklistSourceKind kind;
};

Result<ValidInput> validate(const BlocklistSourceInput& input) {
  const std::string_view name = trim(input.name);
  const std::string_view zone = trim(input.zone);
  if (name.empty() || zone.empty()) return fail(ErrorCode::name_zone_empty);
  if (auto valid = check_blocklist_name(name); !valid) return std::unexpected(valid.error());
  if (auto valid = check_blocklist_zone(zone); !valid) return std::unexpected(valid.error());
  Result<BlocklistSourceKind> kind = parse_blocklist_kind(input.kind, std::string(zone));
  if (!kind) return std::unexpected(kind.error());
  return ValidInput{std::string(name), std::move(*kind)};
}

BlocklistSourceDto* first_with_id(std::vector<BlocklistSourceDto>& list, const std::string& id) {
  auto it = std::ranges::find(list, id, &BlocklistSourceDto::id);
  return it == list.end() ? nullptr : &*it;
}


// Under the settings write lock, so the answer holds until the change is made.
bool known(const AppState& state, const std::string& id) {
  return state.blocklist_sources.read(
      [&](const auto& list) { return std::ranges::find(list, id, &BlocklistSourceDto::id) != list.end(); });
}

// The outcomes of a source's test: id and German text ("{}" the list's answer).
struct TestOutcome {
  std::string_view id;
  std::string_view german;
};
constexpr TestOutcome kUnreachable{
    "unreachable",
    "Nicht erreichbar (z. B. kein API-Key konfiguriert, oder - bei DNS-basierten Quellen wie Spamhaus DBL - dein "
    "DNS-Resolver ist ein oeffentlicher/weitergeleiteter Resolver, den solche Dienste fuer den kostenlosen Zugriff "
    "blockieren)."};
// A list that does not list its test entry cannot be told from a dead, blocked or wrong
// zone; one that lists the entry no list may list (a wildcard DNS among them) would
// report every sender. Neither is a working list.
constexpr TestOutcome kIpTestNotListed{
    "ip_test_not_listed",
    "Nicht testbar - die Testadresse 127.0.0.2 wurde NICHT als gelistet gemeldet, obwohl das laut RFC 5782 jede "
    "konforme IP-Liste tut; eine tote, gesperrte oder falsche Zone antwortet genauso."};
constexpr TestOutcome kDomainTestNotListed{
    "domain_test_not_listed",
    "Nicht testbar - der Testname TEST wurde NICHT als gelistet gemeldet, obwohl das laut RFC 5782 jede konforme "
    "Domain-Liste tut; eine tote, gesperrte oder falsche Zone antwortet genauso."};
constexpr TestOutcome kIpTestListed{"ip_test_listed",
                                    "Erreichbar - Standard-Testadresse 127.0.0.2 korrekt als gelistet gemeldet ({})."};
constexpr TestOutcome kDomainTestListed{"domain_test_listed", "Erreichbar - Testname TEST korrekt als gelistet gemeldet ({})."};
constexpr TestOutcome kIpLoopbackListed{
    "ip_loopback_listed",
    "Nicht brauchbar - die Adresse 127.0.0.1 wurde als gelistet gemeldet ({}), die laut RFC 5782 keine IP-Liste "
    "führen darf - die Liste oder ein Wildcard-DNS meldet jede Adresse."};
constexpr TestOutcome kDomainInvalidListed{
    "domain_invalid_listed",
    "Nicht brauchbar - der Name INVALID wurde als gelistet gemeldet ({}), den laut RFC 5782 keine Liste führen darf - "
    "die Liste oder ein Wildcard-DNS meldet jeden Namen."};

// The list's answer as its address ("127.0.0.2"), for the page to word in its own language.
std::string return_code_of(const SourceVerdict& verdict) {
  if (verdict.kind != SourceVerdict::Kind::Listed || !verdict.reason_text) return {};
  std::string code = "127";
  for (const TextRef& part : verdict.reason_text->values) code += '.' + part.words;
  return code;
}

BlocklistTestResultDto result_of(const std::string& id, bool reachable, const TestOutcome& outcome,
                                 const SourceVerdict& verdict = {}) {
  const std::string reason = verdict.kind == SourceVerdict::Kind::Listed ? verdict.reason : std::string();
  return {id, reachable, fill(outcome.german, {reason}), std::string(outcome.id), reason, return_code_of(verdict)};
}

// Reachable only when the list lists its test entry and, asked next, does not list the
// entry it must not; a second question that gets no answer leaves that unknown.
BlocklistTestResultDto describe(const std::string& id, bool ip_list, const SourceVerdict& test,
                                const std::optional<SourceVerdict>& never) {
  switch (test.kind) {
    case SourceVerdict::Kind::Unreachable:
      return result_of(id, false, kUnreachable);
    case SourceVerdict::Kind::NotListed:
      return result_of(id, false, ip_list ? kIpTestNotListed : kDomainTestNotListed);
    case SourceVerdict::Kind::Listed:
      if (!never || never->kind == SourceVerdict::Kind::Unreachable) return result_of(id, false, kUnreachable);
      if (never->kind == SourceVerdict::Kind::Listed)
        return result_of(id, false, ip_list ? kIpLoopbackListed : kDomainInvalidListed, *never);
      return result_of(id, true, ip_list ? kIpTestListed : kDomainTestListed, test);
  }
  return result_of(id, false, kUnreachable);
}

struct TestAnswers {
  SourceVerdict test;
  std::optional<SourceVerdict> never;  // asked only of a list that lists its test entry
};

}  // namespace

std::vector<BlocklistSourceDto> list_blocklist_sources(const AppState& state) {
  return state.blocklist_sources.copy();
}

Result<BlocklistSourceDto> add_blocklist_source(AppHandle& app, const BlocklistSourceInput& input) {
  Result<ValidInput> valid = validate(input);
  if (!valid) return std::unexpected(valid.error());
  BlocklistSourceDto source{Uuid::new_v4().to_string(), std::move(valid->name), std::move(valid->kind), false};
  SettingsWrite write(app.storage);
  if (auto stored = store_blocklist_source(write, source); !stored) return std::unexpected(stored.error());
  app.state.blocklist_sources.write([&](auto& list) { list.push_back(source); });
  return source;
}

Result<void> update_blocklist_source(AppHandle& app, const std::string& id, const BlocklistSourceInput& input) {
  Result<ValidInput> valid = validate(input);
  if (!valid) return std::unexpected(valid.error());
  SettingsWrite write(app.storage);
  if (!known(app.state, id)) return fail(ErrorCode::source_not_found);
  if (auto stored = update_stored_blocklist_source(write, id, valid->name, valid->kind); !stored) return stored;
  app.state.blocklist_sources.write([&](auto& list) {
    if (BlocklistSourceDto* s = first_with_id(list, id)) {
      s->name = valid->name;
      s->kind = valid->kind;
    }
  });
  return {};
}

Result<void> remove_blocklist_source(AppHandle& app, const std::string& id) {
  SettingsWrite write(app.storage);
  if (!known(app.state, id)) return fail(ErrorCode::source_not_found);
  if (auto stored = remove_stored_blocklist_source(write, id); !stored) return stored;
  app.state.blocklist_sources.write([&](auto& list) { std::erase_if(list, [&](const auto& s) { return s.id == id; }); });
  return {};
}

Result<void> set_blocklist_source_enabled(AppHandle& app, const std::string& id, bool enabled) {
  SettingsWrite write(app.storage);
  if (!known(app.state, id)) return fail(ErrorCode::source_not_found);
  if (auto stored = set_stored_blocklist_source_enabled(write, id, enabled); !stored) return stored;
  app.state.blocklist_sources.write([&](auto& list) {
    if (BlocklistSourceDto* s = first_with_id(list, id)) s->enabled = enabled;
  });
  return {};
}

Result<BlocklistTestResultDto> test_blocklist_source(const AppState& state, const std::string& id,
                                                     BlockingPool* pool, std::shared_ptr<DnsblLookup> lookup) {
  const std::optional<BlocklistSourceDto> source =
      state.blocklist_sources.read([&](const auto& list) -> std::optional<BlocklistSourceDto> {
        auto it = std::ranges::find(list, id, &BlocklistSourceDto::id);
        if (it == list.end()) return std::nullopt;
        return *it;
      });
  if (!source) return fail(ErrorCode::source_unknown);
  const bool ip_list = source->kind.tag == BlocklistSourceKind::Tag::IpRbl;
  auto ask = [source = *source, ip_list, lookup = std::move(lookup)]() mutable {
    auto checker = lookup ? make_blocklist_checker(source, std::move(lookup)) : make_blocklist_checker(source);
    TestAnswers answers{checker->check(ip_list ? kIpListProbe : kDomainListProbe, kGerman), std::nullopt};
    if (answers.test.kind == SourceVerdict::Kind::Listed)
      answers.never = checker->check(ip_list ? kIpListNeverListed : kDomainListNeverListed, kGerman);
    return answers;
  };
  try {
    if (pool == nullptr) {
      const TestAnswers answers = ask();
      return describe(id, ip_list, answers.test, answers.never);
    }
    auto job = pool->submit(std::move(ask));
    if (!job) return std::unexpected(Error(ErrorCode::blocklist_test_stopped).with_cause(job.error()));
    const TestAnswers answers = job->get();
    return describe(id, ip_list, answers.test, answers.never);
  } catch (const std::exception& e) {
    return std::unexpected(Error(ErrorCode::blocklist_test_stopped).with_cause(e.what()));
  }
}

}  // namespace bjw
