#include "storage/state.h"

#include <gtest/gtest.h>

#include <map>

#include "storage/startup.h"

namespace bjw {
namespace {

FindingRecord finding_of(std::uint8_t account, std::string message_id, std::string subject) {
  FindingRecord f;
  f.account_id.bytes[0] = account;
  f.message_id = std::move(message_id);
  f.subject = std::move(subject);
  return f;
}

AppState state_with(std::vector<FindingRecord> findings, std::uint64_t poll = 300) {
  return AppState({.findings = std::move(findings), .poll_interval_secs = poll});
}

TEST(AppState, Construction) {
  struct Row {
    std::uint64_t stored;
    std::uint64_t in_state;
  } rows[] = {{0, 300}, {1, 1}, {59, 59}, {3600, 3600}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stored);
    auto s = state_with({}, row.stored);
    EXPECT_EQ(s.poll_interval_secs.copy(), row.in_state);
    EXPECT_TRUE(s.polling_tasks.copy().empty());
    EXPECT_FALSE(s.available_update.copy());
    EXPECT_FALSE(s.update_scheduler_task.copy());
    EXPECT_EQ(s.scans_in_progress.load(), 0u);
  }
  StoredConfig c;
  c.language = "EN";
  c.llm.lemonade_backend = "cpu";
  auto built = build_app_state(build_startup_settings(c, {}), {}, {}, {});
  EXPECT_EQ(built.language.copy(), 0);
  EXPECT_EQ(built.llm.copy().lemonade_backend, "cpu");
  EXPECT_FALSE(built.llm.copy().engine);
}

// Findings of an older version hold no UIDVALIDITY: those of an IMAP account
// take its account's (none when it knows none), a POP3 account's stay without,
// and one that holds its own keeps it.
TEST(BuildAppState, OlderFindingsTakeTheirAccountsUidValidity) {
  const auto account = [](std::uint8_t n, ProtocolDto protocol, std::optional<std::uint32_t> uid_validity) {
    MailAccount a{.server = account_from_input(protocol, "h", 1, "u", "p"), .uid_validity = uid_validity};
    a.id.bytes[0] = n;
    return a;
  };
  FindingRecord own = finding_of(1, "8", "own");
  own.uid_validity = 5;
  auto built = build_app_state(
      build_startup_settings(StoredConfig{}, {account(1, ProtocolDto::Imap, 7), account(2, ProtocolDto::Pop3, 7),
                                              account(3, ProtocolDto::Imap, std::nullopt)}),
      {finding_of(1, "5", "imap"), own, finding_of(2, "u", "pop3"), finding_of(3, "6", "unknown"),
       finding_of(4, "9", "no account")},
      {}, {});
  std::map<std::string, std::optional<std::uint32_t>> got;
  for (const FindingRecord& f : built.findings.copy()) got.emplace(f.subject, f.uid_validity);
  EXPECT_EQ(got, (std::map<std::string, std::optional<std::uint32_t>>{
                     {"imap", 7u}, {"own", 5u}, {"pop3", std::nullopt}, {"unknown", std::nullopt},
                     {"no account", std::nullopt}}));
}

TEST(ReplaceFinding, Matching) {
  using List = std::vector<FindingRecord>;
  struct Row {
    const char* name;
    List before;
    FindingRecord replacement;
    List after;
  } rows[] = {
      {"empty list", {}, finding_of(1, "m", "new"), {}},
      {"same account, message id in other case", {finding_of(1, "m", "old")}, finding_of(1, "M", "new"),
       {finding_of(1, "m", "old")}},
      {"other account", {finding_of(1, "m", "old")}, finding_of(2, "m", "new"), {finding_of(1, "m", "old")}},
      {"replaced in place",
       {finding_of(1, "a", "x"), finding_of(1, "m", "old"), finding_of(1, "z", "y")},
       finding_of(1, "m", "new"),
       {finding_of(1, "a", "x"), finding_of(1, "m", "new"), finding_of(1, "z", "y")}},
      {"only the first of two", {finding_of(1, "m", "one"), finding_of(1, "m", "two")}, finding_of(1, "m", "new"),
       {finding_of(1, "m", "new"), finding_of(1, "m", "two")}},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto s = state_with(row.before);
    replace_finding(s, row.replacement);
    EXPECT_EQ(s.findings.copy(), row.after);
  }
}

}  // namespace
}  // namespace bjw
