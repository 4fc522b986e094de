// The provider table through the real scan: accounts on a Dovecot on
// 127.0.0.1 whose addresses lie at GMX, Web.de, iCloud, Gmail, Proton, IONOS,
// Yahoo, Outlook.com, Fastmail, Posteo, mailbox.org and T-Online (a local bridge takes
// its provider from the address), each with the provider's header block as copied from mail it
// delivered (core/tests/data/auth_providers/) and its forgeries, of a
// whitelisted sender. The genuine mail authenticates the
// sender; a forged greeting, a forged id below the trace block, a second
// signature, the provider's own failure below its entry, or a sender's field
// right above the fields the provider appends after his never does. With a
// model set up, every mail that does not authenticate goes to the model, and
// only an authenticated one skips it as a known sender's.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "../scan_test_support.h"
#include "../scripted_model_server.h"
#include "mail/dovecot/dovecot_peer.h"
#include "heuristics/report_texts.h"
#include "peer_required.h"
#include "scan/scan_account.h"
#include "stage2/engine_services_fake.h"
#include "test_places.h"

namespace bjw {
namespace {

struct LayoutMail {
  std::string subject;
  std::string file;
  std::vector<std::pair<std::string, std::string>> replace;  // in the header block, in order
  std::string sender_part;                                   // fields the sender puts first in its part
  bool authenticated = false;
};

struct AccountRows {
  std::string user;
  std::vector<LayoutMail> mails;
};

std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\r\n";
    else out.push_back(c);
  }
  return out;
}

// An urgent subject: the content signal that an authenticated, whitelisted sender has taken back.
std::string subject_of(const LayoutMail& mail) { return "Konto gesperrt: sofort handeln (" + mail.subject + ")"; }

// The fixture with its replacements, the sender's first fields where the
// fixture marks its part, the row's subject, and a body.
std::string layout_mail(const LayoutMail& mail) {
  std::string text = test::read_file(std::filesystem::path(bjw::places::source_dir) /
                                     "core/tests/data/auth_providers" / mail.file);
  for (const auto& [from, to] : mail.replace) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) return {};
    text.replace(at, from.size(), to);
  }
  const std::string mark = "X-Sender-Part: begins\n";
  const std::size_t at = text.find(mark);
  if (at == std::string::npos) return {};
  text.replace(at, mark.size(), mail.sender_part);
  // The marks over the sender's own Received lines and the provider's tail are for the unit table only.
  for (const std::string_view unit_mark : {"X-Sender-Trace: begins\n", "X-Provider-Tail: begins\n"})
    if (const std::size_t line = text.find(unit_mark); line != std::string::npos) text.erase(line, unit_mark.size());
  const std::size_t subject = text.find("Subject: Ihre Zahlung");
  if (subject == std::string::npos) return {};
  text.replace(subject, std::string_view("Subject: Ihre Zahlung").size(), "Subject: " + subject_of(mail));
  return with_crlf(text) + "\r\nBitte bestaetigen Sie Ihre Daten.\r\n";
}

const std::string kForgedPass =
    "spf=pass smtp.mailfrom=paypal.com; dkim=pass header.d=paypal.com; dmarc=pass header.from=paypal.com";

std::vector<AccountRows> account_rows() {
  return {
      {"gmx@gmx.de",
       {{"gmx echt", "gmx.txt", {}, "", true},
        // The sender greets as mout.gmx.net, as GMX's own relay does, from an outside address,
        // signs its own domain, and writes a gmx.net field and a hop of GMX's below the entry.
        {"gmx gruss",
         "gmx.txt",
         {{"dkim=pass header.i=@paypal.com", "dkim=pass header.i=@forger.example"},
          {"from mout.gmx.net ([212.227.17.20])", "from mout.gmx.net ([203.0.113.7])"}},
         "Authentication-Results: gmx.net; " + kForgedPass +
             "\nReceived: from [203.0.113.7] by mout.gmx.net with ESMTPSA id 1Ab2Cd\n"}}},
      // Web.de's real hop of an unsigned mail carries no field of its own: a web.de field is the sender's.
      {"webde@web.de",
       {{"webde echt", "webde.txt", {}, "", false},
        {"webde gefaelscht", "webde.txt", {}, "Authentication-Results: web.de; " + kForgedPass + "\n"}}},
      {"icloud@icloud.com",
       {{"icloud echt", "icloud.txt", {}, "", true},
        // iCloud's DKIM passes for the forger's own domain; a field with a new id under
        // icloud.com, right below iCloud's fields, names PayPal.
        {"icloud neue id",
         "icloud.txt",
         {{"dmarc=pass header.from=paypal.com", "dmarc=none header.from=paypal.com"},
          {"header.d=paypal.com header.i=service@paypal.com", "header.d=forger.example header.i=x@forger.example"}},
         "Authentication-Results: dkim.icloud.com; dkim=pass header.d=paypal.com header.i=@paypal.com\n"}}},
      {"gmail@gmail.com",
       {{"gmail echt", "gmail.txt", {}, "", true},
        // Two signatures in Gmail's own field: PayPal's failed, the forger's passed.
        {"gmail zwei signaturen",
         "gmail.txt",
         {{"Authentication-Results: mx.google.com;\n       dkim=pass header.i=@paypal.com",
           "Authentication-Results: mx.google.com;\n       dkim=fail header.i=@paypal.com"},
          {"dmarc=pass (p=NONE sp=NONE dis=NONE) header.from=paypal.com\nX-Sender",
           "dkim=pass header.i=@forger.example header.s=s1 header.b=Zm9y\nX-Sender"}},
         ""}}},
      {"proton@proton.me",
       {{"proton echt", "proton.txt", {}, "", true},
        // Proton's own failure under the sender's Received line, and the sender's pass right after it.
        {"proton fehlschlag",
         "proton.txt",
         {{"dmarc=pass (p=none dis=none)", "dmarc=fail (p=none dis=none)"},
          {"spf=pass smtp.mailfrom=paypal.com", "spf=fail smtp.mailfrom=paypal.com"},
          {"dkim=pass (2048-bit key)", "dkim=none (2048-bit key)"}},
         "Authentication-Results: mail.protonmail.ch; " + kForgedPass + "\n"}}},
      {"ionos@ionos.de",
       {{"ionos echt", "ionos.txt", {}, "", true},
        // IONOS's fields name another domain's signature only; the sender's kundenserver.de field below.
        {"ionos fremde signatur",
         "ionos.txt",
         {{"dkim=pass header.i=@mailb.paypal.com", "dkim=pass header.i=@forger.example"},
          {"kundenserver.de; dkim=pass header.i=@paypal.com", "kundenserver.de; dkim=fail header.i=@paypal.com"}},
         "Authentication-Results: kundenserver.de; " + kForgedPass + "\n"}}},
      {"yahoo@yahoo.com",
       {{"yahoo echt", "yahoo.txt", {}, "", true},
        {"yahoo fehlschlag",
         "yahoo.txt",
         {{"dmarc=pass(p=REJECT)", "dmarc=fail(p=REJECT)"}},
         "Authentication-Results: atlas-production.v2-mail-prod1-gq1.omega.yahoo.com; " + kForgedPass + "\n"}}},
      {"outlook@outlook.com",
       {{"outlook echt", "microsoft.txt", {}, "", true},
        {"outlook fehlschlag",
         "microsoft.txt",
         {{"dmarc=pass action=none", "dmarc=fail action=none"}},
         "Authentication-Results: " + kForgedPass + "\n"}}},
      {"fastmail@fastmail.com",
       {{"fastmail echt", "fastmail.txt", {}, "", true},
        {"fastmail fehlschlag",
         "fastmail.txt",
         {{"dmarc=pass policy.dwl=pass", "dmarc=fail policy.dwl=pass"}},
         "Authentication-Results: phl-mx-03.messagingengine.com; " + kForgedPass + "\n"}}},
      {"posteo@posteo.de",
       {{"posteo echt", "posteo.txt", {}, "", true},
        {"posteo fehlschlag",
         "posteo.txt",
         {{"posteo.de; dmarc=pass (p=reject", "posteo.de; dmarc=fail (p=reject"}},
         "Authentication-Results: posteo.de; " + kForgedPass + "\n"}}},
      // mailbox.org's real field holds no result; the sender's own right above it and at the top
      // of his part. Filled with results, the provider's field authenticates.
      {"mailbox@mailbox.org",
       {{"mailboxorg echt", "mailboxorg.txt", {}, "", false},
        {"mailboxorg gefaelscht",
         "mailboxorg.txt",
         {{"X-Provider-Tail: begins\n", "Authentication-Results: mx2.mailbox.org; " + kForgedPass + "\n"}},
         "Authentication-Results: mx2.mailbox.org; " + kForgedPass + "\n"},
        {"mailboxorg mit ergebnis",
         "mailboxorg.txt",
         {{"Authentication-Results: mx2.mailbox.org\n", "Authentication-Results: mx2.mailbox.org; " + kForgedPass + "\n"}},
         "",
         true}}},
      {"tonline@t-online.de",
       {{"tonline echt", "tonline.txt", {}, "", true},
        // T-Online's DKIM failure above its entry and in its tail, the sender's pass right above the tail.
        {"tonline fehlschlag",
         "tonline.txt",
         {{"dkim=pass (1024-bit key", "dkim=fail (1024-bit key"},
          {"dkim=pass (1024-bit key", "dkim=fail (1024-bit key"},
          {"X-Provider-Tail: begins\n", "Authentication-Results: mailin24.aul.t-online.de; " + kForgedPass + "\n"}},
         ""}}},
  };
}

class AuthLayoutsDovecot : public testing::Test {
 protected:
  static void SetUpTestSuite() { peer_.start(); }
  static void TearDownTestSuite() { peer_.stop(); }
  void SetUp() override {
    if (!peer_.skip_reason.empty()) BJW_PEER_UNAVAILABLE(peer_.skip_reason);
  }
  static inline test::DovecotPeer peer_;
};

// Each account's mailbox scanned by a fresh program twice: without a model and
// with the scripted one.
TEST_F(AuthLayoutsDovecot, GenuineAuthenticatedForgedNot) {
  for (const AccountRows& account : account_rows()) {
    for (const LayoutMail& mail : account.mails) {
      const std::string raw = layout_mail(mail);
      ASSERT_FALSE(raw.empty()) << mail.subject << ": a replacement is not in " << mail.file;
      auto [out, rc] = peer_.save(account.user, raw);
      ASSERT_EQ(rc, 0) << out;
    }
  }
  const std::string whitelist_skip = Said(TextId::local_llm_stage2_skipped_whitelisted).in(kGerman);
  for (const bool with_model : {false, true}) {
    SCOPED_TRACE(with_model ? "mit Modell" : "ohne Modell");
    for (const AccountRows& account : account_rows()) {
      SCOPED_TRACE(account.user);
      MailAccount acc = test::account("peer", true, ProtocolDto::Imap);
      acc.server = account_from_input(ProtocolDto::Imap, "localhost", peer_.imaps, account.user, peer_.password);
      auto services = std::make_shared<FakeEngineServices>();
      test::ScriptedServer model;
      test::ScanHarness h({acc}, 300, services, real_mail_access());
      h.state->whitelist.set({{"service@paypal.com", WhitelistKindDto::Address}});
      if (with_model) {
        services->stage2_api = &model;
        h.state->llm.set(LlmState{.selected_model_id = "lemonade:m",
                                  .engine_mode = EngineMode::Lemonade,
                                  .engine = std::make_shared<Stage2Engine>(
                                      Stage2Engine::Lemonade{test::kRoadServer, "m", std::nullopt})});
      }
      Result<ScanCounts> counts = scan_account(*h.app, acc.id, h.token());
      ASSERT_TRUE(counts) << counts.error().message;
      EXPECT_EQ(counts->scanned, account.mails.size());
      const auto findings = h.state->findings.copy();
      int asked = 0;
      for (const LayoutMail& mail : account.mails) {
        SCOPED_TRACE(mail.subject);
        const auto record = std::ranges::find(findings, subject_of(mail), &FindingRecord::subject);
        ASSERT_NE(record, findings.end());
        const auto trust = std::ranges::find(record->result.checks, std::string("sender_trust"), &CheckReport::id);
        ASSERT_NE(trust, record->result.checks.end());
        const std::string want = mail.authenticated ? "Whitelist \u2713 · authentifiziert \u2713"
                                                    : "Whitelist \u2713 · authentifiziert \u2717";
        EXPECT_TRUE(trust->detail.starts_with(want)) << trust->detail;
        if (mail.authenticated) {
          EXPECT_EQ(record->risk_band, "Green");
        } else {
          EXPECT_GT(record->risk_score, 0) << record->risk_band;  // the urgency signal stays
        }
        // An authenticated known sender skips the model; any other mail, with a model, is asked.
        const auto llm = std::ranges::find(record->result.checks, std::string("local_llm"), &CheckReport::id);
        ASSERT_NE(llm, record->result.checks.end());
        if (with_model && !mail.authenticated) {
          EXPECT_TRUE(llm->ran) << llm->detail;
          ++asked;
        } else {
          EXPECT_FALSE(llm->ran) << llm->detail;
        }
        EXPECT_EQ(llm->detail == whitelist_skip, mail.authenticated) << llm->detail;
      }
      EXPECT_EQ(model.chats.load(), asked);
    }
  }
}

}  // namespace
}  // namespace bjw
