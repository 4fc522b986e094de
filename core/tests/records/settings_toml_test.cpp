/*
 * Checks how a StoredConfig is written as TOML and read back, including the exact text of the
 * default file and of framed error messages. Most tests run a text through parse_stored_config()
 * or a config through stored_config_to_toml(), and the round-trip tests join the two. A key
 * missing from the file takes its default, so the writer has to spell out an empty list wherever
 * the default is not empty. Large tables of small documents cover the accepted forms and the
 * reason given for each refusal.
 */
#include "records/settings_toml.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

#include "records/toml_reader.h"

namespace bjw {
namespace {

// Plain root keys come before the first table header, because TOML would count later ones to the
// table above them. Unset optionals and the empty account list do not appear, and the `abuse_ch`
// source has no zone.
constexpr std::string_view kDefaultFile = R"(poll_interval_secs = 300
autostart = false
whitelist = []
confirm_before_delete = true
autopilot_enabled = false
language = "de"
update_auto_install = false

[llm]
gpu_enabled = false
engine_mode = "auto"
model_chosen_by_user = false

[[blocklist_sources]]
id = "spamcop-bl"
name = "SpamCop BL"
kind = "ip_rbl"
zone = "bl.spamcop.net"
enabled = true

[[blocklist_sources]]
id = "spamhaus-dbl"
name = "Spamhaus DBL"
kind = "dnsbl"
zone = "dbl.spamhaus.org"
enabled = false

[[blocklist_sources]]
id = "surbl"
name = "SURBL"
kind = "dnsbl"
zone = "multi.surbl.org"
enabled = false

[[blocklist_sources]]
id = "abuse-ch"
name = "abuse.ch"
kind = "abuse_ch"
enabled = false

[ui_prefs]
hide_when_list_empty = true
delete_key_enabled = true
list_scale = 100
show_live_stats = true
)";

constexpr std::string_view kAccountId = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";

// The reason line of a framed error (the last line).
std::string reason_of(const Error& error) {
  // The final newline goes first, or rfind() would find that one and the reason would be empty.
  // "...^^\nmissing field `zone`\n" gives "missing field `zone`"; a text without a line break
  // comes back whole.
  std::string_view text = error.message;
  if (text.ends_with('\n')) text.remove_suffix(1);
  const auto nl = text.rfind('\n');
  return std::string(nl == std::string_view::npos ? text : text.substr(nl + 1));
}

// The text is compared before it is read back, so a change in layout fails even when the values
// survive.
TEST(SettingsToml, DefaultFileByteForByte) {
  auto text = stored_config_to_toml(default_config());
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, kDefaultFile);
  auto back = parse_stored_config(*text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, default_config());
}

TEST(SettingsToml, EmptyDocumentsReadAsDefaults) {
  for (std::string_view text : {"", "# nothing but a comment\n\n   \n# and another\n"}) {
    SCOPED_TRACE(text);
    auto config = parse_stored_config(text);
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(*config, default_config());
    // The missing key brings the four default sources; only an explicit `blocklist_sources = []`
    // gives none.
    EXPECT_EQ(config->blocklist_sources.size(), 4u);
  }
}

StoredConfig non_default_config() {
  StoredConfig c;
  StoredAccount a;
  a.id = *Uuid::parse(kAccountId);
  a.label = "Büro \"Haupt\"\\Konto";
  a.protocol = ProtocolDto::Pop3;
  a.host = "mail.example.org";
  a.port = 995;
  a.username = "anna@example.org";
  a.enabled = false;
  // The largest value of a 32-bit UID; 4294967296 is refused in ReadingRules.
  a.last_seen_uid = 4294967295u;
  // A tab needs care in quoted text, and the empty entry must not be dropped from the list.
  a.pop3_seen_uidls = {"uidl-1", "uidl\t2", ""};
  // Copied once `a` is complete; the lines below then turn `b` into the opposite case, with no
  // UID, no UIDLs and port 0.
  StoredAccount b = a;
  b.id = Uuid{};
  b.protocol = ProtocolDto::Imap;
  b.port = 0;
  b.enabled = true;
  b.last_seen_uid.reset();
  b.pop3_seen_uidls.clear();
  c.accounts = {a, b};
  // TOML integers are signed 64-bit, so this is the largest interval the file can hold although
  // the field is unsigned.
  c.poll_interval_secs = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  c.autostart = true;
  // The empty string in fourth place is a set value and must not come back as none.
  c.llm = {"local:/models/a b.gguf", true, EngineMode::Lemonade, "", "vulkan", true};
  c.whitelist = {{"anna@example.org", WhitelistKindDto::Address}, {"example.org", WhitelistKindDto::Domain}};
  // The line break has to be escaped in a one-line string. The second source has an empty zone
  // because its kind carries none.
  c.blocklist_sources = {{"own", "Eigene\nListe", {BlocklistSourceKind::Tag::Dnsbl, "dbl.example"}, true},
                         {"tracker", "Tracker", {BlocklistSourceKind::Tag::AbuseCh, ""}, true}};
  c.confirm_before_delete = false;
  c.autopilot_enabled = true;
  // TOML forbids raw control characters in strings, so 0x01 and 0x7F must be written as escapes.
  c.language = "it\x01\x7f";
  c.update_check_interval = "weekly";
  c.update_auto_install = true;
  c.preferred_mail_client = "";
  c.ui_prefs = {false, false, 65535, false};
  return c;
}

TEST(SettingsToml, RoundTripOfNonDefaultValues) {
  StoredConfig empty_lists;
  // A config starts with the four default sources, so the writer must write this emptied list: if
  // the key were left out, reading would bring the four back.
  empty_lists.blocklist_sources.clear();
  // Set but empty, as opposed to the unset model in a default config.
  empty_lists.llm.selected_model_id = "";
  for (const StoredConfig& config : {non_default_config(), empty_lists}) {
    auto text = stored_config_to_toml(config);
    ASSERT_TRUE(text) << text.error().message;
    auto back = parse_stored_config(*text);
    ASSERT_TRUE(back) << back.error().message << "\n" << *text;
    EXPECT_EQ(*back, config) << *text;
    auto again = stored_config_to_toml(*back);
    ASSERT_TRUE(again);
    // A second write must give the same bytes, so loading and saving does not alter a file the
    // program wrote.
    EXPECT_EQ(*again, *text);
  }
}

TEST(SettingsToml, WriterLeavesOutWhatIsNone) {
  StoredConfig config = non_default_config();
  // With the second account gone, the empty UIDL list found below can only come from the one
  // cleared here.
  config.accounts.resize(1);
  config.accounts[0].last_seen_uid.reset();
  config.accounts[0].pop3_seen_uidls.clear();
  config.update_check_interval.reset();
  config.preferred_mail_client.reset();
  config.llm = {};
  auto text = stored_config_to_toml(config);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("last_seen_uid"), std::string::npos);
  // An empty list is still written, unlike an unset optional.
  EXPECT_NE(text->find("\npop3_seen_uidls = []\n"), std::string::npos);
  EXPECT_EQ(text->find("update_check_interval"), std::string::npos);
  EXPECT_EQ(text->find("preferred_mail_client"), std::string::npos);
  // The blank line right after the third key and the header right before the first show that no
  // optional key of the table was written.
  EXPECT_NE(text->find("\n[llm]\ngpu_enabled = false\nengine_mode = \"auto\"\nmodel_chosen_by_user = false\n\n"),
            std::string::npos);
  // Without accounts the key itself disappears, although the empty whitelist in the default file
  // is written as `[]`.
  config.accounts.clear();
  text = stored_config_to_toml(config);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("accounts"), std::string::npos);
}

TEST(SettingsToml, WriterRefusesWhatTomlCannotHold) {
  StoredConfig too_big;
  // One bit more than a signed 64-bit TOML integer can hold; the writer must fail rather than wrap
  // to a negative number.
  too_big.poll_interval_secs = std::numeric_limits<std::uint64_t>::max();
  StoredConfig not_utf8;
  // 0xC3 opens a two-byte UTF-8 sequence, but "(" cannot continue it. Index 0 exists because a new
  // config has the default sources.
  not_utf8.blocklist_sources[0].name = "bad \xC3(";
  for (const StoredConfig& config : {too_big, not_utf8}) {
    EXPECT_FALSE(stored_config_to_toml(config));
  }
}

TEST(SettingsToml, ExactErrorFrames) {
  struct Row {
    std::string_view text;
    std::string_view error;
  };
  const Row rows[] = {
      {"poll_interval_secs = -1\n",
       "TOML parse error at line 1, column 22\n"
       "  |\n"
       "1 | poll_interval_secs = -1\n"
       "  |                      ^^\n"
       "invalid value: integer `-1`, expected u64\n"},
      {"language = \"de\"\n\n\n\n\n\n\n\n\n[[blocklist_sources]]\nid = \"x\"\nname = \"X\"\nkind = \"dnsbl\"\nenabled "
       "= true\n",
       "TOML parse error at line 10, column 1\n"
       "   |\n"
       "10 | [[blocklist_sources]]\n"
       "   | ^^^^^^^^^^^^^^^^^^^^^\n"
       "missing field `zone`\n"},
      // Columns count characters, carets bytes.
      {"ui_prefs = { x = \"äöü\", show_live_stats = \"jä\" }\n",
       "TOML parse error at line 1, column 43\n"
       "  |\n"
       "1 | ui_prefs = { x = \"äöü\", show_live_stats = \"jä\" }\n"
       "  |                                           ^^^^^\n"
       "invalid type: string \"jä\", expected a boolean\n"},
      {"autostart = true\r\n[ui_prefs]\r\nlist_scale = true\r\n",
       "TOML parse error at line 3, column 14\n"
       "  |\n"
       "3 | list_scale = true\n"
       "  |              ^^^^\n"
       "invalid type: boolean `true`, expected u16\n"},
      {"autostart = true\nautostart = false\n",
       "TOML parse error at line 2, column 13\n"
       "  |\n"
       "2 | autostart = false\n"
       "  |             ^\n"
       "Error while parsing key-value pair: cannot redefine existing boolean 'autostart'\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto config = parse_stored_config(row.text);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message, row.error);
  }
}

TEST(SettingsToml, FaultWithoutPlaceNamesItsKeyPath) {
  // With no position there is no line to quote, so the path is joined with dots on a line of its
  // own.
  EXPECT_EQ(format_toml_error("", {"missing field `id`", {}, {"llm", "engine_mode"}}),
            "missing field `id`\nin `llm.engine_mode`\n");
  // With no path either, that second line is dropped.
  EXPECT_EQ(format_toml_error("", {"trouble", {}, {}}), "trouble\n");
}

TEST(SettingsToml, ReadingRules) {
  using Check = std::function<void(const StoredConfig&)>;
  // A row that should read must bring a `check`, because calling an empty std::function throws
  // std::bad_function_call. "syntax" and "UUID parsing failed" are markers that the loop below
  // treats apart from full reasons.
  struct Row {
    std::string text;
    std::string reason;  // empty: reads, then `check`
    Check check = nullptr;
  };
  // Holds just the six required keys and ends in a newline, so a row can append further lines that
  // still belong to this account. Appending `protocol` thus defines it twice.
  const std::string account = "[[accounts]]\nid = \"" + std::string(kAccountId) +
                              "\"\nlabel = \"L\"\nprotocol = \"imap\"\nhost = \"h\"\nport = 993\nusername = \"u\"\n";
  // Also expected from the upper-case spelling without hyphens and from the array of sixteen byte
  // values.
  const Uuid id = *Uuid::parse(kAccountId);
  // Lacks `kind`, `zone` and `enabled`, so the rows can leave each one out or give them in a
  // different order.
  const std::string source = "[[blocklist_sources]]\nid = \"x\"\nname = \"X\"\n";
  // An engine mode given as a table must have exactly one entry, whose value may be an empty table
  // or an empty array but not a number or a filled table. This is looser than the JSON reader,
  // which refuses `{"imap":{}}`.
  const Row rows[] = {
      // llm and the engine mode
      {"[llm]\nengine_mode = \"lemonade\"\n", "",
       [](const StoredConfig& c) {
         EXPECT_EQ(c.llm, (StoredLlmConfig{{}, false, EngineMode::Lemonade, {}, {}, false}));
       }},
      {"[llm]\nengine_mode = \"Auto\"\n", "unknown variant `Auto`, expected one of `auto`, `embedded`, `lemonade`"},
      {"llm = { engine_mode = { embedded = {} } }\n", "",
       [](const StoredConfig& c) { EXPECT_EQ(c.llm.engine_mode, EngineMode::Embedded); }},
      {"llm = { engine_mode = { embedded = [] } }\n", "",
       [](const StoredConfig& c) { EXPECT_EQ(c.llm.engine_mode, EngineMode::Embedded); }},
      {"llm = { engine_mode = {} }\n", "wanted exactly 1 element, found 0 elements"},
      {"llm = { engine_mode = { auto = {}, embedded = {} } }\n", "wanted exactly 1 element, more than 1 element"},
      {"llm = { engine_mode = { embedded = 1 } }\n", "invalid type: integer `1`, expected unit variant"},
      {"llm = { engine_mode = { embedded = { x = 1 } } }\n", "invalid type: map, expected unit variant"},
      {"llm = { engine_mode = { Embedded = {} } }\n",
       "unknown variant `Embedded`, expected one of `auto`, `embedded`, `lemonade`"},
      {"llm = { engine_mode = 1 }\n", "wanted string or table"},
      {"llm = [\"m\"]\n", "",
       [](const StoredConfig& c) {
         // Elements fill the fields in order and the rest take defaults. The first is required in
         // this form, so `[]` fails although an empty `[llm]` table reads.
         EXPECT_EQ(c.llm, (StoredLlmConfig{"m", false, EngineMode::Auto, {}, {}, false}));
       }},
      {"llm = []\n", "invalid length 0, expected struct StoredLlmConfig with 6 elements"},
      {"llm = [\"m\", true, \"embedded\", \"u\", \"b\", true, \"extra\"]\n", "",
       [](const StoredConfig& c) {
         // Six elements fill the record and the seventh is ignored.
         EXPECT_EQ(c.llm, (StoredLlmConfig{"m", true, EngineMode::Embedded, "u", "b", true}));
       }},
      {"[llm]\n", "", [](const StoredConfig& c) { EXPECT_EQ(c.llm, StoredLlmConfig{}); }},
      {"llm = 1\n", "invalid type: integer `1`, expected struct StoredLlmConfig"},
      // legacy accounts
      {account, "",
       [id](const StoredConfig& c) {
         // The size is asserted before the element is touched; a failure leaves only this lambda,
         // and the loop goes on with the next row.
         ASSERT_EQ(c.accounts.size(), 1u);
         // An account without `enabled` counts as enabled.
         EXPECT_EQ(c.accounts[0], (StoredAccount{id, "L", ProtocolDto::Imap, "h", 993, "u", true, {}, {}}));
       }},
      {account + "password = \"geheim\"\nenabled = false\nlast_seen_uid = 7\npop3_seen_uidls = [\"a\"]\n", "",
       [id](const StoredConfig& c) {
         // The `password` line is skipped like an unknown key, as the record has no field for it.
         EXPECT_EQ(c.accounts.at(0), (StoredAccount{id, "L", ProtocolDto::Imap, "h", 993, "u", false, 7u, {"a"}}));
       }},
      {"[[accounts]]\nid = \"" + std::string(kAccountId) + "\"\nlabel = \"L\"\nprotocol = \"imap\"\nhost = \"h\"\n" +
           "username = \"u\"\n",
       "missing field `port`"},
      {account + "last_seen_uid = 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
      {"accounts = [[\"" + std::string(kAccountId) + "\", \"L\", \"pop3\", \"h\", 70000, \"u\"]]\n",
       "invalid value: integer `70000`, expected u16"},
      {"accounts = [[\"" + std::string(kAccountId) + "\", \"L\", \"pop3\", \"h\", -1, \"u\"]]\n",
       "invalid value: integer `-1`, expected u16"},
      {"accounts = [[\"" + std::string(kAccountId) + "\", \"L\", \"pop3\", \"h\", 1]]\n",
       "invalid length 5, expected struct StoredAccount with 9 elements"},
      {"accounts = [[\"6F1C2A3B4D5E4F608A7B9C0D1E2F3A4B\", \"L\", \"pop3\", \"h\", 1, \"u\"]]\n", "",
       [id](const StoredConfig& c) {
         // Six of the nine elements are enough, since the last three have defaults; five are
         // refused.
         EXPECT_EQ(c.accounts.at(0), (StoredAccount{id, "L", ProtocolDto::Pop3, "h", 1, "u", true, {}, {}}));
       }},
      {"accounts = [[[0x6f,0x1c,0x2a,0x3b,0x4d,0x5e,0x4f,0x60,0x8a,0x7b,0x9c,0x0d,0x1e,0x2f,0x3a,0x4b], \"L\", "
       "\"imap\", \"h\", 1, \"u\"]]\n",
       "", [id](const StoredConfig& c) { EXPECT_EQ(c.accounts.at(0).id, id); }},
      {"accounts = [[[1, 2], \"L\", \"imap\", \"h\", 1, \"u\"]]\n", "invalid length 2, expected 16 bytes"},
      {"accounts = [{ id = 5 }]\n", "invalid type: integer `5`, expected a formatted UUID string"},
      {"accounts = [[\"IMAP\"]]\n", "UUID parsing failed"},
      {account + "protocol = \"IMAP\"\n", "syntax"},  // `protocol` defined twice
      // whitelist
      {"whitelist = [[\"example.org\", \"domain\"]]\n", "",
       [](const StoredConfig& c) {
         // Both elements are needed here, because neither field has a default.
         EXPECT_EQ(c.whitelist, (std::vector<StoredWhitelistEntry>{{"example.org", WhitelistKindDto::Domain}}));
       }},
      {"whitelist = [[\"example.org\"]]\n", "invalid length 1, expected struct StoredWhitelistEntry with 2 elements"},
      {"[[whitelist]]\npattern = \"a\"\nkind = \"Domain\"\n",
       "unknown variant `Domain`, expected `address` or `domain`"},
      {"[[whitelist]]\npattern = \"a\"\n", "missing field `kind`"},
      {"whitelist = {}\n", "invalid type: map, expected a sequence"},
      // block-list sources
      {"blocklist_sources = []\n", "", [](const StoredConfig& c) { EXPECT_TRUE(c.blocklist_sources.empty()); }},
      {source + "enabled = true\nzone = \"z.example\"\nkind = \"abuse_ch\"\n", "",
       [](const StoredConfig& c) {
         // `zone` stands before `kind` in this text, so its value cannot be judged when it is met.
         // This kind has no zone, and "z.example" is dropped.
         EXPECT_EQ(c.blocklist_sources,
                   (std::vector<BlocklistSourceDto>{{"x", "X", {BlocklistSourceKind::Tag::AbuseCh, ""}, true}}));
       }},
      {source + "kind = \"ip_rbl\"\nzone = \"z\"\nenabled = false\nnote = [1]\n", "",
       [](const StoredConfig& c) {
         EXPECT_EQ(c.blocklist_sources,
                   (std::vector<BlocklistSourceDto>{{"x", "X", {BlocklistSourceKind::Tag::IpRbl, "z"}, false}}));
       }},
      {source + "kind = \"dnsbl\"\nzone = \"z\"\n", "missing field `enabled`"},
      {"[[blocklist_sources]]\nname = \"X\"\nenabled = true\n", "missing field `id`"},
      {source + "enabled = true\n", "missing field `kind`"},
      {source + "enabled = true\nkind = \"DNSBL\"\nzone = \"z\"\n",
       "unknown variant `DNSBL`, expected one of `dnsbl`, `ip_rbl`, `abuse_ch`"},
      {source + "enabled = true\nkind = 1\nzone = \"z\"\n", "invalid type: integer `1`, expected variant identifier"},
      {source + "enabled = true\nkind = \"dnsbl\"\nzone = 1\n", "invalid type: integer `1`, expected a string"},
      {source + "enabled = \"yes\"\n", "invalid type: string \"yes\", expected a boolean"},
      {"blocklist_sources = [[\"x\", \"X\", \"dnsbl\", \"z\", true]]\n",
       "invalid type: sequence, expected struct BlocklistSourceDto"},
      // ui_prefs
      {"[ui_prefs]\nlist_scale = 120\n", "",
       [](const StoredConfig& c) {
         EXPECT_EQ(c.ui_prefs, (UiPrefsDto{true, true, 120, true}));
       }},
      {"ui_prefs = [false]\n", "",
       [](const StoredConfig& c) {
         EXPECT_EQ(c.ui_prefs, (UiPrefsDto{false, true, 100, true}));
       }},
      {"ui_prefs = [true, false, 50, false, 1, \"x\"]\n", "",
       [](const StoredConfig& c) {
         // Surplus elements are ignored whatever their type, and 50 is kept although it lies below
         // the limit of clamp_list_scale().
         EXPECT_EQ(c.ui_prefs, (UiPrefsDto{true, false, 50, false}));
       }},
      {"ui_prefs = []\n", "", [](const StoredConfig& c) { EXPECT_EQ(c.ui_prefs, UiPrefsDto{}); }},
      {"[ui_prefs]\n", "", [](const StoredConfig& c) { EXPECT_EQ(c.ui_prefs, UiPrefsDto{}); }},
      {"[ui_prefs]\nlist_scale = 65536\n", "invalid value: integer `65536`, expected u16"},
      {"ui_prefs = 5\n", "invalid type: integer `5`, expected struct UiPrefsDto"},
      // root values
      {"poll_interval_secs = 0\nnewer_key = { a = [1, { b = 2 }] }\n[newer_table]\nx = 1\n", "",
       [](const StoredConfig& c) {
         // Comparing with a whole default config shows that the unknown key and table left no
         // trace and that an interval of 0 is kept as read.
         StoredConfig want;
         want.poll_interval_secs = 0;
         EXPECT_EQ(c, want);
       }},
      {"poll_interval_secs = 300.0\n", "invalid type: floating point `300.0`, expected u64"},
      {"poll_interval_secs = \"300\"\n", "invalid type: string \"300\", expected u64"},
      {"autostart = \"true\"\n", "invalid type: string \"true\", expected a boolean"},
      {"language = 1979-05-27\n", "invalid type: datetime, expected a string"},
      {"Language = \"en\"\nupdate_check_interval = \"daily\"\npreferred_mail_client = \"\"\n", "",
       [](const StoredConfig& c) {
         // Keys are case-sensitive: `Language` is an unknown key, so the default stays.
         EXPECT_EQ(c.language, "de");
         EXPECT_EQ(c.update_check_interval, "daily");
         EXPECT_EQ(c.preferred_mail_client, "");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto config = parse_stored_config(row.text);
    if (row.reason.empty()) {
      ASSERT_TRUE(config) << config.error().message;
      row.check(*config);
    } else if (row.reason == "syntax") {
      ASSERT_FALSE(config);
      // For syntax errors only the frame is checked here; ExactErrorFrames compares one in full.
      EXPECT_TRUE(config.error().message.starts_with("TOML parse error at line ")) << config.error().message;
    } else {
      ASSERT_FALSE(config);
      EXPECT_TRUE(config.error().message.starts_with("TOML parse error at line ")) << config.error().message;
      if (row.reason == "UUID parsing failed") {
        // The detail after the colon describes the malformed id and is left open.
        EXPECT_TRUE(reason_of(config.error()).starts_with("UUID parsing failed: ")) << config.error().message;
      } else {
        // The whole last line must match, so changed wording in any reason fails its row.
        EXPECT_EQ(reason_of(config.error()), row.reason) << config.error().message;
      }
    }
  }
}

}  // namespace
}  // namespace bjw
