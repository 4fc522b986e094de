#include "llm/prompt/prompt.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "mail/mail_message.h"
#include "text/unicode.h"
#include "test_places.h"

namespace bjw {
namespace {

const AuthservTrust kPromptTestProvider{.domains = {"example.net"}};  // the fixtures' "mx.example.net"

namespace fs = std::filesystem;
using namespace std::string_literals;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

MailMessage fixture(const std::string& name) {
  std::optional<MailMessage> m = mail_message_from_raw("1", read_file(fs::path(bjw::places::test_data) / name));
  if (!m) ADD_FAILURE() << "fixture " << name << " does not parse";
  return m.value_or(MailMessage{});
}

ScanFinding prompt_finding(ThreatCategory c, float confidence, std::string reason) {
  return {c, confidence, std::move(reason), FindingStage::Heuristic};
}

// The user prompt's lines: section N is line N - 1.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}


// The golden prompts: the HTML message (11 links, "reply-to" in lower case,
// two Received-SPF headers, a link text and target past 80 characters, two
// findings, a confirmed example) and the plain message (no display name, no
// findings). A mismatch leaves the new text beside the test binary.
TEST(Stage2Prompt, GoldenUserPrompts) {
  struct Row { std::string eml; Lang lang; std::string golden; bool with_findings; };
  const Row rows[] = {
      {"links_html.eml", kGerman, "links_html.de.txt", true},
      {"links_html.eml", kEnglish, "links_html.en.txt", true},
      {"plain_text.eml", kGerman, "plain_text.de.txt", false},
      {"plain_text.eml", kEnglish, "plain_text.en.txt", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.golden);
    const MailMessage message = fixture(row.eml);
    std::vector<ScanFinding> findings;
    SenderTrustContext trust = build_sender_trust_context(message, kPromptTestProvider, false, {}, false);
    if (row.with_findings) {
      findings = {prompt_finding(ThreatCategory::BankPhishing, 0.855f, "Anzeigename nennt Sparkasse, Domain passt nicht"),
                  prompt_finding(ThreatCategory::LinkTextMismatch, 0.6f, "Linktext und Ziel weichen ab")};
      trust.confirmed_examples = "SPAM: example-secure.top";
    }
    const Stage2Prompt prompt = build_stage2_prompt(message, findings, trust, row.lang);
    const std::string want = read_file(fs::path(bjw::places::test_data) / row.golden);
    if (prompt.user != want) std::ofstream(row.golden + ".actual", std::ios::binary) << prompt.user;
    EXPECT_EQ(prompt.user, want);
    EXPECT_EQ(prompt.system, stage2_system_prompt(row.lang));
  }
}

// French, Spanish and Italian: the labels, the fallbacks and the shape.
TEST(Stage2Prompt, LabelsAndFallbacksInEveryLanguage) {
  struct Row {
    Lang lang;
    std::vector<std::string> labels;
    std::string no_name, no_headers, no_findings, no_html, no_links;
  };
  const Row rows[] = {
      {kFrench,
       {"Catégories : ", "Objet : ", "Adresse de l'expéditeur : ", "Nom affiché de l'expéditeur : ",
        "En-têtes pertinents : ", "Résultats heuristiques précédents : ",
        "Contexte de confiance (vérifié par le programme) : ", "Liens dans le texte (texte visible -> cible réelle) : ",
        "Texte du mail (tronqué) : "},
       "(aucun nom affiché)", "aucun en-tête pertinent présent", "aucun", "aucun (pas de corps HTML présent)",
       "aucun lien trouvé"},
      {kSpanish,
       {"Categorías: ", "Asunto: ", "Dirección del remitente: ", "Nombre mostrado del remitente: ",
        "Encabezados relevantes: ", "Hallazgos heurísticos previos: ",
        "Contexto de confianza (verificado por el programa): ",
        "Enlaces en el texto (texto visible -> destino real): ", "Texto del correo (truncado): "},
       "(sin nombre mostrado)", "no hay encabezados relevantes", "ninguno", "ninguno (no hay cuerpo HTML)",
       "no se encontraron enlaces"},
      {kItalian,
       {"Categorie: ", "Oggetto: ", "Indirizzo del mittente: ", "Nome visualizzato del mittente: ",
        "Intestazioni rilevanti: ", "Risultati euristici precedenti: ",
        "Contesto di fiducia (verificato dal programma): ", "Link nel testo (testo visibile -> destinazione reale): ",
        "Testo della mail (troncato): "},
       "(nessun nome visualizzato)", "nessuna intestazione rilevante presente", "nessuno",
       "nessuno (nessun corpo HTML presente)", "nessun link trovato"},
  };
  MailMessage bare;  // no display name, no headers, no findings, no HTML body
  bare.subject = "s";
  bare.from_address = "a@b.example";
  bare.body_text = "t";
  MailMessage no_links = bare;
  no_links.body_html = "<p>kein Link</p>";
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.lang));
    const SenderTrustContext trust = build_sender_trust_context(bare, kPromptTestProvider, false, {}, false);
    const std::vector<std::string> lines = lines_of(build_stage2_prompt(bare, {}, trust, row.lang).user);
    ASSERT_EQ(lines.size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_TRUE(lines[i].starts_with(row.labels[i])) << lines[i];
    EXPECT_EQ(lines[1], row.labels[1] + "s");
    EXPECT_EQ(lines[2], row.labels[2] + "a@b.example");
    EXPECT_EQ(lines[3], row.labels[3] + row.no_name);
    EXPECT_EQ(lines[4], row.labels[4] + row.no_headers);
    EXPECT_EQ(lines[5], row.labels[5] + row.no_findings);
    EXPECT_EQ(lines[6], row.labels[6] + render_sender_context(trust, row.lang));
    EXPECT_EQ(lines[7], row.labels[7] + row.no_html);
    EXPECT_EQ(lines[8], row.labels[8] + "t");
    const std::vector<std::string> with_html = lines_of(build_stage2_prompt(no_links, {}, trust, row.lang).user);
    EXPECT_EQ(with_html.at(7), row.labels[7] + row.no_links);
  }
}

TEST(Stage2Prompt, UnknownLanguageIsGerman) {
  MailMessage m;
  m.body_text = "x";
  const SenderTrustContext trust = build_sender_trust_context(m, kPromptTestProvider, false, {}, false);
  for (Lang lang : {Lang{5}, Lang{7}, Lang{255}}) {
    const Stage2Prompt p = build_stage2_prompt(m, {}, trust, lang);
    EXPECT_EQ(p.user, build_stage2_prompt(m, {}, trust, kGerman).user);
    EXPECT_EQ(p.system, stage2_system_prompt(kGerman));
    EXPECT_EQ(p.system.data(), stage2_system_prompt(kGerman).data());  // the constant, not a copy
  }
}

TEST(Stage2Prompt, TruncateChars) {
  const std::string a200(200, 'a');
  const std::string umlauts2001 = [] {
    std::string s;
    for (int i = 0; i < 2001; ++i) s += "ä";
    return s;
  }();
  struct Row { std::string name; std::string text; std::size_t max; std::string want; };
  const Row rows[] = {
      {"200 of 200 kept", a200, 200, a200},
      {"201 cut to 200 and the ellipsis", a200 + "b", 200, a200 + "…"},
      {"2,001 cut after 2,000", std::string(2001, 'x'), 2000, std::string(2000, 'x') + "…"},
      {"multi-byte: 2,000 characters, not bytes", umlauts2001, 2000, umlauts2001.substr(0, 4000) + "…"},
      {"fewer characters than bytes: kept", "äöü", 3, "äöü"},
      {"never inside a character", "a€b", 2, "a€…"},
      {"a four-byte character counts once", "😀😀x", 2, "😀😀…"},
      {"four-byte characters past the first 2,000", [] {
         std::string s;
         for (int i = 0; i < 3000; ++i) s += "😀";
         return s;
       }(), 2000, [] {
         std::string s;
         for (int i = 0; i < 2000; ++i) s += "😀";
         return s + "…";
       }()},
      {"zero", "abc", 0, "…"},
      {"empty", "", 0, ""},
      {"an invalid byte counts as one character", "a\xFF" "bc", 2, "a\xFF…"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(truncate_chars(row.text, row.max), row.want);
  }
}

TEST(Stage2Prompt, RelevantHeaders) {
  const std::string v200(200, 'v');
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Received", "from x"},
      {"reply-to", "a@reply.example"},
      {"RECEIVED-SPF", "fail first"},
      {"Received-SPF", "pass second"},
      {"X-Spam-Flagx", "not this one"},
      {"X-Spam-Status", v200},
      {"X-Mailer", v200 + "w"},
      {"Sender", "s@x.example"},
  };
  EXPECT_EQ(relevant_header_line(headers, "Reply-To"), "Reply-To: a@reply.example");
  EXPECT_EQ(relevant_header_line(headers, "Received-SPF"), "Received-SPF: fail first");
  EXPECT_EQ(relevant_header_line(headers, "X-Spam-Flag"), std::nullopt);
  EXPECT_EQ(collect_relevant_headers(headers),
            (std::vector<std::string>{"Received-SPF: fail first", "X-Spam-Status: " + v200, "Reply-To: a@reply.example",
                                      "X-Mailer: " + v200 + "…", "Sender: s@x.example"}));
  // Only A-Z fold: a name that differs in a non-ASCII way never matches.
  EXPECT_EQ(relevant_header_line({{"S\u0131nder", "x"}}, "Sender"), std::nullopt);
  EXPECT_TRUE(collect_relevant_headers({}).empty());
}

TEST(Stage2Prompt, PriorFindingsAndLinks) {
  EXPECT_EQ(format_prior_findings({prompt_finding(ThreatCategory::Phishing, 0.855f, "a"),
                                   prompt_finding(ThreatCategory::FakeInvoice, 0.85f, "b; c"),
                                   prompt_finding(ThreatCategory::Blocklisted, 1.0f, ""), prompt_finding(ThreatCategory::CryptoScam, 0.0f, "z")}),
            (std::vector<std::string>{"Phishing (86%): a", "FakeInvoice (85%): b; c", "Blocklisted (100%): ",
                                      "CryptoScam (0%): z"}));
  std::vector<HtmlLink> links;
  for (int i = 1; i <= 10; ++i) links.push_back({"t" + std::to_string(i), "https://h/" + std::to_string(i)});
  links[0] = {std::string(81, 'T'), "https://x/" + std::string(80, 'p')};
  const std::vector<std::string> lines = collect_link_lines(links);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "\"" + std::string(80, 'T') + "…\" -> https://x/" + std::string(70, 'p') + "…");
  EXPECT_EQ(lines[1], "\"t2\" -> https://h/2");
  EXPECT_EQ(lines[7], "\"t8\" -> https://h/8");
  // The model reads a link as the browser opens it.
  EXPECT_EQ(collect_link_lines({{"Bank", "https://evil.example\\@www.bank.com/login"},
                                {"Bank", "https://\xD3\x80.com/"},
                                {"Bank", "https://user@WWW.Bank.com/"},
                                {"Mail", "mailto:a@b.example?subject=x"}}),
            (std::vector<std::string>{"\"Bank\" -> https://evil.example\\@www.bank.com/login [opens evil.example]",
                                      "\"Bank\" -> https://\xD3\x80.com/ [unreadable target]",
                                      "\"Bank\" -> https://user@WWW.Bank.com/ [opens www.bank.com]",
                                      "\"Mail\" -> mailto:a@b.example?subject=x"}));
}

TEST(Stage2Prompt, PlainTextBodyHasNoLinksSection) {
  MailMessage m;
  m.body_text = "Besuchen Sie https://example.org oder schreiben Sie an a@example.org";
  const SenderTrustContext trust = build_sender_trust_context(m, kPromptTestProvider, false, {}, false);
  EXPECT_EQ(lines_of(build_stage2_prompt(m, {}, trust, kEnglish).user).at(7),
            "Links in text (visible text -> actual target): none (no HTML body present)");
}

// Hostile headers must not keep a message from stage 2: the subject and the
// display name are cut to 500 characters, the address to 320, the text to
// 2,000, and no control character but TAB, LF and CR reaches the prompt.
TEST(Stage2Prompt, HostileValuesAreBoundedAndCleaned) {
  MailMessage m;
  m.subject = std::string(100000, 'S');
  m.from_name = std::string(100000, 'N');
  m.from_address = std::string(100000, 'a') + "@x.example";
  m.headers = {{"X-Mailer", std::string(1 << 20, 'M')}, {"Sender", "s\x01\x7F@x\0y"s}};
  m.body_text = std::string(1 << 22, 'B');
  m.body_html = std::string(1 << 20, '<');
  const SenderTrustContext trust = build_sender_trust_context(m, kPromptTestProvider, false, {}, false);
  const std::vector<std::string> lines = lines_of(build_stage2_prompt(m, {}, trust, kGerman).user);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[1], "Betreff: " + std::string(500, 'S') + "…");
  EXPECT_EQ(lines[2], "Absenderadresse: " + std::string(320, 'a') + "…");
  EXPECT_EQ(lines[3], "Absender-Anzeigename: " + std::string(500, 'N') + "…");
  EXPECT_EQ(lines[4], "Relevante Kopfzeilen: X-Mailer: " + std::string(200, 'M') + "…; Sender: s@xy");
  EXPECT_EQ(lines[8], "Mailtext (gekuerzt): " + std::string(2000, 'B') + "…");
  EXPECT_LT(build_stage2_prompt(m, {}, trust, kGerman).user.size(), 8000u);

  // The trust context quotes the Reply-To domain: each of its lines is cut,
  // and the examples line after it stays.
  MailMessage r;
  r.headers = {{"Reply-To", "a@" + std::string(100000, 'd') + ".example"}};
  SenderTrustContext rt = build_sender_trust_context(r, kPromptTestProvider, false, {}, false);
  rt.confirmed_examples = "SAUBER: shop.example";
  const std::vector<std::string> rl = lines_of(build_stage2_prompt(r, {}, rt, kGerman).user);
  ASSERT_EQ(rl.size(), 10u);
  EXPECT_EQ(code_points(rl[6]).size(), std::string_view("Vertrauenskontext (vom Programm geprüft): ").size() - 1 + 2001);
  EXPECT_TRUE(rl[6].ends_with("ddd…"));
  EXPECT_EQ(rl[7], "Vom Nutzer bestätigte Beispiele: SAUBER: shop.example");

  MailMessage c;
  c.subject = "a\0b\tc\x1B[31m\x7F"s + "d\u00e4";
  c.from_name = "N\x08";
  c.body_text = "line1\r\nline2\x0C"s + '\0' + "end\xC3";  // a form feed, a NUL and a cut-off character
  c.body_html = "<a href=\"https://x.example/\x01\">t\x02</a>";
  const SenderTrustContext ct = build_sender_trust_context(c, kPromptTestProvider, false, {}, false);
  const std::string user = build_stage2_prompt(c, {prompt_finding(ThreatCategory::Phishing, 0.5f, "r\x03")}, ct, kEnglish).user;
  const std::vector<std::string> cl = lines_of(user);
  EXPECT_EQ(cl.at(1), "Subject: ab\tc[31md\u00e4");
  EXPECT_EQ(cl.at(3), "Sender display name: N");
  EXPECT_EQ(cl.at(5), "Previous heuristic findings: Phishing (50%): r");
  EXPECT_EQ(cl.at(7), "Links in text (visible text -> actual target): \"t\" -> https://x.example/");
  EXPECT_TRUE(user.ends_with("Mail text (truncated): line1\r\nline2end\uFFFD")) << user;
  EXPECT_TRUE(is_valid_utf8(user));
  for (unsigned char ch : user) EXPECT_TRUE(ch >= 0x20 || ch == '\t' || ch == '\n' || ch == '\r') << int(ch);
}

}  // namespace
}  // namespace bjw
