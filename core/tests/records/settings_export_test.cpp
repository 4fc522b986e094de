/*
 * Builds settings exports as JSON text, mostly by extending one minimal document, and checks what
 * parse_settings_export takes, refuses and reports. The helpers chain: account() makes an
 * `accounts` member, export_with() puts such members behind the required ones, and parse_export()
 * hands the finished text over as bytes. The writer is held to its exact output for a default
 * record and to a round trip for a filled one, so a change of key order or null handling shows up
 * here. The tests share only constants and helper functions, so they do not depend on their order.
 */
#include "records/settings_export.h"

#include <gtest/gtest.h>

#include <limits>

namespace bjw {
namespace {

// The round-trip test repeats this id inside a literal of expected text, so the two must change
// together.
constexpr std::string_view kExportAccountId = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
// Members only, without braces or a trailing comma, because export_with() supplies both. The time
// and the language member occur once each, which minimal_with() relies on.
constexpr std::string_view kRequired =
    R"("format":"BrenviaJunkwardenSettings","app_version":"1.0.0","exported_at_unix":1700000000,)"
    R"("poll_interval_secs":300,"autostart":false,"confirm_before_delete":true,"language":"de")";

// The parser wants bytes, so the characters are viewed as such without a copy; the length comes
// from the view, and no terminator is needed.
Result<SettingsExportDto> parse_export(std::string_view text) {
  return parse_settings_export(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The comma depends on `extra`, since JSON allows none before the closing brace: "" gives
// `..."language":"de"}`, and `"later":1` gives `..."language":"de","later":1}`.
std::string export_with(std::string_view extra) {
  return "{" + std::string(kRequired) + (extra.empty() ? "" : ",") + std::string(extra) + "}";
}

// The minimal document with one of its values replaced.
std::string minimal_with(std::string_view from, std::string_view to) {
  // `from` must occur in the text: otherwise find() gives npos and replace() throws
  // std::out_of_range. Only the first occurrence changes, so "1700000000" and "-1" give
  // `"exported_at_unix":-1`.
  std::string text = export_with("");
  return text.replace(text.find(from), from.size(), to);
}

// `fields` must not be empty, because the comma after the id is written in any case.
std::string account(std::string_view fields) {
  return R"("accounts":[{"id":")" + std::string(kExportAccountId) + R"(",)" + std::string(fields) + "}]";
                                                                       }

// All fields of an account but the id. The password test appends a second `password` to it to get
// a duplicate key.
constexpr std::string_view kAccount =
    R"("label":"L","protocol":"imap","host":"h","port":993,"username":"u","password":"Geheim-42","enabled":true)";

TEST(SettingsExport, SevenRequiredKeysAndDefaultsForTheRest) {
  auto r = parse_export(export_with(""));
  ASSERT_TRUE(r) << r.error().message;
  // `autostart` is not set here, because the document's false is also the value in a default
  // record.
  SettingsExportDto want;
  want.app_version = "1.0.0";
  want.exported_at_unix = 1700000000;
  want.poll_interval_secs = 300;
  want.confirm_before_delete = true;
  want.language = "de";
  EXPECT_EQ(*r, want);
  // A missing list stays empty in an export, whereas the settings file falls back to four default
  // sources.
  EXPECT_TRUE(r->blocklist_sources.empty());
  EXPECT_EQ(r->ui_prefs, (UiPrefsDto{true, true, 100, true}));

  const std::string_view required[] = {"format",    "app_version",           "exported_at_unix", "poll_interval_secs",
                                       "autostart", "confirm_before_delete", "language"};
  // For i = 2 the text holds `format` and `app_version`, and the error must name
  // `exported_at_unix`. For i = 0 it is just `{}`.
  for (std::size_t i = 0; i < std::size(required); ++i) {
    // Leave out this key and every later one: the first missing is reported.
    std::string text = "{";
    for (std::size_t k = 0; k < i; ++k) {
      // Runs parallel to `required`, and each type fits its key, so that the missing key is the
      // only fault in the text.
      const std::string_view values[] = {R"("x")", R"("1")", "1", "1", "true", "true", R"("de")"};
      text += (k ? "," : "") + ("\"" + std::string(required[k]) + "\":") + std::string(values[k]);
    }
    text += "}";
    SCOPED_TRACE(text);
    auto missing = parse_export(text);
    ASSERT_FALSE(missing);
    // The closing backtick belongs to the comparison, so the whole key name must match; what
    // follows it is left open.
    EXPECT_TRUE(missing.error().message.starts_with("missing field `" + std::string(required[i]) + "`"))
        << missing.error().message;
  }
}

TEST(SettingsExport, ReadingRules) {
  struct Row {
    std::string text;
    bool reads;
  };
  // Null is taken for the optional strings, but not for `accounts`, `ui_prefs` or `language`. A
  // known key given twice is refused even with equal values, while an unknown one may repeat. A
  // foreign format name and an interval of 0 both read. The time must be a plain unsigned integer,
  // so 1.0 and 1e9 fail, and ports run from 0 to 65535. An account may also be an array of exactly
  // eight elements, but a block-list source may not be an array. White space may follow the
  // document; a byte order mark may not precede it.
  const Row rows[] = {
      {export_with(R"("selected_model_id":null,"ai_engine_mode":null,"ui_prefs":{"list_scale":90,"new":1})"), true},
      {export_with(R"("accounts":null)"), false},
      {export_with(R"("ui_prefs":null)"), false},
      {minimal_with(R"("language":"de")", R"("language":null)"), false},
      {export_with(R"("language":"de")"), false},  // `language` twice, the same value both times
      {export_with(R"("later":1,"later":2)"), true},
      {R"({"format":"Irgendwas","app_version":"99","exported_at_unix":18446744073709551615,)"
       R"("poll_interval_secs":0,"autostart":true,"confirm_before_delete":false,"language":"xx"})",
       true},
      {export_with(R"("update_auto_install":1)"), false},
      {minimal_with("1700000000", "-1"), false},
      {minimal_with("1700000000", "1.0"), false},
      {minimal_with("1700000000", "1e9"), false},
      {minimal_with("1700000000", "\"1\""), false},
      {export_with(account(
           R"("label":"L","protocol":"imap","host":"h","port":0,"username":"u","password":"p","enabled":true)")),
       true},
      {export_with(account(
           R"("label":"L","protocol":"imap","host":"h","port":65535,"username":"u","password":"p","enabled":true)")),
       true},
      {export_with(account(
           R"("label":"L","protocol":"imap","host":"h","port":65536,"username":"u","password":"p","enabled":true)")),
       false},
      {export_with(account(
           R"("label":"L","protocol":"imap","host":"h","port":-1,"username":"u","password":"p","enabled":true)")),
       false},
      {export_with(account(R"("label":"L","protocol":"imap","host":"h","port":1,"username":"u","password":"p")")), false},
      {export_with(account(
           R"("label":"L","protocol":"IMAP","host":"h","port":1,"username":"u","password":"p","enabled":true)")),
       false},
      {export_with(R"("accounts":[[")" + std::string(kExportAccountId) + R"(","L","pop3","h",1,"u","p",true]])"), true},
      {export_with(R"("accounts":[[")" + std::string(kExportAccountId) + R"(","L","pop3","h",1,"u","p"]])"), false},
      {export_with(R"("accounts":[[")" + std::string(kExportAccountId) + R"(","L","pop3","h",1,"u","p",true,1]])"), false},
      {export_with(R"("accounts":[{"id":"","label":"L"}])"), false},
      {export_with("") + "\n", true},
      {export_with("") + " \r\n\t", true},
      {export_with("") + ",", false},
      {export_with("") + export_with(""), false},
      {"\xEF\xBB\xBF" + export_with(""), false},
      {export_with(R"("blocklist_sources":[["a","A","dnsbl","z",true]])"), false},
      {export_with(R"("deep":)" + std::string(126, '[') + std::string(126, ']')), true},
      {export_with(R"("deep":)" + std::string(127, '[') + std::string(127, ']')), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto r = parse_export(row.text);
    EXPECT_EQ(r.has_value(), row.reads) << (r ? "" : r.error().message);
  }
  // The table only tells that a text reads, so the values are checked here: null becomes nullopt,
  // and a partial `ui_prefs` keeps its defaults around the 90.
  EXPECT_EQ(parse_export(export_with(R"("selected_model_id":null)"))->selected_model_id, std::nullopt);
  EXPECT_EQ(parse_export(export_with(R"("ui_prefs":{"list_scale":90,"new":1})"))->ui_prefs, (UiPrefsDto{true, true, 90, true}));
  // The enclosing object counts as a level: 126 arrays make 127 levels and read, 127 make 128 and
  // fail, even under an unknown key. The message is checked because a mere failure could have
  // another cause.
  auto deep = parse_export(export_with(R"("deep":)" + std::string(127, '[') + std::string(127, ']')));
  ASSERT_FALSE(deep);
  EXPECT_TRUE(deep.error().message.starts_with("recursion limit exceeded")) << deep.error().message;
}

TEST(SettingsExport, NoErrorShowsAPassword) {
  // A type error usually quotes the value it found, which would put the password into the message.
  // The rows place it inside an array, in the place of `enabled`, in the place of `port`, and
  // under a repeated key.
  const std::string rows[] = {
      export_with(account(
          R"("label":"L","protocol":"imap","host":"h","port":1,"username":"u","password":["Geheim-42"],"enabled":true)")),
      export_with(R"("accounts":[[")" + std::string(kExportAccountId) + R"(","L","pop3","h",1,"u",true,"Geheim-42"]])"),
      export_with(R"("accounts":[[")" + std::string(kExportAccountId) + R"(","L","pop3","h","Geheim-42"]])"),
      export_with(account(std::string(kAccount) + R"(,"password":"Geheim-42")")),
  };
  for (const std::string& text : rows) {
    SCOPED_TRACE(text);
    auto r = parse_export(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.find("Geheim-42"), std::string::npos) << r.error().message;
  }
}

// Values are chosen for what a round trip could lose: the largest unsigned time, a negative signed
// one, ports 65535 and 0, quotes and a backslash in the password, and text beyond ASCII.
SettingsExportDto full_record() {
  SettingsExportDto r;
  r.app_version = "2.3.4";
  r.exported_at_unix = std::numeric_limits<std::uint64_t>::max();
  r.accounts = {{*Uuid::parse(kExportAccountId), "Büro", ProtocolDto::Pop3, "h", 65535, "u", "Pass \"wort\"\\", false},
                {Uuid{}, "", ProtocolDto::Imap, "", 0, "", "", true}};
  r.whitelist = {{"a@b.c", WhitelistKindDto::Address}, {"b.c", WhitelistKindDto::Domain}};
  r.blocklist_sources = default_blocklist_sources();
  r.poll_interval_secs = 60;
  r.autostart = true;
  r.selected_model_id = "local:/m.gguf";
  r.model_chosen_by_user = true;
  r.gpu_enabled = true;
  r.ai_engine_mode = "lemonade";
  r.lemonade_url = "http://127.0.0.1:8000/";
  // Present but empty, which must come back as an empty string and not as null.
  r.lemonade_backend = "";
  r.confirm_before_delete = false;
  r.autopilot_enabled = true;
  r.language = "it";
  r.update_check_interval = "monthly";
  r.update_auto_install = true;
  r.preferred_mail_client = "Thunder\u00e9";
  r.ui_prefs = {false, true, 160, false};
  r.learned_spam = {{"x@spam.example", "spam.example", "fp", {"PayPal"}, 1700000000}};
  r.learned_clean = {{"ok.example", "bekannt", ConfirmationSource::User, 1700000001, "Betreff", {"Phishing"}, 3}};
  FindingRecord f;
  f.account_id = *Uuid::parse(kExportAccountId);
  f.account_label = "Büro";
  f.message_id = "42";
  f.subject = "Rechnung";
  f.from_address = "x@spam.example";
  f.scanned_at_unix = 1700000002;
  f.received_at_unix = -5;
  f.result.message_id = "42";
  // 0.7f has no exact binary form, so the written digits must be enough to get the very same float
  // back; 0.25f further down is exact.
  f.result.findings = {{ThreatCategory::FakeInvoice, 0.7f, "Rechnung", FindingStage::Heuristic}};
  f.result.checks = {{"body_signals", "Text", true, "Rechnung", f.result.findings}};
  f.risk_score = 70;
  f.risk_band = "Orange";
  f.user_override = true;
  f.seen = false;
  f.ai_correction = AiCorrection{"passt", 0.25f};
  f.auto_learned = AutoLearnedDto{"bekannt", 2};
  r.findings = {f};
  return r;
}

TEST(SettingsExport, WriteReadRoundTripOfEveryField) {
  const SettingsExportDto record = full_record();
  const std::string text = serialize_settings_export(record);
  auto back = parse_export(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, record);
  // Comparing the text as well catches a value that reads back equal but is written differently
  // the second time.
  EXPECT_EQ(serialize_settings_export(*back), text);

  // Pins the key order and shows that unset optionals are written as null, not left out.
  const std::string empty = serialize_settings_export(SettingsExportDto{});
  EXPECT_EQ(
      empty,
      R"({"format":"BrenviaJunkwardenSettings","app_version":"","exported_at_unix":0,"accounts":[],)"
      R"("whitelist":[],"blocklist_sources":[],"poll_interval_secs":0,"autostart":false,"selected_model_id":null,)"
      R"("model_chosen_by_user":false,"gpu_enabled":false,"ai_engine_mode":null,"lemonade_url":null,)"
      R"("lemonade_backend":null,"confirm_before_delete":false,"autopilot_enabled":false,"language":"",)"
      R"("update_check_interval":null,"update_auto_install":false,"preferred_mail_client":null,)"
      R"("ui_prefs":{"hide_when_list_empty":true,"delete_key_enabled":true,"list_scale":100,)"
      R"("show_live_stats":true},"learned_spam":[],"learned_clean":[],"findings":[]})");
  // Non-ASCII letters are written as they are, while quotes and backslashes are escaped. The final
  // comma is there because a second account follows.
  EXPECT_NE(text.find(R"("accounts":[{"id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","label":"Büro","protocol":"pop3",)"
                      R"("host":"h","port":65535,"username":"u","password":"Pass \"wort\"\\","enabled":false},)"),
            std::string::npos);
}

}  // namespace
}  // namespace bjw
