// The command bodies on fakes: a temporary configuration folder, the fake
// mail server of the scan tests, a fake resolver, a fake process runner and
// a fake /proc.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/blocklist_commands.h"
#include "commands/delete_commands.h"
#include "commands/live_stats.h"
#include "commands/message_content_commands.h"
#include "commands/preference_commands.h"
#include "commands/scan_commands.h"
#include "commands/search_commands.h"
#include "commands/whitelist_commands.h"
#include "records/json.h"
#include "scan/scan_account.h"
#include "scan_test_support.h"
#include "storage/list_files.h"
#include "storage/settings_store.h"

namespace bjw {
namespace {

using test::ScanHarness;

LearnedSpamEntry spam(std::string address, std::string domain) {
  return LearnedSpamEntry{std::move(address), std::move(domain), "fp", {}, 1};
}

StoredConfig stored_config(ScanHarness& h) {
  auto config = load_config(h.tmp.path(), *h.clock);
  EXPECT_TRUE(config) << config.error().message;
  return config ? *config : StoredConfig{};
}

// A settings file that does not parse: every change of it fails.
void break_settings_file(ScanHarness& h) { test::write_file(h.tmp.path() / "config.toml", "not = [valid"); }

// ---- whitelist ----

TEST(WhitelistCommands, NormalForm) {
  const std::pair<const char*, const char*> rows[] = {
      {" @Foo@Bar.DE ", "foo@bar.de"}, {"@@", ""},           {" @ x ", "x"},
      {"\u00C4BC.De", "\u00C4bc.de"},  {"a b@C", "a b@c"},   {"\u2003@@Example.ORG\u00A0", "example.org"},
  };
  for (const auto& [in, want] : rows) {
    SCOPED_TRACE(in);
    EXPECT_EQ(whitelist_command_pattern(in), want);
  }
}

TEST(WhitelistCommands, AddingForgetsLearnedSpamOfTheSender) {
  struct Row {
    const char* name;
    const char* pattern;
    WhitelistKindDto kind;
    std::vector<std::string> kept;  // from_domain / from_address of the entries left
  };
  const std::vector<LearnedSpamEntry> learned = {
      spam("Foo@Bar.de", "bar.de"),      spam("other@bar.de", "BAR.de"), spam("x@mail.bar.de", "mail.bar.de"),
      spam("x@foobar.de", "foobar.de"),  spam("x@bar.de.evil", "bar.de.evil"),
  };
  const Row rows[] = {
      {"address in any case", " @FOO@bar.DE", WhitelistKindDto::Address,
       {"other@bar.de", "x@mail.bar.de", "x@foobar.de", "x@bar.de.evil"}},
      {"domain and its subdomains", "Bar.DE", WhitelistKindDto::Domain, {"x@foobar.de", "x@bar.de.evil"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScanHarness h({});
    h.state->learned_spam.set(learned);
    ASSERT_TRUE(add_whitelist_entry(*h.app, row.pattern, row.kind));
    const std::string normal = whitelist_command_pattern(row.pattern);
    const std::vector<StoredWhitelistEntry> want = {{normal, row.kind}};
    EXPECT_EQ(h.state->whitelist.copy(), want);
    EXPECT_EQ(stored_config(h).whitelist, want);
    std::vector<std::string> kept;
    for (const auto& e : h.state->learned_spam.copy()) kept.push_back(e.from_address);
    EXPECT_EQ(kept, row.kept);
    EXPECT_EQ(load_learned_spam_list(h.storage), h.state->learned_spam.copy());
  }
}

TEST(WhitelistCommands, AddRemoveAndListKeepOneEntryPerPatternAndKind) {
  ScanHarness h({});
  ASSERT_TRUE(add_whitelist_entry(*h.app, "example.org", WhitelistKindDto::Domain));
  ASSERT_TRUE(add_whitelist_entry(*h.app, " Example.ORG", WhitelistKindDto::Domain));
  ASSERT_TRUE(add_whitelist_entry(*h.app, "info@example.org", WhitelistKindDto::Address));
  const std::vector<WhitelistEntryDto> both = {{"example.org", WhitelistKindDto::Domain},
                                               {"info@example.org", WhitelistKindDto::Address}};
  EXPECT_EQ(list_whitelist(*h.state), both);
  EXPECT_EQ(stored_config(h).whitelist.size(), 2u);
  // Nothing learned matched: learned_spam.dat was never written.
  EXPECT_FALSE(std::filesystem::exists(h.tmp.path() / "learned_spam.dat"));

  EXPECT_EQ(add_whitelist_entry(*h.app, " @@ ", WhitelistKindDto::Address).error().message,
            "Whitelist-Eintrag darf nicht leer sein");
  ASSERT_TRUE(remove_whitelist_entry(*h.app, "EXAMPLE.org", WhitelistKindDto::Domain));
  const std::vector<WhitelistEntryDto> left = {{"info@example.org", WhitelistKindDto::Address}};
  EXPECT_EQ(list_whitelist(*h.state), left);
  EXPECT_EQ(stored_config(h).whitelist,
            (std::vector<StoredWhitelistEntry>{{"info@example.org", WhitelistKindDto::Address}}));
}

// An entry must have the form and length of an address or a domain name, as its
// kind says; a refused one reaches neither the file nor the state.
TEST(WhitelistCommands, EntriesInTheFormOfAnAddressOrADomain) {
  constexpr const char* kNoAddress = "Der Whitelist-Eintrag ist keine gültige E-Mail-Adresse";
  constexpr const char* kNoDomain = "Der Whitelist-Eintrag ist kein gültiger Domainname";
  constexpr const char* kSuffix = "Der Whitelist-Eintrag ist eine öffentliche Endung, keine eigene Domain";
  const std::string label63(63, 'a'), label64(64, 'a');
  const std::string domain253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  struct Row {
    std::string pattern;
    WhitelistKindDto kind;
    const char* error;  // null: taken
  };
  const Row rows[] = {
      {"example.org", WhitelistKindDto::Address, kNoAddress},
      {"a@b@c.de", WhitelistKindDto::Address, kNoAddress},
      {"a b@c.de", WhitelistKindDto::Address, kNoAddress},
      {"a@c d.de", WhitelistKindDto::Address, kNoAddress},
      {"a\nb@c.de", WhitelistKindDto::Address, kNoAddress},
      {"a@", WhitelistKindDto::Address, kNoAddress},
      {std::string(65, 'l') + "@c.de", WhitelistKindDto::Address, kNoAddress},
      {"l@" + domain253, WhitelistKindDto::Address, kNoAddress},  // 255 bytes
      {std::string(10 << 20, 'a') + "@c.de", WhitelistKindDto::Address, kNoAddress},
      {"a@b.de", WhitelistKindDto::Domain, kNoDomain},
      {"b..de", WhitelistKindDto::Domain, kNoDomain},
      {"b.de.", WhitelistKindDto::Domain, kNoDomain},
      {"b de", WhitelistKindDto::Domain, kNoDomain},
      {"b\x01.de", WhitelistKindDto::Domain, kNoDomain},
      {"lapyap\u202e.com", WhitelistKindDto::Domain, kNoDomain},  // shows as "paypal.com" reversed
      {"b\u2067x\u2069.de", WhitelistKindDto::Domain, kNoDomain},
      {"a\u200f@b.de", WhitelistKindDto::Address, kNoAddress},
      {"a@b\u202d.de", WhitelistKindDto::Address, kNoAddress},
      {"b/de", WhitelistKindDto::Domain, kNoDomain},
      {label64 + ".de", WhitelistKindDto::Domain, kNoDomain},
      {domain253 + "b", WhitelistKindDto::Domain, kNoDomain},
      {std::string(10 << 20, 'a'), WhitelistKindDto::Domain, kNoDomain},
      {"info@example.org", WhitelistKindDto::Address, nullptr},
      {std::string(64, 'l') + "@" + label63 + "." + label63 + "." + std::string(58, 'c') + ".de", WhitelistKindDto::Address,
       nullptr},  // 254 bytes
      {"m\u00fcller@b\u00fccher.de", WhitelistKindDto::Address, nullptr},
      // A public suffix would trust, and forget the learned spam of, every sender under it.
      {"de", WhitelistKindDto::Domain, kSuffix},
      {"@COM", WhitelistKindDto::Domain, kSuffix},
      {" co.uk ", WhitelistKindDto::Domain, kSuffix},
      {"github.io", WhitelistKindDto::Domain, kSuffix},
      {"*.com", WhitelistKindDto::Domain, kNoDomain},
      {"x@co.uk", WhitelistKindDto::Address, nullptr},  // one address, not the suffix
      {"example.co.uk", WhitelistKindDto::Domain, nullptr},
      {"mail_1.foo-bar.de", WhitelistKindDto::Domain, nullptr},
      {domain253, WhitelistKindDto::Domain, nullptr},
      {"b\u00fccher.de", WhitelistKindDto::Domain, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern.substr(0, 80));
    ScanHarness h({});
    auto added = add_whitelist_entry(*h.app, row.pattern, row.kind);
    if (row.error == nullptr) {
      ASSERT_TRUE(added) << added.error().message;
      EXPECT_EQ(h.state->whitelist.copy().size(), 1u);
      continue;
    }
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().message, row.error);
    EXPECT_TRUE(h.state->whitelist.copy().empty());
    EXPECT_FALSE(std::filesystem::exists(h.tmp.path() / "config.toml"));
  }
}

TEST(WhitelistCommands, AFailedSettingsWriteChangesNothing) {
  ScanHarness h({});
  h.state->learned_spam.set({spam("a@b.de", "b.de")});
  break_settings_file(h);
  auto added = add_whitelist_entry(*h.app, "a@b.de", WhitelistKindDto::Address);
  ASSERT_FALSE(added);
  EXPECT_TRUE(added.error().message.contains("ist ungueltig")) << added.error().message;
  EXPECT_TRUE(h.state->whitelist.copy().empty());
  EXPECT_EQ(h.state->learned_spam.copy().size(), 1u);
  h.state->whitelist.set({{"x.de", WhitelistKindDto::Domain}});
  EXPECT_FALSE(remove_whitelist_entry(*h.app, "x.de", WhitelistKindDto::Domain));
  EXPECT_EQ(h.state->whitelist.copy().size(), 1u);
}

TEST(SettingsCommands, ConcurrentChangesLoseNothingAndFileAndStateAgree) {
  ScanHarness h({});
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(add_whitelist_entry(*h.app, "p" + std::to_string(t) + "-" + std::to_string(i) + ".de",
                                        WhitelistKindDto::Domain));
        EXPECT_TRUE(set_autopilot_enabled(*h.app, (t + i) % 2 == 0));
      }
    });
  for (auto& t : threads) t.join();
  const StoredConfig config = stored_config(h);
  EXPECT_EQ(config.whitelist.size(), 60u);
  EXPECT_EQ(config.whitelist, h.state->whitelist.copy());
  EXPECT_EQ(config.autopilot_enabled, h.state->autopilot_enabled.copy());
}

// ---- block-list sources ----

TEST(BlocklistCommands, ValidationOrder) {
  struct Row {
    BlocklistSourceInput input;
    std::string error;
  };
  const Row rows[] = {
      {{" \t", "bad", "zone.test"}, "Name und Zone/Domain dürfen nicht leer sein."},
      {{"Name", "dnsbl", "\u2003"}, "Name und Zone/Domain dürfen nicht leer sein."},
      {{"Name", "abuse_ch", "zone.test"}, "Unbekannte Quellen-Art 'abuse_ch'."},
      {{"Name", "DNSBL", "zone.test"}, "Unbekannte Quellen-Art 'DNSBL'."},
      {{"Name", " dnsbl", "zone.test"}, "Unbekannte Quellen-Art ' dnsbl'."},
      {{"Name", "dnsbl", "zone test"}, "Die Zone ist kein gültiger Domainname"},
      {{"Name", "ip_rbl", "zen.spamhaus.org\nERROR"}, "Die Zone ist kein gültiger Domainname"},
      {{"Name", "dnsbl", "a..test"}, "Die Zone ist kein gültiger Domainname"},
      {{"Name", "dnsbl", "info@zone.test"}, "Die Zone ist kein gültiger Domainname"},
      {{"Name", "dnsbl", std::string(64, 'z') + ".test"}, "Die Zone ist kein gültiger Domainname"},
      {{"Name", "dnsbl", std::string(10 << 20, 'z')}, "Die Zone ist kein gültiger Domainname"},
      {{"Name", "dnsbl", "zone\u202e.test"}, "Die Zone ist kein gültiger Domainname"},
      {{std::string(201, 'n'), "dnsbl", "zone.test"}, "Der Name darf höchstens 200 Zeichen lang sein"},
      {{std::string(10 << 10, 'n'), "dnsbl", "zone.test"}, "Der Name darf höchstens 200 Zeichen lang sein"},
      {{"Liste\r\nERROR", "dnsbl", "zone.test"}, "Der Name darf keine Steuerzeichen enthalten"},
      {{"Liste\u202e", "dnsbl", "zone.test"}, "Der Name darf keine Steuerzeichen enthalten"},
  };
  ScanHarness h({});
  const auto before = h.state->blocklist_sources.copy();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error + " / " + row.input.kind);
    auto added = add_blocklist_source(*h.app, row.input);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().message, row.error);
    auto updated = update_blocklist_source(*h.app, "spamcop", row.input);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().message, row.error);
  }
  EXPECT_EQ(h.state->blocklist_sources.copy(), before);
  EXPECT_FALSE(std::filesystem::exists(h.tmp.path() / "config.toml"));
}

TEST(BlocklistCommands, AddUpdateSwitchAndRemove) {
  ScanHarness h({});
  h.state->blocklist_sources.set(default_blocklist_sources());
  auto added = add_blocklist_source(*h.app, {"  Meine Liste ", "dnsbl", " zone.test\t"});
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_EQ(added->name, "Meine Liste");
  EXPECT_EQ(added->kind, (BlocklistSourceKind{BlocklistSourceKind::Tag::Dnsbl, "zone.test"}));
  EXPECT_FALSE(added->enabled);
  auto id = Uuid::parse(added->id);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->to_string(), added->id);  // lower-case hyphenated
  EXPECT_EQ(added->id[14], '4');          // version 4
  EXPECT_EQ(h.state->blocklist_sources.copy().back(), *added);
  EXPECT_EQ(stored_config(h).blocklist_sources, h.state->blocklist_sources.copy());

  ASSERT_TRUE(set_blocklist_source_enabled(*h.app, added->id, true));
  ASSERT_TRUE(update_blocklist_source(*h.app, added->id, {"IP", "ip_rbl", "ip.test"}));
  BlocklistSourceDto want{added->id, "IP", {BlocklistSourceKind::Tag::IpRbl, "ip.test"}, true};
  EXPECT_EQ(h.state->blocklist_sources.copy().back(), want);
  EXPECT_EQ(stored_config(h).blocklist_sources, h.state->blocklist_sources.copy());
  EXPECT_EQ(list_blocklist_sources(*h.state), h.state->blocklist_sources.copy());

  ASSERT_TRUE(remove_blocklist_source(*h.app, added->id));
  EXPECT_EQ(h.state->blocklist_sources.copy(), default_blocklist_sources());
  EXPECT_EQ(stored_config(h).blocklist_sources, default_blocklist_sources());

  break_settings_file(h);
  EXPECT_FALSE(add_blocklist_source(*h.app, {"n", "dnsbl", "z"}));
  EXPECT_FALSE(set_blocklist_source_enabled(*h.app, "spamcop", false));
  EXPECT_EQ(h.state->blocklist_sources.copy(), default_blocklist_sources());
}

// A change of something that is not there answers "… nicht gefunden" and
// touches neither the file nor the state: the page can tell a stale list
// from a done change.
TEST(ListCommands, UnknownIdsAreNotFound) {
  struct Row {
    const char* name;
    Result<void> (*call)(AppHandle&);
    const char* error;
  };
  const Row rows[] = {
      {"update source", [](AppHandle& a) { return update_blocklist_source(a, "no-such-id", {"n", "dnsbl", "z.test"}); },
       "Quelle nicht gefunden"},
      {"switch source", [](AppHandle& a) { return set_blocklist_source_enabled(a, "no-such-id", false); },
       "Quelle nicht gefunden"},
      {"remove source", [](AppHandle& a) { return remove_blocklist_source(a, "no-such-id"); }, "Quelle nicht gefunden"},
      {"remove absent entry",
       [](AppHandle& a) { return remove_whitelist_entry(a, "not-there.org", WhitelistKindDto::Domain); },
       "Whitelist-Eintrag nicht gefunden"},
      {"remove entry of the other kind",
       [](AppHandle& a) { return remove_whitelist_entry(a, "example.org", WhitelistKindDto::Address); },
       "Whitelist-Eintrag nicht gefunden"},
      {"remove empty entry", [](AppHandle& a) { return remove_whitelist_entry(a, "", WhitelistKindDto::Domain); },
       "Whitelist-Eintrag nicht gefunden"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScanHarness h({});
    h.state->blocklist_sources.set(default_blocklist_sources());
    ASSERT_TRUE(add_whitelist_entry(*h.app, "example.org", WhitelistKindDto::Domain));
    const std::string file = test::read_file(h.tmp.path() / "config.toml");
    const auto sources = h.state->blocklist_sources.copy();
    const auto whitelist = h.state->whitelist.copy();
    auto answered = row.call(*h.app);
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().message, row.error);
    EXPECT_EQ(test::read_file(h.tmp.path() / "config.toml"), file);
    EXPECT_EQ(h.state->blocklist_sources.copy(), sources);
    EXPECT_EQ(h.state->whitelist.copy(), whitelist);
  }
}

// Answers the names of `only` as they say and every other name with one answer, and
// records the names asked.
class FixedResolver final : public HostResolver {
 public:
  FixedResolver(LookupAnswer answer, std::map<std::string, LookupAnswer> only)
      : answer_(answer), only_(std::move(only)) {}
  LookupAnswer resolve(const std::string& host) override {
    std::lock_guard lock(mu_);
    asked_.push_back(host);
    const auto it = only_.find(host);
    return it == only_.end() ? answer_ : it->second;
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  LookupAnswer answer_;
  std::map<std::string, LookupAnswer> only_;
  std::mutex mu_;
  std::vector<std::string> asked_;
};

TEST(BlocklistCommands, TestVerdictTexts) {
  using Tag = BlocklistSourceKind::Tag;
  const LookupAnswer listed{LookupAnswer::Kind::Address, {127, 0, 0, 2}};
  const LookupAnswer missing{LookupAnswer::Kind::HostNotFound, {}};
  const LookupAnswer down{LookupAnswer::Kind::Unavailable, {}};
  const std::string unreachable =
      "Nicht erreichbar (z. B. kein API-Key konfiguriert, oder - bei DNS-basierten Quellen wie Spamhaus DBL - dein "
      "DNS-Resolver ist ein oeffentlicher/weitergeleiteter Resolver, den solche Dienste fuer den kostenlosen Zugriff "
      "blockieren).";
  struct Row {
    Tag tag;
    LookupAnswer answer;
    std::map<std::string, LookupAnswer> only;  // names answered otherwise
    bool reachable;
    std::string detail;
    std::vector<std::string> asked;
    std::string outcome;  // the id the page renders
  };
  const std::vector<std::string> ip_both{"2.0.0.127.zone.test", "1.0.0.127.zone.test"};
  const std::vector<std::string> domain_both{"TEST.zone.test", "INVALID.zone.test"};
  const Row rows[] = {
      {Tag::IpRbl, missing, {{"2.0.0.127.zone.test", listed}}, true,
       "Erreichbar - Standard-Testadresse 127.0.0.2 korrekt als gelistet gemeldet (Rückgabecode 127.0.0.2).", ip_both,
       "ip_test_listed"},
      // A resolver that lists every address: 127.0.0.2, then 127.0.0.1, which no IP list may list.
      {Tag::IpRbl, listed, {}, false,
       "Nicht brauchbar - die Adresse 127.0.0.1 wurde als gelistet gemeldet (Rückgabecode 127.0.0.2), die laut RFC 5782 "
       "keine IP-Liste führen darf - die Liste oder ein Wildcard-DNS meldet jede Adresse.",
       ip_both, "ip_loopback_listed"},
      {Tag::IpRbl, missing, {}, false,
       "Nicht testbar - die Testadresse 127.0.0.2 wurde NICHT als gelistet gemeldet, obwohl das laut RFC 5782 jede "
       "konforme IP-Liste tut; eine tote, gesperrte oder falsche Zone antwortet genauso.",
       {"2.0.0.127.zone.test"}, "ip_test_not_listed"},
      {Tag::IpRbl, down, {}, false, unreachable, {"2.0.0.127.zone.test"}, "unreachable"},
      // The test entry listed, but the second question unanswered: whether it lists everything is not known.
      {Tag::IpRbl, down, {{"2.0.0.127.zone.test", listed}}, false, unreachable, ip_both, "unreachable"},
      {Tag::Dnsbl, missing, {{"TEST.zone.test", listed}}, true,
       "Erreichbar - Testname TEST korrekt als gelistet gemeldet (Rückgabecode 127.0.0.2).", domain_both,
       "domain_test_listed"},
      // A resolver that lists every name: TEST, then INVALID, which no list may list.
      {Tag::Dnsbl, listed, {}, false,
       "Nicht brauchbar - der Name INVALID wurde als gelistet gemeldet (Rückgabecode 127.0.0.2), den laut RFC 5782 "
       "keine Liste führen darf - die Liste oder ein Wildcard-DNS meldet jeden Namen.",
       domain_both, "domain_invalid_listed"},
      {Tag::Dnsbl, missing, {}, false,
       "Nicht testbar - der Testname TEST wurde NICHT als gelistet gemeldet, obwohl das laut RFC 5782 jede konforme "
       "Domain-Liste tut; eine tote, gesperrte oder falsche Zone antwortet genauso.",
       {"TEST.zone.test"}, "domain_test_not_listed"},
      {Tag::Dnsbl, down, {{"TEST.zone.test", listed}}, false, unreachable, domain_both, "unreachable"},
      {Tag::Dnsbl, down, {}, false, unreachable, {"TEST.zone.test"}, "unreachable"},
      {Tag::AbuseCh, listed, {}, false, unreachable, {}, "unreachable"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.detail);
    ScanHarness h({});
    const std::string zone = row.tag == Tag::AbuseCh ? "" : "zone.test";
    h.state->blocklist_sources.set({{"src", "Quelle", {row.tag, zone}, false}});
    auto resolver = std::make_shared<FixedResolver>(row.answer, row.only);
    BlockingPool pool(1, 4);
    auto result = test_blocklist_source(*h.state, "src", &pool, DnsblLookup::create(resolver, h.clock));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->id, "src");
    EXPECT_EQ(result->reachable, row.reachable);
    EXPECT_EQ(result->detail, row.detail);
    EXPECT_EQ(result->outcome, row.outcome);
    const bool listed_answer = row.detail.find("(Rückgabecode") != std::string::npos;
    EXPECT_EQ(result->reason, listed_answer ? "Rückgabecode 127.0.0.2" : "");
    EXPECT_EQ(result->return_code, listed_answer ? "127.0.0.2" : "");
    EXPECT_EQ(resolver->asked(), row.asked);
  }
  ScanHarness h({});
  EXPECT_EQ(test_blocklist_source(*h.state, "nope").error().message, "Unbekannte Quelle.");
}

// ---- preferences ----

TEST(PreferenceCommands, ListScaleIsClampedWhereStored) {
  const std::pair<std::uint16_t, std::uint16_t> rows[] = {{50, 80}, {200, 160}, {80, 80}, {160, 160}, {123, 123}};
  for (const auto& [given, stored] : rows) {
    SCOPED_TRACE(given);
    ScanHarness h({});
    UiPrefsDto prefs{false, true, given, false};
    auto answer = set_ui_prefs(*h.app, prefs);
    ASSERT_TRUE(answer) << answer.error().message;
    prefs.list_scale = stored;
    EXPECT_EQ(*answer, prefs);
    EXPECT_EQ(stored_config(h).ui_prefs, prefs);
    EXPECT_EQ(get_ui_prefs(*h.app), prefs);
  }
}

TEST(PreferenceCommands, UiPrefsDefaultsAndHandEditedFile) {
  ScanHarness h({});
  EXPECT_EQ(get_ui_prefs(*h.app), UiPrefsDto{});
  auto lacking = from_json<UiPrefsDto>(R"({"hide_when_list_empty":false,"delete_key_enabled":false,"list_scale":90})");
  ASSERT_TRUE(lacking);
  auto stored = set_ui_prefs(*h.app, *lacking);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->show_live_stats);

  StoredConfig config = stored_config(h);
  config.ui_prefs.list_scale = 300;
  ASSERT_TRUE(save_config(h.tmp.path(), config));
  const std::string file = test::read_file(h.tmp.path() / "config.toml");
  EXPECT_EQ(get_ui_prefs(*h.app).list_scale, 160);
  EXPECT_EQ(test::read_file(h.tmp.path() / "config.toml"), file);  // not rewritten

  break_settings_file(h);
  EXPECT_EQ(get_ui_prefs(*h.app), UiPrefsDto{});
  EXPECT_FALSE(set_ui_prefs(*h.app, UiPrefsDto{}));
}

TEST(PreferenceCommands, FlagsGoToTheFileFirst) {
  ScanHarness h({});
  ASSERT_TRUE(set_autopilot_enabled(*h.app, true));
  ASSERT_TRUE(set_confirm_before_delete(*h.app, false));
  EXPECT_TRUE(h.state->autopilot_enabled.copy());
  EXPECT_FALSE(h.state->confirm_before_delete.copy());
  EXPECT_TRUE(stored_config(h).autopilot_enabled);
  EXPECT_FALSE(stored_config(h).confirm_before_delete);

  break_settings_file(h);
  auto failed = set_autopilot_enabled(*h.app, false);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("Konfigurationsdatei ")) << failed.error().message;
  EXPECT_FALSE(set_confirm_before_delete(*h.app, true));
  EXPECT_TRUE(h.state->autopilot_enabled.copy());
  EXPECT_FALSE(h.state->confirm_before_delete.copy());
}

TEST(PreferenceCommands, HideMainWindowGoesThroughTheShell) {
  FakeAppShell shell;
  EXPECT_TRUE(hide_main_window(shell));
  shell.hide_answer_ = fail("Fenster konnte nicht versteckt werden");
  EXPECT_EQ(hide_main_window(shell).error().message, "Fenster konnte nicht versteckt werden");
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"hide_main_window", "hide_main_window"}));
}

// ---- live statistics ----

TEST(LiveStats, NvidiaSmiLines) {
  const std::pair<const char*, std::optional<NvidiaSmiFigures>> rows[] = {
      {"35, 2048, 8192\n", NvidiaSmiFigures{35, 2048, 8192}},
      {"35, 2048, 8192\r\n12, 1, 2\n", NvidiaSmiFigures{35, 2048, 8192}},
      {" 7.5 ,10,20, extra\n", NvidiaSmiFigures{7.5f, 10, 20}},
      {"35, 2048\n", std::nullopt},
      {"[N/A], 2048, 8192\n", std::nullopt},
      {"35, -1, 8192\n", std::nullopt},
      {"nan, 1, 2\n", std::nullopt},
      {"", std::nullopt},
      {"\n35, 2048, 8192\n", std::nullopt},
  };
  for (const auto& [text, want] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_nvidia_smi_usage(text), want);
  }
}

struct FakeProc {
  test::TempDir dir;
  void write(const std::string& stat_cpu, std::uint64_t total_kb, std::uint64_t available_kb) {
    test::write_file(dir.path() / "stat", "cpu  " + stat_cpu + "\ncpu0 1 2 3 4\n");
    test::write_file(dir.path() / "meminfo", "MemTotal:       " + std::to_string(total_kb) +
                                                 " kB\nMemFree:         1 kB\nMemAvailable:   " +
                                                 std::to_string(available_kb) + " kB\n");
  }
};

TEST(LiveStats, ProcessorAndMemoryFromProc) {
  FakeProc proc;
  proc.write("100 0 100 800 0 0 0 0 0 0", 8u << 20, 3u << 20);
  SystemInfo info(proc.dir.path());
  const LiveStatsProbes none{.gpu_snapshot = [] { return GpuUsageSnapshot{}; },
                             .run_process = [](const ProcessCommand&) {
                               return std::expected<ProcessOutput, ProcessFailure>(
                                   std::unexpected(ProcessFailure{ProcessError::not_found, 2}));
                             }};
  LiveStatsDto first = sample_live_stats(info, none);
  EXPECT_FLOAT_EQ(first.cpu_percent, 20.0f);  // since boot
  EXPECT_EQ(first.ram_total_mb, 8192u);
  EXPECT_EQ(first.ram_used_mb, 5120u);
  proc.write("150 0 100 850 0 0 0 0 0 0", 8u << 20, 3u << 20);  // 50 busy of 100
  EXPECT_FLOAT_EQ(sample_live_stats(info, none).cpu_percent, 50.0f);
  // No tick since: the last load stands. No GPU and no NPU figures: nulls.
  const LiveStatsDto idle = sample_live_stats(info, none);
  EXPECT_FLOAT_EQ(idle.cpu_percent, 50.0f);
  EXPECT_TRUE(to_json(idle).ends_with(
      R"("ram_used_mb":5120,"ram_total_mb":8192,"gpu_percent":null,"vram_used_mb":null,"vram_total_mb":null,"npu_percent":null})"))
      << to_json(idle);
}

TEST(LiveStats, NvidiaSmiRunsAndFallsBack) {
  struct Row {
    const char* name;
    std::expected<ProcessOutput, ProcessFailure> run;
    std::optional<float> gpu;
    std::optional<std::uint64_t> used, total;
    int runs_after_three;  // nvidia-smi starts over three calls
  };
  const auto ran = [](int code, std::string out) {
    return std::expected<ProcessOutput, ProcessFailure>(ProcessOutput{code, std::move(out), {}});
  };
  const auto failed = [](ProcessError kind) {
    return std::expected<ProcessOutput, ProcessFailure>(std::unexpected(ProcessFailure{kind, 0}));
  };
  const Row rows[] = {
      {"three values", ran(0, "35, 2048, 8192\n"), 35.0f, 2048, 8192, 3},
      {"two values", ran(0, "35, 2048\n"), 60.0f, 512, std::nullopt, 3},
      {"text", ran(0, "No devices were found\n"), 60.0f, 512, std::nullopt, 3},
      {"exit 1", ran(1, "35, 2048, 8192\n"), 60.0f, 512, std::nullopt, 3},
      {"time-out", failed(ProcessError::timed_out), 60.0f, 512, std::nullopt, 3},
      {"missing", failed(ProcessError::not_found), 60.0f, 512, std::nullopt, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int runs = 0;
    std::vector<std::string> argv;
    LiveStatsProbes probes{.gpu_snapshot = [] { return GpuUsageSnapshot{512, 60.0f, 3.0f}; },
                           .run_process = [&](const ProcessCommand& c) {
                             ++runs;
                             argv = c.args;
                             argv.insert(argv.begin(), c.program);
                             EXPECT_EQ(c.timeout, std::chrono::seconds{5});
                             return row.run;
                           }};
    AppState state(AppStateInit{});
    LiveStatsDto stats;
    for (int i = 0; i < 3; ++i) stats = get_live_stats(state, probes);
    EXPECT_EQ(runs, row.runs_after_three);
    EXPECT_EQ(argv, (std::vector<std::string>{"nvidia-smi", "--query-gpu=utilization.gpu,memory.used,memory.total",
                                              "--format=csv,noheader,nounits"}));
    EXPECT_EQ(stats.gpu_percent, row.gpu);
    EXPECT_EQ(stats.vram_used_mb, row.used);
    EXPECT_EQ(stats.vram_total_mb, row.total);
    EXPECT_EQ(stats.npu_percent, 3.0f);
    EXPECT_GT(stats.ram_total_mb, 0u);  // this machine's /proc/meminfo
  }
}

// ---- scans on demand ----

TEST(ScanCommands, RescanReplacesInPlaceAndLeavesTheWatermark) {
  MailAccount imap = test::account("imap");
  MailAccount pop3 = test::account("pop3", true, ProtocolDto::Pop3);
  pop3.pop3_seen_uidls = {"u1"};
  MailAccount off = test::account("off", false);
  ScanHarness h({imap, pop3, off});
  for (std::uint32_t uid = 1; uid <= 30; ++uid) h.mail->put(uid, test::message(std::to_string(uid)));
  ASSERT_TRUE(scan_account(*h.app, imap.id, h.token()));
  ASSERT_EQ(h.state->accounts.copy().at(0).last_seen_uid, 30u);
  // The user marked message 3 as spam and has not seen message 4.
  h.state->findings.write([&](auto& list) {
    for (FindingRecord& r : list) {
      if (r.message_id == "3") r.user_override = true;
      if (r.message_id == "4") r.seen = false;
    }
  });
  const auto before = h.state->findings.copy();
  const auto account_before = h.state->accounts.copy();
  const std::size_t events_before = h.events.events().size();

  const ScanCounts counts = rescan_now(*h.app, h.token());
  // 30 IMAP messages, and the same 30 on the POP3 account (the fake serves one INBOX).
  EXPECT_EQ(counts.scanned, 60u);
  const auto after = h.state->findings.copy();
  ASSERT_EQ(after.size(), 60u);
  for (std::size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(after[i].account_id, before[i].account_id);
    EXPECT_EQ(after[i].message_id, before[i].message_id);
    EXPECT_EQ(after[i].user_override, before[i].user_override);
    EXPECT_EQ(after[i].seen, before[i].seen);
  }
  for (std::size_t i = before.size(); i < after.size(); ++i) EXPECT_EQ(after[i].account_id, pop3.id) << i;
  EXPECT_EQ(h.state->accounts.copy().at(0).last_seen_uid, account_before.at(0).last_seen_uid);
  EXPECT_EQ(h.state->accounts.copy().at(1).pop3_seen_uidls, account_before.at(1).pop3_seen_uidls);
  EXPECT_EQ(load_findings_list(h.storage), after);
  // Each account's listing is told before its records, and the count rated so far while
  // they are rated (how often depends on the time it takes; the whole count always comes
  // last): the page counts against it.
  std::vector<std::pair<std::string, std::string>> events = h.events.events();
  events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(events_before));
  std::size_t at = 0;
  for (int account = 0; account < 2; ++account) {
    SCOPED_TRACE(account);
    ASSERT_LT(at, events.size());
    EXPECT_EQ(events[at++], (std::pair<std::string, std::string>{"rescan-listed", R"({"count":30})"}));
    int rated = 0;
    while (at < events.size() && events[at].first == "rescan-progress") {
      const int now = nlohmann::json::parse(events[at++].second).at("rated").get<int>();
      EXPECT_GT(now, rated);
      rated = now;
    }
    EXPECT_EQ(rated, 30);
    ASSERT_LT(at, events.size());
    EXPECT_EQ(events[at++].first, "findings-updated");
  }
  EXPECT_EQ(at, events.size());
  EXPECT_EQ(h.after_scans.load(), 0);  // no update check after a rescan
}

TEST(ScanCommands, RescanKeepsTheLast500AndSkipsFailingAccounts) {
  MailAccount a = test::account("a");
  MailAccount b = test::account("b");
  ScanHarness h({a, b});
  for (std::uint32_t uid = 1; uid <= 600; ++uid) h.mail->put(uid, test::message(std::to_string(uid)));
  test::LogCapture log("commands");
  const ScanCounts counts = rescan_now(*h.app, h.token());
  EXPECT_EQ(counts.scanned, 1000u);  // 500 per account
  const auto list = h.state->findings.copy();
  ASSERT_EQ(list.size(), 500u);
  EXPECT_EQ(list.front().account_id, b.id);
  EXPECT_EQ(list.front().message_id, "101");
  EXPECT_TRUE(log.lines().empty());
  // The ordinary scan reads the first 50 of each account.
  EXPECT_EQ(trigger_scan(*h.app, h.token()).scanned, 100u);
}

// ---- deletion and search without a server ----

TEST(DeleteCommands, WithoutAServer) {
  MailAccount imap = test::account("imap");
  ScanHarness h({imap});
  FindingRecord record;
  record.account_id = imap.id;
  record.message_id = "abc";
  h.state->findings.set({record});

  EXPECT_EQ(delete_message(*h.app, Uuid::new_v4(), "1").error().message, "Konto nicht gefunden");
  EXPECT_EQ(delete_message(*h.app, imap.id, "abc").error().message, "Ungueltige IMAP-UID");
  EXPECT_EQ(delete_message(*h.app, imap.id, "").error().message, "Ungueltige IMAP-UID");
  EXPECT_TRUE(h.events.events().empty());
  EXPECT_TRUE(h.tray.calls().empty());
  EXPECT_EQ(h.state->findings.copy().size(), 1u);

  const DeleteResultDto none = delete_messages(*h.app, {});
  EXPECT_EQ(to_json(none), R"({"deleted":0,"failed":[]})");
  const Uuid gone = Uuid::new_v4();
  const DeleteResultDto failed = delete_messages(*h.app, {{gone, "1"}, {imap.id, "abc"}});
  EXPECT_EQ(failed.deleted, 0u);
  EXPECT_EQ(failed.failed,
            (std::vector<DeleteFailureDto>{{gone, "1", error_dto(Error(ErrorCode::account_not_found))},
                                           {imap.id, "abc", error_dto(Error(ErrorCode::imap_uid_invalid))}}));
  EXPECT_EQ(failed.failed[1].error.message, "Ungueltige IMAP-UID");
  const auto events = h.events.events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& [name, payload] : events) {
    EXPECT_EQ(name, "findings-updated");
    EXPECT_EQ(payload, "[]");
  }
  EXPECT_EQ(h.tray.calls().size(), 2u);
}

TEST(SearchCommands, AccountsNotSearched) {
  MailAccount pop3 = test::account("pop3", true, ProtocolDto::Pop3);
  MailAccount off = test::account("off", false);
  ScanHarness h({pop3, off});
  EXPECT_EQ(search_mails(*h.state, " \t\u3000"), MailSearchResultDto{});
  EXPECT_EQ(search_mails(*h.state, "rechnung"), (MailSearchResultDto{{}, 1}));
}

// The page indexes the text in UTF-16 code units: a letter of two bytes counts
// once, one of four bytes (outside the basic plane) twice.
TEST(MessageContent, TextLinksInTheUnitsThePageCounts) {
  const std::string text = "\u00e4\U0001F600 Link und Ende";  // 2 + 4 bytes, 1 + 2 units
  EXPECT_EQ(text_links_for_page(text, {{7, 11, "https://a.example/"}, {12, 15, "https://b.example/"}}),
            (std::vector<TextLinkDto>{{4, 8, "https://a.example/"}, {9, 12, "https://b.example/"}}));
  // Out of order, empty or past the text: left out.
  EXPECT_EQ(text_links_for_page(text, {{12, 15, "b"}, {7, 11, "a"}, {3, 3, "c"}, {16, 99, "d"}}),
            (std::vector<TextLinkDto>{{9, 12, "b"}}));
}

}  // namespace
}  // namespace bjw
