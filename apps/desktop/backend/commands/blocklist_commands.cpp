#include "commands/blocklist_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "storage/field_limits.h"
#include "storage/settings_store.h"
#include "storage/state.h"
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
  if (name.empty() || zone.empty()) return fail("Name und Zone/Domain dürfen nicht leer sein.");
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

constexpr const char* kNotFound = "Quelle nicht gefunden";

// Under the settings write lock, so the answer holds until the change is made.
bool known(const AppState& state, const std::string& id) {
  return state.blocklist_sources.read(
      [&](const auto& list) { return std::ranges::find(list, id, &BlocklistSourceDto::id) != list.end(); });
}

constexpr const char* kUnreachableText =
    "Nicht erreichbar (z. B. kein API-Key konfiguriert, oder - bei DNS-basierten Quellen wie Spamhaus DBL - dein "
    "DNS-Resolver ist ein oeffentlicher/weitergeleiteter Resolver, den solche Dienste fuer den kostenlosen Zugriff "
    "blockieren).";

BlocklistTestResultDto describe(const std::string& id, bool ip_list, const SourceVerdict& verdict) {
  switch (verdict.kind) {
    case SourceVerdict::Kind::Unreachable:
      return {id, false, kUnreachableText};
    case SourceVerdict::Kind::NotListed:
      return {id, true,
              ip_list ? "Erreichbar - Achtung: die Standard-Testadresse 127.0.0.2 wurde NICHT als gelistet gemeldet, "
                        "obwohl das laut RFC 5782 für jede konforme IP-Liste erwartet wird - evtl. eine "
                        "veraltete/falsche Zone."
                      : "Erreichbar - Testdomain nicht gelistet."};
    case SourceVerdict::Kind::Listed:
      return {id, true,
              ip_list ? fmt::format("Erreichbar - Standard-Testadresse 127.0.0.2 korrekt als gelistet gemeldet ({}).",
                                    verdict.reason)
                      : fmt::format("Erreichbar - Testdomain unerwartet gelistet ({}).", verdict.reason)};
  }
  return {id, false, kUnreachableText};
}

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
  if (!known(app.state, id)) return fail(kNotFound);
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
  if (!known(app.state, id)) return fail(kNotFound);
  if (auto stored = remove_stored_blocklist_source(write, id); !stored) return stored;
  app.state.blocklist_sources.write([&](auto& list) { std::erase_if(list, [&](const auto& s) { return s.id == id; }); });
  return {};
}

Result<void> set_blocklist_source_enabled(AppHandle& app, const std::string& id, bool enabled) {
  SettingsWrite write(app.storage);
  if (!known(app.state, id)) return fail(kNotFound);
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
  if (!source) return fail("Unbekannte Quelle.");
  const bool ip_list = source->kind.tag == BlocklistSourceKind::Tag::IpRbl;
  auto ask = [source = *source, ip_list, lookup = std::move(lookup)]() mutable {
    auto checker = lookup ? make_blocklist_checker(source, std::move(lookup)) : make_blocklist_checker(source);
    return checker->check(ip_list ? kIpListProbe : kDomainListProbe, kGerman);
  };
  try {
    if (pool == nullptr) return describe(id, ip_list, ask());
    auto job = pool->submit(std::move(ask));
    if (!job) return fail(fmt::format("Test abgebrochen: {}", job.error().message));
    return describe(id, ip_list, job->get());
  } catch (const std::exception& e) {
    return fail(fmt::format("Test abgebrochen: {}", e.what()));
  }
}

}  // namespace bjw
