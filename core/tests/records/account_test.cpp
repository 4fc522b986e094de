/*
 * Pins the JSON forms of the account records: the exact text written, what may be left out on
 * reading, the wording of errors, and that the password shows up neither in error messages nor in
 * printed values. The inputs are templates in which sub() replaces ID and PW with the two
 * constants before they are parsed. A record may come as an object or as an array with the values
 * in field order, and many rows use the array form to leave out, add or shift values.
 */
#include "records/account.h"

#include <gtest/gtest.h>

#include <span>

#include "records/outcome_text.h"

namespace bjw {
namespace {

constexpr std::string_view kStoredAccountId = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
constexpr std::string_view kSecret = "hunter2-Geheim";

using test::outcome;

std::string sub(std::string text) {
  for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"ID", kStoredAccountId}, {"PW", kSecret}}) {
    // Each search starts again at the front, so the loop ends only because neither replacement
    // contains ID or PW. Keep that in mind when changing the constants. Lower-case keys such as
    // "id" are not touched.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from)) text.replace(at, from.size(), to);
  }
  return text;
}

PrivateAccount sample() {
  // The values differ from the defaults (disabled, last UID 7, two UIDLs, UID validity 9), so a
  // field lost on the way through JSON breaks the equality. The quote in u"2 also needs escaping.
  return {
      *Uuid::parse(kStoredAccountId), "Büro", ProtocolDto::Pop3, "mail.example.org", 995, "anna", std::string(kSecret), false, 7u,
      {"u1", "u\"2"}, 9u};
}

TEST(PrivateAccountJson, WrittenWithEveryKeyAndReadBack) {
  PrivateAccount a = sample();
  // With these fields emptied, the expected text shows that they are written as null and [] and
  // that no key is left out.
  a.last_seen_uid.reset();
  a.pop3_seen_uidls.clear();
  a.uid_validity.reset();
  EXPECT_EQ(to_json(a),
            sub(R"({"id":"ID","label":"Büro","protocol":"pop3","host":"mail.example.org","port":995,)"
                R"("username":"anna","password":"PW","enabled":false,"last_seen_uid":null,"pop3_seen_uidls":[],)"
                R"("uid_validity":null})"));
  for (const PrivateAccount& account : {a, sample()}) {
    auto back = from_json<PrivateAccount>(to_json(account));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, account);
  }
}

TEST(PrivateAccountJson, DefaultsAndRequiredKeys) {
  // The braces are left off so that a row can append further keys. The password is missing here,
  // which one row uses as its error case.
  const std::string base = R"("id":"ID","label":"L","protocol":"imap","host":"h","port":993,"username":"u")";
  struct Row {
    std::string text;
    std::string want;
  };
  // An array may stop after the password, its seventh value, and the rest take their defaults;
  // with six values the password is missing and reading fails. Unknown keys such as "note" are
  // skipped, whatever they hold. 4294967296 is 2^32, one more than a u32 can hold.
  const Row rows[] = {
      {"{" + base + R"(,"password":"PW","note":[1,{"a":null}]})", "ok"},
      {"{" + base + R"(,"password":"PW","last_seen_uid":null})", "ok"},
      {R"(["ID","L","imap","h",993,"u","PW"])", "ok"},
      // Files written before the UIDVALIDITY was kept.
      {R"(["ID","L","imap","h",993,"u","PW",true,null,[]])", "ok"},
      {"{" + base + "}", "missing field `password`"},
      {R"(["ID","L","imap","h",993,"u"])", "invalid length 6, expected struct PrivateAccount with 11 elements"},
      {"{" + base + R"(,"password":"PW","last_seen_uid":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"{" + base + R"(,"password":"PW","port":1})", "duplicate field `port`"},
      {R"({"id":"ID","label":"L","protocol":"IMAP","host":"h","port":993,"username":"u","password":"PW"})",
       "unknown variant `IMAP`, expected `imap` or `pop3`"},
      {R"({"id":"","label":"L","protocol":"imap","host":"h","port":993,"username":"u","password":"PW"})",
       "UUID parsing failed: "},
  };
  for (const Row& row : rows) {
    const std::string text = sub(row.text);
    SCOPED_TRACE(text);
    auto r = from_json<PrivateAccount>(text);
    if (row.want == "ok") {
      ASSERT_TRUE(r) << r.error().message;
      // Every accepted row describes the same account, so a single comparison also checks the
      // defaults: enabled, no last UID, no UIDLs and no UID validity.
      EXPECT_EQ(
          *r,
          (PrivateAccount{
              *Uuid::parse(kStoredAccountId), "L", ProtocolDto::Imap, "h", 993, "u", std::string(kSecret), true, std::nullopt, {}}));
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().message.starts_with(row.want)) << r.error().message;
    }
  }
}

TEST(PrivateAccountJson, NoErrorShowsThePassword) {
  // Errors may quote the value they reject, as with the integer 4294967296 above. These rows
  // therefore put the password where such a quote could pick it up: in the second one it stands in
  // the place of the port.
  const std::string rows[] = {
      // Array forms with the values shifted, so that the password lands in another field.
      R"(["ID","L","imap","h",993,"u",true,"PW"])",
      R"(["ID","L","imap","h","PW","u","x"])",
      R"(["ID","L","imap","h",993,"PW"])",
      R"(["ID","L","imap","h",993,"u","PW",true,"PW"])",
      // Wrong types and bad escapes in the password itself.
      R"({"id":"ID","label":"L","protocol":"imap","host":"h","port":1,"username":"u","password":["PW"]})",
      R"({"id":"ID","label":"L","protocol":"imap","host":"h","port":1,"username":"u","password":"PW\q"})",
      R"({"password":"PW","password":"PW"})",
      R"({"password":"PW"})",
      R"({"accounts":[["ID","L","imap","h",1,"u",true,"PW"]]})",
  };
  for (const std::string& row : rows) {
    const std::string text = sub(row);
    SCOPED_TRACE(text);
    auto single = from_json<PrivateAccount>(text);
    // This result is not required to fail: for AccountsFile, {"password":"PW"} is just an object
    // with an unknown key and no list. Its text is still searched for the password.
    auto file = from_json<AccountsFile>(text);
    auto export_account = from_json<SettingsAccountDto>(text);
    EXPECT_FALSE(single);
    EXPECT_FALSE(export_account);
    for (const auto& message : {outcome(single), outcome(file), outcome(export_account)}) {
      EXPECT_EQ(message.find(kSecret), std::string::npos) << message;
    }
  }
  // Not UTF-8 inside the password, from bytes.
  std::string bytes =
      sub(R"({"id":"ID","label":"L","protocol":"imap","host":"h","port":1,"username":"u","password":"PW)");
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte. The bytes are added
  // after sub() and also close the string and the object, so the encoding is the only thing wrong.
  bytes += "\xC3\x28\"}";
  auto r =
      from_json_bytes<PrivateAccount>(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.find(kSecret), std::string::npos);
  // GoogleTest prints values when a comparison fails, so the printed form must hide the password
  // too.
  EXPECT_EQ(testing::PrintToString(sample()).find(kSecret), std::string::npos);
  SettingsAccountDto exported{sample().id, "L", ProtocolDto::Imap, "h", 1, "u", std::string(kSecret), true};
  EXPECT_EQ(testing::PrintToString(exported).find(kSecret), std::string::npos);
}

TEST(AccountsFileJson, MissingListIsNoAccounts) {
  struct Row {
    std::string_view text;
    std::size_t accounts;
  };
  // In the last row the outer array is the file, the next one its list of accounts and the
  // innermost one an account. "[[]]" is therefore a file with an empty list, while "[]" leaves the
  // list out.
  const Row rows[] = {{"{}", 0},
                      {"[]", 0},
                      {R"({"accounts":[],"x":1})", 0},
                      {"[[]]", 0},
                      {R"([[["ID","L","imap","h",993,"u","PW"]]])", 1}};
  for (const Row& row : rows) {
    const std::string text = sub(std::string(row.text));
    SCOPED_TRACE(text);
    auto r = from_json<AccountsFile>(text);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->accounts.size(), row.accounts);
  }
  // A null list is an error, unlike a missing one. Column 16 is the last letter of null:
  // {"accounts": takes up 12 characters and null the next four.
  EXPECT_EQ(outcome(from_json<AccountsFile>(R"({"accounts":null})")),
            "invalid type: null, expected a sequence at line 1 column 16");
  AccountsFile file{{sample(), sample()}};
  // A different id tells the two entries apart, so swapped entries would be noticed.
  file.accounts[1].id = Uuid{};
  auto back = from_json<AccountsFile>(to_json(file));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, file);
  EXPECT_TRUE(to_json(AccountsFile{}) == R"({"accounts":[]})");
}

TEST(SettingsAccountJson, AllEightKeysAndAnyUuidTextForm) {
  // Port 0 is accepted, as the reader checks only that the number fits into a u16; 65536 is the
  // first that does not.
  const std::string tail =
      R"(,"label":"L","protocol":"imap","host":"h","port":0,"username":"u","password":"PW","enabled":true})";
  struct Row {
    std::string text;
    std::string want;
  };
  // The first five rows write one UUID in lower case, upper case, without hyphens, in braces and
  // as a URN. All eight values are required here: an array of seven, enough for PrivateAccount,
  // fails for want of `enabled`, and a ninth value is refused as well.
  const Row rows[] = {
      {R"({"id":"ID")" + tail, "ok"},
      {R"({"id":"6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B")" + tail, "ok"},
      {R"({"id":"6f1c2a3b4d5e4f608a7b9c0d1e2f3a4b")" + tail, "ok"},
      {R"({"id":"{ID}")" + tail, "ok"},
      {R"({"id":"urn:uuid:ID")" + tail, "ok"},
      {R"(["ID","L","imap","h",0,"u","PW",true])", "ok"},
      {R"(["ID","L","imap","h",0,"u","PW"])", "invalid length 7, expected struct SettingsAccountDto with 8 elements"},
      {R"(["ID","L","imap","h",0,"u","PW",true,1])", "trailing characters"},
      {R"({"id":"","label":"L"})", "UUID parsing failed: "},
      {R"({"id":5})", "invalid type: integer `5`, expected a formatted UUID string"},
      {R"({"id":"ID","label":"L","protocol":"imap","host":"h","port":65536})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"id":"ID","label":"L","protocol":"imap","host":"h","port":0,"username":"u","password":"PW"})",
       "missing field `enabled`"},
      {R"({"id":"ID","label":"L","protocol":"imap","host":"h","port":0,"username":"u","enabled":true})",
       "missing field `password`"},
  };
  for (const Row& row : rows) {
    const std::string text = sub(row.text);
    SCOPED_TRACE(text);
    auto r = from_json<SettingsAccountDto>(text);
    if (row.want == "ok") {
      ASSERT_TRUE(r) << r.error().message;
      // Comparing with the parsed lower-case id shows that each accepted spelling gives the same
      // UUID.
      EXPECT_EQ(
          *r, (SettingsAccountDto{*Uuid::parse(kStoredAccountId), "L", ProtocolDto::Imap, "h", 0, "u", std::string(kSecret), true}));
    } else {
      ASSERT_FALSE(r);
      // Rows hold only the start of the message, because the reader may add more, such as the line
      // and column.
      EXPECT_TRUE(r.error().message.starts_with(row.want)) << r.error().message;
    }
  }
}

TEST(AccountDtoJson, ThePagesViewHasNoPassword) {
  const std::string text = to_json(to_account_dto(sample()));
  // The whole text is compared, so any added key fails the test. Besides the password, the last
  // UID, the UIDLs and the UID validity that sample() sets must be absent.
  EXPECT_EQ(text, sub(R"({"id":"ID","label":"Büro","protocol":"pop3","host":"mail.example.org","port":995,)"
                      R"("username":"anna","enabled":false})"));
}

}  // namespace
}  // namespace bjw
