#include "heuristics/reply_to_mismatch.h"
#include "heuristics/check_ids.h"

#include <gtest/gtest.h>

namespace bjw {
namespace {

TEST(CheckReplyToMismatch, Cases) {
  struct Row {
    std::string name;
    HeaderList headers;
    std::string_view sender;
    Lang lang;
    bool finding;
    std::string detail;
  };
  const Row rows[] = {
      {"unrelated domain, german", {{"Reply-To", "Kasse <Pay@Evil.Example>"}}, "info@bank.de", kGerman, true,
       "Antworten gehen an \"Pay@Evil.Example\" (Domain \"evil.example\"), obwohl die Mail von \"bank.de\" stammt - "
       "Antworten landen also NICHT beim sichtbaren Absender"},
      {"unrelated domain, english", {{"reply-to", "pay@evil.example"}}, "info@bank.de", kEnglish, true,
       "Replies go to \"pay@evil.example\" (domain \"evil.example\"), although the mail comes from \"bank.de\" - "
       "replies do NOT reach the visible sender"},
      {"unrelated domain, french", {{"Reply-To", "<a@b.fr>"}}, "x@c.fr", kFrench, true,
       "Les réponses vont à « a@b.fr » (domaine « b.fr »), bien que le mail provienne de « c.fr » - les réponses "
       "n'atteignent PAS l'expéditeur visible"},
      {"unrelated domain, italian", {{"Reply-To", "<a@b.it>"}}, "x@c.it", kItalian, true,
       "Le risposte vanno a 'a@b.it' (dominio 'b.it'), sebbene la mail provenga da 'c.it' - le risposte NON "
       "raggiungono il mittente visibile"},
      {"sender sub-domain of reply domain", {{"Reply-To", "a@bank.de"}}, "x@news.bank.de", kGerman, false,
       "Reply-To-Domain passt zur Absenderdomain"},
      {"only letters in common", {{"Reply-To", "a@bank.de"}}, "x@mybank.de", kEnglish, true,
       "Replies go to \"a@bank.de\" (domain \"bank.de\"), although the mail comes from \"mybank.de\" - replies do NOT "
       "reach the visible sender"},
      {"empty angle brackets", {{"Reply-To", "<>"}}, "x@bank.de", kEnglish, false,
       "Reply-To domain matches the sender domain"},
      {"display name and bare address", {{"Reply-To", "Kundendienst hilfe@Service.example"}}, "x@bank.de", kGerman, true,
       "Antworten gehen an \"Kundendienst hilfe@Service.example\" (Domain \"service.example\"), obwohl die Mail von "
       "\"bank.de\" stammt - Antworten landen also NICHT beim sichtbaren Absender"},
      {"display name alone", {{"Reply-To", "Kundendienst"}}, "x@bank.de", kGerman, false,
       "Reply-To-Header enthält keine auswertbare Adresse"},
      {"empty sender", {{"Reply-To", "a@evil.example"}}, "", kGerman, false, "Reply-To-Domain passt zur Absenderdomain"},
      {"no header", {{"From", "a@b.de"}}, "x@bank.de", kSpanish, false, "no hay encabezado Reply-To"},
      {"first header counts", {{"Reply-To", "a@bank.de"}, {"Reply-To", "a@evil.example"}}, "x@bank.de", kGerman, false,
       "Reply-To-Domain passt zur Absenderdomain"},
      {"name with a blank is not found", {{"Reply-To ", "a@evil.example"}}, "x@bank.de", kEnglish, false,
       "no Reply-To header present"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CheckReport r = check_reply_to_mismatch(row.headers, row.sender, row.lang);
    EXPECT_EQ(r.id, "reply_to_mismatch");
    EXPECT_EQ(r.label, check_label(check_id::kReplyToMismatch, row.lang));
    EXPECT_TRUE(r.ran);
    EXPECT_EQ(r.detail, row.detail);
    ASSERT_EQ(r.findings.size(), row.finding ? 1u : 0u);
    if (row.finding) {
      EXPECT_EQ(r.findings[0].reason, row.detail);
      EXPECT_EQ(r.findings[0].confidence, 0.4f);
      EXPECT_EQ(r.findings[0].category, ThreatCategory::ThreadHijacking);
    }
  }
  EXPECT_EQ(check_label(check_id::kReplyToMismatch, kGerman), "Reply-To vs. Absenderdomain");
  EXPECT_EQ(check_label(check_id::kReplyToMismatch, kEnglish), "Reply-To vs. sender domain");
}

// List mail: a Reply-To to the list's own address is no hijack; a Reply-To
// elsewhere still counts, whatever list headers the sender wrote.
TEST(CheckReplyToMismatch, ListMail) {
  const HeaderList mailman = {{"List-Id", "Users of Foo <users.lists.foo.example>"},
                              {"List-Post", "<mailto:users@lists.foo.example>"},
                              {"List-Unsubscribe", "<https://lists.foo.example/options/users>,\r\n <mailto:users-request@lists.foo.example?subject=unsubscribe>"}};
  auto with = [](HeaderList headers, std::string reply_to) {
    headers.emplace_back("Reply-To", std::move(reply_to));
    return headers;
  };
  struct Row {
    std::string name;
    HeaderList headers;
    bool finding;
  };
  const Row rows[] = {
      {"reply to the List-Post address", with(mailman, "Users <users@lists.foo.example>"), false},
      {"reply to another address at the List-Id's domain", with(mailman, "owner@foo.example"), false},
      {"only List-Unsubscribe, reply to its mail domain",
       {{"List-Unsubscribe", "<mailto:zzz-unsubscribe@groups.example>"}, {"Reply-To", "zzz@groups.example"}}, false},
      {"only List-Post, reply to it", {{"List-Post", "<mailto:Talk@Lists.Bar.Example>"}, {"Reply-To", "talk@lists.bar.example"}}, false},
      {"List-Id present, reply elsewhere", with(mailman, "pay@evil.example"), true},
      {"reply to a host named only by an http list header",
       {{"List-Id", "<users.lists.foo.example>"}, {"List-Archive", "<https://archive.example/users>"},
        {"Reply-To", "a@archive.example"}}, true},
      {"a domain that merely ends like the list's", with(mailman, "a@evilfoo.example"), true},
      {"phisher's list at a free-mail provider",
       {{"List-Id", "<kasse.gmail.com>"}, {"List-Post", "<mailto:kasse.bank@gmail.com>"}, {"Reply-To", "kasse.bank@gmail.com"}}, true},
      {"List-Id of a public suffix", {{"List-Id", "<co.uk>"}, {"Reply-To", "a@evil.co.uk"}}, true},
      {"no list headers", {{"Reply-To", "users@lists.foo.example"}}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CheckReport r = check_reply_to_mismatch(row.headers, "poster@bank.de", kGerman);
    EXPECT_EQ(r.findings.size(), row.finding ? 1u : 0u) << r.detail;
  }
  const CheckReport to_list = check_reply_to_mismatch(with(mailman, "users@lists.foo.example"), "poster@bank.de", kEnglish);
  EXPECT_EQ(to_list.detail,
            "Replies go to \"users@lists.foo.example\", the mailing list's own address (List-Id, List-Post or List-Unsubscribe)");
}

}  // namespace
}  // namespace bjw
