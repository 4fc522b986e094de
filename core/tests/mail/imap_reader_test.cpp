#include "mail/imap_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "mail/imap_bodystructure.h"
#include "mail/imap_client.h"

namespace bjw {
namespace {

using Kind = ImapError::Kind;

ImapResult<ImapResponse> read_one(std::string bytes, const MailLimits& limits = {}, std::size_t chunk = 3) {
  MemoryStream stream(std::move(bytes), chunk);
  BufferedReader buffer(stream);
  ImapReader reader(buffer, limits);
  return reader.read({std::nullopt, std::chrono::milliseconds(1000)});
}

ImapValue atom(std::string t) { return {ImapValue::Kind::atom, std::move(t), {}}; }
ImapValue str(std::string t) { return {ImapValue::Kind::string, std::move(t), {}}; }
ImapValue list(std::vector<ImapValue> items) { return {ImapValue::Kind::list, {}, std::move(items)}; }
const ImapValue nil{ImapValue::Kind::nil, {}, {}};

TEST(ImapReader, ReadsStatusAndDataResponses) {
  struct Row {
    std::string input;
    ImapResponse::Kind kind;
    std::string tag, status, code, text, name;
    std::optional<std::uint32_t> number;
    std::vector<ImapValue> data;
  };
  const Row rows[] = {
      {"* OK [UIDNEXT 43] Predicted next UID\r\n", ImapResponse::Kind::untagged, "", "OK", "UIDNEXT 43",
       "Predicted next UID", "", {}, {}},
      {"a7 no [AUTHENTICATIONFAILED] Authentication failed.\r\n", ImapResponse::Kind::tagged, "a7", "NO",
       "AUTHENTICATIONFAILED", "Authentication failed.", "", {}, {}},
      // Status text is free text: stray quotes and parens are no syntax.
      {"a1 BAD Error in \"IMAP ( command\n", ImapResponse::Kind::tagged, "a1", "BAD", "", "Error in \"IMAP ( command",
       "", {}, {}},
      {"+ go ahead\r\n", ImapResponse::Kind::continuation, "", "", "", "go ahead", "", {}, {}},
      {"* 3 EXISTS\r\n", ImapResponse::Kind::untagged, "", "", "", "", "EXISTS", 3, {}},
      {"* SEARCH 2 7 12\r\n", ImapResponse::Kind::untagged, "", "", "", "", "SEARCH", {}, {atom("2"), atom("7"), atom("12")}},
      {"* 1 fetch (UID 9 FLAGS (\\Seen) BODY[HEADER.FIELDS (FROM TO)] {5}\r\nab\r\nc X NIL \"q\\\"\\\\\")\r\n",
       ImapResponse::Kind::untagged, "", "", "", "", "FETCH", 1,
       {list({atom("UID"), atom("9"), atom("FLAGS"), list({atom("\\Seen")}), atom("BODY[HEADER.FIELDS (FROM TO)]"),
              str("ab\r\nc"), atom("X"), nil, str("q\"\\")})}},
      // A literal of zero bytes, and one that holds what looks like syntax.
      {"* 2 FETCH (BODY[] {0}\r\n RFC822 {4}\r\n) {})\r\n", ImapResponse::Kind::untagged, "", "", "", "", "FETCH",
       2, {list({atom("BODY[]"), str(""), atom("RFC822"), str(") {}")})}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    auto r = read_one(row.input);
    ASSERT_TRUE(r) << r.error().description();
    EXPECT_EQ(r->kind, row.kind);
    EXPECT_EQ(r->tag, row.tag);
    EXPECT_EQ(r->status, row.status);
    EXPECT_EQ(r->code, row.code);
    EXPECT_EQ(r->text, row.text);
    EXPECT_EQ(r->name, row.name);
    EXPECT_EQ(r->number, row.number);
    EXPECT_EQ(r->data, row.data);
  }
}

TEST(ImapReader, RefusesMalformedAndOversizedInput) {
  MailLimits small;
  small.max_line_bytes = 64;
  small.max_message_bytes = 100;
  small.max_listing_bytes = 150;
  struct Row {
    std::string input;
    Kind kind;
  };
  const Row rows[] = {
      {"", Kind::closed},
      {"* OK no line end", Kind::closed},
      {"* 1 FETCH (UID 1\r\n", Kind::parse},
      {"* 1 FETCH (UID 1))\r\n", Kind::parse},
      {"* LIST \"unterminated\r\n", Kind::parse},
      {"* 1 FETCH (BODY[] {5} x)\r\n", Kind::parse},
      {"* 1 FETCH (BODY[] {99999999999}\r\n", Kind::parse},
      {"* 1 FETCH (BODY[HEADER\r\n", Kind::parse},
      {"\r\n", Kind::parse},
      {"* 1 FETCH (BODY[] {101}\r\n", Kind::closed},  // drained past the cap, then the stream's end
      {"* 1 FETCH (BODY[] {10}\r\nabc", Kind::closed},
      {"* 1 FETCH (A {90}\r\n" + std::string(90, 'x') + " B {90}\r\n" + std::string(90, 'y') + ")\r\n", Kind::too_large},
      {"* SEARCH " + std::string(100, '1') + "\r\n", Kind::too_large},
      {"* X " + std::string(kMaxImapDepth + 1, '(') + "\r\n", Kind::too_large},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input.substr(0, 60));
    auto r = read_one(row.input, small);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, row.kind) << r.error().description();
  }
}

TEST(ImapReader, ListsNestedPastTheCapAreSkippedNotFatal) {
  // Cut inside the BODYSTRUCTURE: quoted ")", a bracketed "(" and a literal in
  // the skipped part must not end it early; the items after it are kept.
  const std::string deep = std::string(kMaxImapDepth + 20, '(') + "\"a)\" X[(] {3}\r\n)))" +
                           std::string(kMaxImapDepth + 20, ')');
  const std::string input = "* 4 FETCH (BODYSTRUCTURE " + deep + " UID 17 BODY[HEADER] {12}\r\nSubject: x\r\n)\r\n";
  for (std::size_t chunk : {std::size_t{1}, std::size_t{4096}}) {
    auto r = read_one(input, {}, chunk);
    ASSERT_TRUE(r) << r.error().description();
    const auto& items = r->data.at(0).items;
    ASSERT_EQ(items.size(), 6u);
    // The FETCH list is depth 1, so the cut falls kMaxImapDepth - 1 levels into the structure.
    const ImapValue* v = &items[1];
    for (int depth = 2; v->kind == ImapValue::Kind::list; ++depth) {
      ASSERT_LE(depth, kMaxImapDepth);
      ASSERT_EQ(v->items.size(), 1u);
      v = &v->items[0];
    }
    EXPECT_EQ(v->kind, ImapValue::Kind::truncated);
    EXPECT_EQ(items[3], atom("17"));
    EXPECT_EQ(items[5], str("Subject: x\r\n"));
  }
}

TEST(ImapReader, LiteralsPastTheMessageCapAreDrainedNotKept) {
  // The first literal passes the cap (100), the second does not: the first
  // stands as its size only, and what follows it is read in step. Its bytes
  // count toward no cap (the response's 150 included), since none is kept.
  MailLimits small;
  small.max_message_bytes = 100;
  small.max_listing_bytes = 150;
  const std::string input = "* 4 FETCH (UID 17 BODY[HEADER] {500}\r\n" + std::string(500, 'h') +
                            " BODY[1.MIME] {12}\r\nSubject: x\r\n)\r\n";
  for (std::size_t chunk : {std::size_t{1}, std::size_t{4096}}) {
    auto r = read_one(input, small, chunk);
    ASSERT_TRUE(r) << r.error().description();
    const auto& items = r->data.at(0).items;
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[3], (ImapValue{ImapValue::Kind::oversized, "500", {}}));
    EXPECT_EQ(items[5], str("Subject: x\r\n"));
  }
}

TEST(ImapReader, ParsesAnswersSplitAtEveryByte) {
  const std::string input = "* 4 FETCH (UID 17 BODY[HEADER] {12}\r\nSubject: x\r\n)\r\n";
  auto r = read_one(input, {}, 1);
  ASSERT_TRUE(r) << r.error().description();
  ASSERT_EQ(r->data.size(), 1u);
  EXPECT_EQ(r->data[0].items.at(3), str("Subject: x\r\n"));
}

std::vector<MailAttachment> attachments_of(const std::string& structure) {
  auto r = read_one("* 1 FETCH (BODYSTRUCTURE " + structure + ")\r\n");
  EXPECT_TRUE(r) << r.error().description();
  if (!r) return {};
  auto tree = parse_bodystructure(r->data.at(0).items.at(1));
  EXPECT_TRUE(tree);
  return tree ? collect_bodystructure_attachments(*tree) : std::vector<MailAttachment>{};
}

TEST(BodyStructure, ListsAttachmentsByTheNamingRules) {
  const std::string text_part = R"(("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "7BIT" 12 1 NIL NIL NIL NIL))";
  struct Row {
    std::string name;
    std::string structure;
    std::vector<MailAttachment> want;
  };
  const Row rows[] = {
      {"disposition filename wins over name",
       R"(("APPLICATION" "PDF" ("NAME" "b.pdf") NIL NIL "BASE64" 4096 NIL ("attachment" ("FILENAME" "a.pdf")) NIL NIL))",
       {{"a.pdf", "APPLICATION/PDF", 4096, {"b.pdf"}}}},
      {"image with only a name parameter",
       R"(("image" "png" ("name" "logo.png") NIL NIL "base64" 300 NIL NIL NIL NIL))", {{"logo.png", "image/png", 300}}},
      {"text part without disposition is not listed", text_part, {}},
      {"ATTACHMENT without a name", R"(("application" "zip" NIL NIL NIL "base64" 10 NIL ("ATTACHMENT" NIL) NIL NIL))",
       {{"unbenannt", "application/zip", 10}}},
      {"empty filename stays empty",
       R"(("application" "octet-stream" NIL NIL NIL "base64" 5 NIL ("attachment" ("filename" "")) NIL NIL))",
       {{"", "application/octet-stream", 5}}},
      {"text part with attachment disposition (lines field before md5)",
       R"(("text" "csv" ("charset" "us-ascii") NIL NIL "7bit" 20 2 NIL ("attachment" ("filename" "t.csv")) NIL NIL))",
       {{"t.csv", "text/csv", 20}}},
      {"forwarded message: under its own name as the parsed message lists it, then its inner attachments",
       "(" + text_part + R"(("MESSAGE" "RFC822" NIL NIL NIL "7BIT" 900 (NIL "s" NIL NIL NIL NIL NIL NIL NIL NIL) )" +
           "(" + text_part +
           R"(("application" "pdf" ("name" "in.pdf") NIL NIL "base64" 77 NIL NIL NIL NIL) "MIXED") 30 NIL ("attachment" ("filename" "fwd.eml")) NIL NIL) "MIXED"))",
       {{"fwd.eml", "MESSAGE/RFC822", 900}, {"in.pdf", "application/pdf", 77}}},
      {"literal parameter value, invalid UTF-8 mended",
       "(\"application\" \"pdf\" (\"name\" {6}\r\nr\xff.pdf) NIL NIL \"base64\" 1 NIL NIL NIL NIL)",
       {{"r\xef\xbf\xbd.pdf", "application/pdf", 1}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(attachments_of(row.structure), row.want);
  }
}

TEST(BodyStructure, OddValuesGiveNoTreeOrAnEmptyList) {
  EXPECT_FALSE(parse_bodystructure(atom("x")));
  EXPECT_FALSE(parse_bodystructure(list({str("text"), str("plain")})));
  EXPECT_EQ(attachments_of(R"(("a" "b" NIL NIL NIL NIL NIL NIL (NIL) NIL))"), std::vector<MailAttachment>{});
}

TEST(QuoteImapString, EscapesAndDropsControls) {
  const std::pair<std::string, std::string> rows[] = {
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"t\tl\r\nd\x7f" "c1\xc2\x85 end", "\"tldc1 end\""},
      {"\xc3\xa4 \xc2\xa0", "\"\xc3\xa4 \xc2\xa0\""},
  };
  for (const auto& [in, want] : rows) {
    SCOPED_TRACE(in);
    EXPECT_EQ(quote_imap_string(in), want);
  }
}

}  // namespace
}  // namespace bjw
