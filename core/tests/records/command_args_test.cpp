#include "records/command_args.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "records/outcome_text.h"

namespace bjw {
namespace {

constexpr std::string_view kArgsAccountId = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";

using test::outcome;

TEST(CommandArgs, InvalidArgumentsNameKeyThenCommand) {
  const nlohmann::json empty = nlohmann::json::object();
  const nlohmann::json prefs = nlohmann::json::parse(R"({"prefs":{}})");
  EXPECT_EQ(outcome(decode_arg<UiPrefsDto>({"set_ui_prefs", &empty}, "prefs")),
            "invalid args `prefs` for command `set_ui_prefs`: command set_ui_prefs missing required key prefs");
  EXPECT_EQ(outcome(decode_arg<UiPrefsDto>({"set_ui_prefs", nullptr}, "prefs")),
            "invalid args `prefs` for command `set_ui_prefs`: command set_ui_prefs expected a value for key prefs but "
            "the IPC call used a bytes payload");
  auto stored = decode_arg<UiPrefsDto>({"set_ui_prefs", &prefs}, "prefs");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, UiPrefsDto{});
  const nlohmann::json wrong = nlohmann::json::parse(R"({"prefs":null})");
  EXPECT_EQ(outcome(decode_arg<UiPrefsDto>({"set_ui_prefs", &wrong}, "prefs")),
            "invalid args `prefs` for command `set_ui_prefs`: invalid type: null, expected struct UiPrefsDto");
}

TEST(CommandArgs, AccountInput) {
  struct Row {
    std::string_view input;
    std::string_view want;
  };
  const Row rows[] = {
      {R"({"label":"L","protocol":"pop3","host":"h","port":995,"username":"u","password":"pw","x":1})", "ok"},
      {R"({"label":"L","protocol":{"pop3":null},"host":"h","port":995,"username":"u","password":"pw"})", "ok"},
      {R"(["L","pop3","h",995,"u","pw"])", "ok"},
      {R"(["L","pop3","h",995,"u"])", "invalid length 5, expected struct AccountInput with 6 elements"},
      {R"({"label":"L","protocol":"pop3","host":"h","port":995,"username":"u"})", "missing field `password`"},
      {R"({"label":"L","protocol":"pop3","host":"h","port":70000,"username":"u","password":"pw"})",
       "invalid value: integer `70000`, expected u16"},
      {R"({"label":"L","protocol":"POP3","host":"h","port":995,"username":"u","password":"pw"})",
       "unknown variant `POP3`, expected `imap` or `pop3`"},
      {R"({"label":"L","protocol":"pop3","host":"h","port":995,"username":"u","password":7})",
       "invalid type: integer `***`, expected a string"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    const nlohmann::json args = {{"input", nlohmann::json::parse(row.input)}};
    auto r = decode_arg<AccountInput>({"add_account", &args}, "input");
    if (row.want == "ok") {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, (AccountInput{"L", ProtocolDto::Pop3, "h", 995, "u", "pw"}));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "invalid args `input` for command `add_account`: " + std::string(row.want));
    }
  }
  // A shifted array puts the password elsewhere; it is still not shown.
  const nlohmann::json shifted = {{"input", nlohmann::json::parse(R"(["L","pop3","h","Geheim123"])")}};
  auto r = decode_arg<AccountInput>({"test_account", &shifted}, "input");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.find("Geheim123"), std::string::npos) << r.error().message;
  EXPECT_EQ(testing::PrintToString(AccountInput{"L", ProtocolDto::Imap, "h", 1, "u", "Geheim123"}).find("Geheim123"),
            std::string::npos);
}

TEST(CommandArgs, OptionalIdAndDeleteTargets) {
  const std::string id(kArgsAccountId);
  for (const nlohmann::json& args : {nlohmann::json::object(), nlohmann::json{{"id", nullptr}}}) {
    auto none = decode_optional_arg<Uuid>({"test_account", &args}, "id");
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_FALSE(none->has_value());
  }
  const nlohmann::json with_id = {{"id", id}};
  EXPECT_EQ(decode_optional_arg<Uuid>({"test_account", &with_id}, "id").value(), Uuid::parse(id).value());

  const nlohmann::json items =
      nlohmann::json::parse(R"({"items":[{"accountId":")" + id + R"(","messageId":"42"},[")" + id + R"(","43"]]})");
  auto targets = decode_arg<std::vector<DeleteTargetDto>>({"delete_messages", &items}, "items");
  ASSERT_TRUE(targets) << targets.error().message;
  EXPECT_EQ(*targets, (std::vector<DeleteTargetDto>{{*Uuid::parse(id), "42"}, {*Uuid::parse(id), "43"}}));

  struct Row {
    std::string_view items;
    std::string_view reason;
  };
  const Row rows[] = {
      {R"([{"accountId":"nope","messageId":"1"}])", "UUID parsing failed: "},
      {R"([{"accountId":5,"messageId":"1"}])", "invalid type: integer `5`, expected a formatted UUID string"},
      {R"([["6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"]])",
       "invalid length 1, expected struct DeleteTargetDto with 2 elements"},
      {R"([{"account_id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","messageId":"1"}])", "missing field `accountId`"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.items);
    const nlohmann::json args = {{"items", nlohmann::json::parse(row.items)}};
    auto r = decode_arg<std::vector<DeleteTargetDto>>({"delete_messages", &args}, "items");
    ASSERT_FALSE(r);
    EXPECT_TRUE(
        r.error().message.starts_with("invalid args `items` for command `delete_messages`: " + std::string(row.reason)))
        << r.error().message;
  }
}

TEST(CommandArgs, WhitelistKindArgument) {
  const nlohmann::json capital = {{"kind", "Domain"}};
  EXPECT_EQ(outcome(decode_arg<WhitelistKindDto>({"add_whitelist_entry", &capital}, "kind")),
            "invalid args `kind` for command `add_whitelist_entry`: unknown variant `Domain`, expected `address` or "
            "`domain`");
  const nlohmann::json object = nlohmann::json::parse(R"({"kind":{"domain":null}})");
  EXPECT_EQ(decode_arg<WhitelistKindDto>({"add_whitelist_entry", &object}, "kind").value(), WhitelistKindDto::Domain);
}

}  // namespace
}  // namespace bjw

namespace bjw {
namespace {

TEST(CommandArgs, ArgumentRecordsRoundTrip) {
  const Uuid id = *Uuid::parse(kArgsAccountId);
  const AccountInput input{"Büro \"1\"", ProtocolDto::Pop3, "mail.example.org", 65535, "anna", "p\\w\n"};
  const DeleteTargetDto target{id, "uidl-7"};
  const BlocklistSourceInput source{"Eigene", "ip_rbl", "rbl.example"};
  const UiPrefsDto prefs{false, false, 160, false};
  EXPECT_EQ(to_json(target), R"({"accountId":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","messageId":"uidl-7"})");
  EXPECT_EQ(from_json<AccountInput>(to_json(input)).value(), input);
  EXPECT_EQ(from_json<DeleteTargetDto>(to_json(target)).value(), target);
  EXPECT_EQ(from_json<BlocklistSourceInput>(to_json(source)).value(), source);
  EXPECT_EQ(from_json<UiPrefsDto>(to_json(prefs)).value(), prefs);
}

}  // namespace
}  // namespace bjw
