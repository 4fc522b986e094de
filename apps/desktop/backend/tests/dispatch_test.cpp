// The command dispatch: matching, the table against its fixture, argument
// decoding with the page's whole answer texts, run modes and answers.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <latch>
#include <map>
#include <sstream>

#include "command_test_support.h"
#include "log_capture.h"
#include "context/app_context.h"
#include "test_places.h"

namespace bjw {
namespace {

using nlohmann::json;
using test::CommandHarness;
using test::PendingCall;
using test::Reply;

constexpr std::string_view kId = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";

// A body that answers the decoded arguments as a JSON array, in key order.
CommandAnswer echo(const CommandRow&, Invocation& in) {
  std::string out = "[";
  for (std::size_t i = 0; i < in.args.size(); ++i) {
    if (i > 0) out += ",";
    out += std::visit([](const auto& v) { return to_json(v); }, in.args[i]);
  }
  return out + "]";
}

std::string account_input(std::string_view protocol, std::string_view port) {
  return R"({"label":"L","protocol":)" + std::string(protocol) + R"(,"host":"h","port":)" + std::string(port) +
         R"(,"username":"u","password":"Geheim123"})";
}

TEST(CommandArgs, DecodingAnswersTheWholeText) {
  const std::string id(kId);
  const std::string ok_input = R"(["L","imap","h",993,"u","Geheim123"])";
  struct Row {
    std::string command;
    std::string args;  // the argument object as the page sends it
    bool ok;
    std::string text;  // the decoded values (echo), or the whole error text
  };
  const std::vector<Row> rows = {
      {"get_message_content", R"({"accountId":")" + id + R"("})", false,
       "invalid args `messageId` for command `get_message_content`: command get_message_content missing required key "
       "messageId"},
      // Whole numbers.
      {"set_poll_interval", R"({"minutes":"5"})", false,
       "invalid args `minutes` for command `set_poll_interval`: invalid type: string \"5\", expected u64"},
      {"set_poll_interval", R"({"minutes":-1})", false,
       "invalid args `minutes` for command `set_poll_interval`: invalid value: integer `-1`, expected u64"},
      {"set_poll_interval", R"({"minutes":2.5})", false,
       "invalid args `minutes` for command `set_poll_interval`: invalid type: floating point `2.5`, expected u64"},
      {"set_poll_interval", R"({"minutes":5})", true, "[5]"},
      {"set_poll_interval", R"({"minutes":18446744073709551615})", true, "[18446744073709551615]"},
      // The port of an account form.
      {"add_account", R"({"input":)" + account_input(R"("imap")", "70000") + "}", false,
       "invalid args `input` for command `add_account`: invalid value: integer `70000`, expected u16"},
      {"add_account", R"({"input":)" + account_input(R"("imap")", "-1") + "}", false,
       "invalid args `input` for command `add_account`: invalid value: integer `-1`, expected u16"},
      {"add_account", R"({"input":)" + account_input(R"("imap")", "993.0") + "}", false,
       "invalid args `input` for command `add_account`: invalid type: floating point `993.0`, expected u16"},
      // The protocol.
      {"add_account", R"({"input":)" + account_input(R"("IMAP")", "993") + "}", false,
       "invalid args `input` for command `add_account`: unknown variant `IMAP`, expected `imap` or `pop3`"},
      {"add_account", R"({"input":)" + account_input(R"({"pop3":null})", "995") + "}", true,
       R"([{"label":"L","protocol":"pop3","host":"h","port":995,"username":"u","password":"Geheim123"}])"},
      {"add_account", R"({"input":)" + account_input(R"({"pop3":1})", "995") + "}", false,
       "invalid args `input` for command `add_account`: invalid type: integer `1`, expected unit"},
      {"add_account", R"({"input":)" + account_input("{}", "995") + "}", false,
       "invalid args `input` for command `add_account`: invalid value: map, expected map with a single key"},
      // The account form as an array of its six fields, and with a shifted password.
      {"add_account", R"({"input":)" + ok_input + "}", true,
       R"([{"label":"L","protocol":"imap","host":"h","port":993,"username":"u","password":"Geheim123"}])"},
      {"test_account", R"({"input":["L","imap","h",993,"u","Geheim123",1]})", false,
       "invalid args `input` for command `test_account`: invalid length 7, expected fewer elements in array"},
      {"test_account", R"({"input":["L","imap","h",993,"u"]})", false,
       "invalid args `input` for command `test_account`: invalid length 5, expected struct AccountInput with 6 elements"},
      // Account ids in their four forms, and one digit short.
      {"remove_account", R"({"id":"6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"})", true, "[\"" + id + "\"]"},
      {"remove_account", R"({"id":"{)" + id + R"(}"})", true, "[\"" + id + "\"]"},
      {"remove_account", R"({"id":"urn:uuid:)" + id + R"("})", true, "[\"" + id + "\"]"},
      {"remove_account", R"({"id":"6f1c2a3b4d5e4f608a7b9c0d1e2f3a4b"})", true, "[\"" + id + "\"]"},
      {"remove_account", R"({"id":"6f1c2a3b4d5e4f608a7b9c0d1e2f3a4"})", false,
       "invalid args `id` for command `remove_account`: UUID parsing failed: invalid length: expected length 32 for "
       "simple format, found 31"},
      {"remove_account", R"({"id":42})", false,
       "invalid args `id` for command `remove_account`: invalid type: integer `42`, expected a formatted UUID string"},
      {"test_account", R"({"input":)" + ok_input + R"(,"id":null})", true,
       R"([{"label":"L","protocol":"imap","host":"h","port":993,"username":"u","password":"Geheim123"},null])"},
      // The display preferences.
      {"set_ui_prefs", R"({"prefs":[]})", true,
       R"([{"hide_when_list_empty":true,"delete_key_enabled":true,"list_scale":100,"show_live_stats":true}])"},
      {"set_ui_prefs", R"({"prefs":{}})", true,
       R"([{"hide_when_list_empty":true,"delete_key_enabled":true,"list_scale":100,"show_live_stats":true}])"},
      {"set_ui_prefs", R"({"prefs":[false]})", true,
       R"([{"hide_when_list_empty":false,"delete_key_enabled":true,"list_scale":100,"show_live_stats":true}])"},
      {"set_ui_prefs", R"({"prefs":[true,true,100,true,true]})", false,
       "invalid args `prefs` for command `set_ui_prefs`: invalid length 5, expected fewer elements in array"},
      {"set_ui_prefs", R"({"prefs":{"list_scale":null}})", false,
       "invalid args `prefs` for command `set_ui_prefs`: invalid type: null, expected u16"},
      // A block-list source as an array of six elements.
      {"add_blocklist_source", R"({"input":["n","dnsbl","z","x","y","w"]})", false,
       "invalid args `input` for command `add_blocklist_source`: invalid length 6, expected fewer elements in array"},
      {"add_blocklist_source", R"({"input":["n","dnsbl"]})", false,
       "invalid args `input` for command `add_blocklist_source`: invalid length 2, expected struct "
       "BlocklistSourceInput with 3 elements"},
      // Whitelist kinds.
      {"add_whitelist_entry", R"({"pattern":"a@b.example","kind":{"domain":null}})", true, R"(["a@b.example","domain"])"},
      {"add_whitelist_entry", R"({"pattern":"a@b.example","kind":{"domain":null,"address":null}})", false,
       "invalid args `kind` for command `add_whitelist_entry`: invalid value: map, expected map with a single key"},
      // Delete targets: one bad target fails the whole list.
      {"delete_messages", R"({"items":[{"accountId":")" + id + R"(","messageId":"1"},{"accountId":"x","messageId":"2"}]})",
       false,
       "invalid args `items` for command `delete_messages`: UUID parsing failed: invalid character: expected an "
       "optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `x` at 1"},
      {"delete_messages", R"({"items":{"accountId":")" + id + R"(","messageId":"1"}})", false,
       "invalid args `items` for command `delete_messages`: invalid type: map, expected a sequence"},
      // Optional values: absent and null give none.
      {"open_mail_client", "{}", true, "[null]"},
      {"open_mail_client", R"({"client":null})", true, "[null]"},
      {"set_user_override", R"({"accountId":")" + id + R"(","messageId":"7","isSpam":null})", true,
       "[\"" + id + "\",\"7\",null]"},
      {"set_user_override", R"({"accountId":")" + id + R"(","messageId":"7","isSpam":"ja"})", false,
       "invalid args `isSpam` for command `set_user_override`: invalid type: string \"ja\", expected a boolean"},
      // Injected names and other extra keys are ignored; so is everything of a value that is no object.
      {"set_language", R"({"lang":"fr","app":{},"state":1,"Lang":"de"})", true, R"(["fr"])"},
      {"get_status", R"({"app":null,"state":"x"})", true, "[]"},
      {"set_language", R"(["fr"])", false,
       "invalid args `lang` for command `set_language`: command set_language missing required key lang"},
      // The first failing key in declared order is the one reported.
      {"save_message_attachment", R"({"index":-1,"path":5})", false,
       "invalid args `accountId` for command `save_message_attachment`: command save_message_attachment missing "
       "required key accountId"},
  };
  CommandHarness h;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command + " " + row.args);
    Reply r = h.call(row.command, json::parse(row.args), echo);
    ASSERT_TRUE(r.handled);
    EXPECT_EQ(r.ok, row.ok);
    EXPECT_EQ(r.text, row.text);
  }
}

TEST(CommandArgs, BytesPayloadFailsOnTheFirstKey) {
  CommandHarness h;
  Reply r = h.call("get_message_content", json(), echo, true);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text,
            "invalid args `accountId` for command `get_message_content`: command get_message_content expected a value "
            "for key accountId but the IPC call used a bytes payload");
  // A command without keys does not look at the payload.
  EXPECT_EQ(h.call("get_status", json(), echo, true).text, "[]");
}

TEST(CommandArgs, SecretsAreNeverQuoted) {
  CommandHarness h;
  struct Row {
    std::string command, args;
  };
  for (const Row& row : {Row{"export_settings_encrypted", R"({"path":"/tmp/x","passphrase":123456789})"},
                         Row{"import_settings_from_path", R"({"path":"/tmp/x","passphrase":["123456789"]})"},
                         Row{"add_account", R"({"input":["L","imap","h",993,"u",123456789]})"},
                         Row{"test_account", R"({"input":["L","imap","h","123456789"]})"}}) {
    SCOPED_TRACE(row.command);
    Reply r = h.call(row.command, json::parse(row.args), echo);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.text.starts_with("invalid args `")) << r.text;
    EXPECT_EQ(r.text.find("123456789"), std::string::npos) << r.text;
  }
}

TEST(CommandArgs, BlocklistKind) {
  struct Row {
    std::string_view kind;
    bool ok;
    BlocklistSourceKind::Tag tag;
  };
  for (const Row& row : {Row{"dnsbl", true, BlocklistSourceKind::Tag::Dnsbl},
                         Row{"ip_rbl", true, BlocklistSourceKind::Tag::IpRbl}, Row{"DNSBL", false, {}},
                         Row{" dnsbl", false, {}}, Row{"abuse_ch", false, {}}, Row{"", false, {}}}) {
    SCOPED_TRACE(row.kind);
    auto kind = parse_blocklist_kind(row.kind, "zen.example");
    ASSERT_EQ(kind.has_value(), row.ok);
    if (row.ok) {
      EXPECT_EQ(*kind, (BlocklistSourceKind{row.tag, "zen.example"}));
    } else {
      EXPECT_EQ(kind.error().message, "Unbekannte Quellen-Art '" + std::string(row.kind) + "'.");
    }
  }
}

TEST(CommandDispatch, MatchingIsExact) {
  CommandHarness h;
  EXPECT_TRUE(h.call("get_status", json::object(), echo).handled);
  const std::string long_names[] = {std::string(24, 'a'), std::string(26, 'a'), std::string(27, 'a'),
                                    std::string(29, 'a'), "set_blocklist_source_enabled_"};
  std::vector<std::string> unknown = {"Get_status", "get_status ", "get-status", "", " get_status", "get_statu",
                                      std::string("get_status\0", 11)};
  unknown.insert(unknown.end(), std::begin(long_names), std::end(long_names));
  for (const std::string& name : unknown) {
    SCOPED_TRACE(name);
    PendingCall pending(name, json::object());
    EXPECT_FALSE(dispatch_command(h.env, pending.call));
    EXPECT_FALSE(pending.call.answer.answered());
    EXPECT_EQ(pending.call.name, name);  // left untouched for the bridge's answer
    EXPECT_EQ(command_not_found_text(pending.call.name), "Command " + name + " not found");
  }
  for (const CommandRow& row : command_table()) EXPECT_EQ(find_command(std::string(row.name)), &row) << row.name;
}

// The table's shape, which the code computes from the rows: how many
// commands, how many on the calling thread, the name lengths (shortest,
// longest, none between) and the largest group of one length (the matching's
// most compares). A new row changes these values and the fixture only.
TEST(CommandDispatch, TableShape) {
  std::map<std::size_t, std::size_t> by_length;
  std::size_t calling_thread = 0;
  for (const CommandRow& row : command_table()) {
    ++by_length[row.name.size()];
    if (row.mode == RunMode::CallingThread) ++calling_thread;
  }
  EXPECT_EQ(command_table().size(), 69u);
  EXPECT_EQ(calling_thread, 9u);
  EXPECT_EQ(by_length.begin()->first, 10u);
  EXPECT_EQ(by_length.rbegin()->first, 28u);
  std::vector<std::size_t> unused;
  for (std::size_t n = by_length.begin()->first; n <= by_length.rbegin()->first; ++n)
    if (!by_length.contains(n)) unused.push_back(n);
  EXPECT_EQ(unused, (std::vector<std::size_t>{24, 26, 27}));
  const auto largest = std::ranges::max_element(by_length, {}, [](const auto& group) { return group.second; });
  EXPECT_EQ(largest->first, 12u);
  EXPECT_EQ(largest->second, 9u);
}

TEST(CommandDispatch, TableMatchesItsFixture) {
  std::ifstream in(std::string(bjw::places::test_data) + "/command_table.txt");
  ASSERT_TRUE(in) << "fixture missing";
  std::stringstream fixture;
  fixture << in.rdbuf();
  EXPECT_EQ(dispatch_testing::describe_table(), fixture.str());
}

TEST(CommandDispatch, CallingThreadCommandAnswersBeforeReturning) {
  CommandHarness h;
  for (const CommandRow& row : command_table()) {
    if (row.mode != RunMode::CallingThread) continue;
    SCOPED_TRACE(row.name);
    PendingCall pending(std::string(row.name), json{{"client", "x"}, {"mailto", "mailto:a@b.example"}, {"path", "/x"}});
    ASSERT_TRUE(dispatch_testing::dispatch_command_with(h.env, pending.call, echo));
    EXPECT_TRUE(pending.call.answer.answered());
  }
}

TEST(CommandDispatch, TaskAnswersAfterReturning) {
  CommandHarness h;
  std::latch release(1);
  auto blocked = [&](const CommandRow&, Invocation&) -> CommandAnswer {
    release.wait();
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    return to_json(std::string(name));
  };
  PendingCall pending("get_status", json::object());
  ASSERT_TRUE(dispatch_testing::dispatch_command_with(h.env, pending.call, blocked));
  EXPECT_EQ(pending.future.wait_for(std::chrono::milliseconds{50}), std::future_status::timeout);
  release.count_down();
  Reply r = pending.wait();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "\"get_status\"");  // the task's thread bears the command's name
}

TEST(CommandDispatch, SlowCommandDoesNotDelayALaterOne) {
  CommandHarness h;
  std::latch release(1);
  auto bodies = [&](const CommandRow& row, Invocation&) -> CommandAnswer {
    if (row.name == "get_message_content") release.wait();
    return std::string("\"") + std::string(row.name) + "\"";
  };
  PendingCall slow("get_message_content", json{{"accountId", kId}, {"messageId", "1"}});
  ASSERT_TRUE(dispatch_testing::dispatch_command_with(h.env, slow.call, bodies));
  Reply fast = h.call("get_status", json::object(), bodies);  // waits up to a minute
  EXPECT_EQ(fast.text, "\"get_status\"");
  EXPECT_EQ(slow.future.wait_for(std::chrono::seconds{0}), std::future_status::timeout);
  release.count_down();
  EXPECT_EQ(slow.wait().text, "\"get_message_content\"");
}

TEST(CommandDispatch, AnswersResultsErrorsAndNull) {
  CommandHarness h;
  EXPECT_EQ(h.call("get_app_version").text, "\"" + std::string(context::kVersionText) + "\"");
  EXPECT_EQ(h.call("get_startup_language").text, "\"de\"");
  EXPECT_EQ(h.call("get_findings").text, "[]");
  EXPECT_EQ(h.call("trigger_scan").text, R"({"scanned":0,"with_findings":0,"failed_accounts":[]})");
  Reply hidden = h.call("hide_main_window", json{{"app", 1}});
  EXPECT_TRUE(hidden.ok);
  EXPECT_EQ(hidden.text, "null");
  EXPECT_EQ(h.shell.calls(), std::vector<std::string>{"hide_main_window"});
  h.shell.hide_answer_ = fail("Fenster weg");
  EXPECT_EQ(h.call("hide_main_window").text, "Fenster weg");
  // A body error goes out unchanged; a row without its body says so.
  auto failing = [](const CommandRow&, Invocation&) -> CommandAnswer { return fail("Konto nicht gefunden"); };
  Reply r = h.call("remove_account", json{{"id", kId}}, failing);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "Konto nicht gefunden");
  // A build without update settings has no updater.
  Reply waiting = h.call("install_update");
  EXPECT_FALSE(waiting.ok);
  EXPECT_EQ(waiting.text, "Die Update-Funktion ist in dieser Ausgabe nicht eingerichtet");
}

TEST(CommandDispatch, EachCallIsAnsweredOnce) {
  std::atomic<int> answers{0};
  CallAnswer answer([&](bool, std::string) { ++answers; });
  CallAnswer copy = answer;
  answer.resolve("1");
  copy.reject(Error("2"));
  answer.resolve("3");
  EXPECT_EQ(answers.load(), 1);
  EXPECT_TRUE(copy.answered());
  // A body that throws still answers.
  CommandHarness h;
  auto throwing = [](const CommandRow&, Invocation& in) -> CommandAnswer {
    return std::to_string(std::get<bool>(in.args[0]));  // the first argument is an account id
  };
  Reply r = h.call("get_message_content", json{{"accountId", kId}, {"messageId", "1"}}, throwing);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "Befehl get_message_content ist fehlgeschlagen");
  // So does one that throws what is no std::exception, on either thread.
  test::LogCapture log("commands");
  auto stopped = [](const CommandRow&, Invocation&) -> CommandAnswer { throw Abandoned{StopReason::deadline}; };
  for (const char* name : {"get_status", "get_app_version"}) {
    SCOPED_TRACE(name);
    Reply odd = h.call(name, json::object(), stopped);
    EXPECT_FALSE(odd.ok);
    EXPECT_EQ(odd.text, "Befehl " + std::string(name) + " ist fehlgeschlagen");
  }
  const auto lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "error|Befehl get_status mit unbekannter Ausnahme beendet"), 1);
}

}  // namespace
}  // namespace bjw
