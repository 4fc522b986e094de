// Whose Authentication-Results count: the account's own provider, known by
// its authserv-id. Real layouts of several providers and of a Postfix set-up
// with OpenDKIM and OpenDMARC, and forged fields, each with what it gives.
#include <gtest/gtest.h>

#include "heuristics/auth_headers.h"
#include "heuristics/sender_trust.h"

namespace bjw {
namespace {

TEST(AuthservTrust, FromTheAccountsServerHost) {
  struct Row {
    std::string_view host;
    std::vector<std::string> domains;
    bool topmost_without_id = false;
  };
  const Row rows[] = {
      {"mail.example.org", {"example.org"}},
      {"IMAP.Example.ORG.", {"example.org"}},
      {"imap.example.co.uk", {"example.co.uk"}},  // a public suffix is never an id of its own
      {"imap.gmail.com", {"gmail.com", "google.com"}},
      {"outlook.office365.com", {"office365.com", "outlook.com", "microsoft.com"}, true},
      {"imap-mail.outlook.com", {"outlook.com", "microsoft.com"}, true},
      {"imap.gmx.net", {"gmx.net", "gmx.de", "gmx.com", "web.de"}},
      {"imap.web.de", {"gmx.net", "gmx.de", "gmx.com", "web.de"}},
      {"secureimap.t-online.de", {"t-online.de"}},
      {"imap.mail.yahoo.com", {"yahoo.com", "aol.com"}},
      {"imap.mail.me.com", {"me.com", "icloud.com"}},
      {"localhost", {"localhost"}},
      {"127.0.0.1", {"127.0.0.1"}},
      {"[::1]", {"::1"}},
      {"192.0.2.10", {"192.0.2.10"}},
      {"", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    const AuthservTrust trust = authserv_trust_for_host(row.host);
    EXPECT_EQ(trust.domains, row.domains);
    EXPECT_EQ(trust.topmost_without_id, row.topmost_without_id);
  }
}

TEST(AuthservId, FirstWordOfTheField) {
  const std::pair<std::string_view, std::optional<std::string>> rows[] = {
      {"mx.google.com;\r\n       dkim=pass", "mx.google.com"},
      {"  (relay) MX.Example.ORG 1; spf=pass", "mx.example.org"},
      {"\"mail.example.org\"; none", "mail.example.org"},
      {"mail.example.org;", "mail.example.org"},
      {"spf=pass (sender IP is 192.0.2.1) smtp.mailfrom=x.org", std::nullopt},
      {"", std::nullopt},
      {"  ;  ", std::nullopt},
  };
  for (const auto& [value, want] : rows) {
    SCOPED_TRACE(value);
    EXPECT_EQ(authserv_id(value), want);
  }
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// What the provider's MX put on top of a PayPal mail it received, as each writes it.
const std::string kGmailTop =
    "mx.google.com;\r\n       dkim=pass header.i=@paypal.com header.s=pp-dkim1 header.b=Abc123;\r\n"
    "       spf=pass (google.com: domain of service@paypal.com designates 173.0.84.226 as permitted sender) "
    "smtp.mailfrom=service@paypal.com;\r\n       dmarc=pass (p=REJECT sp=REJECT dis=NONE) header.from=paypal.com";
const std::string kMicrosoftTop =
    "spf=pass (sender IP is 173.0.84.226) smtp.mailfrom=paypal.com; dkim=pass (signature was verified) "
    "header.d=paypal.com;dmarc=pass action=none header.from=paypal.com;compauth=pass reason=100";
const std::string kForgedPass = "mx.paypal.com; spf=pass smtp.mailfrom=paypal.com; dkim=pass header.d=paypal.com; "
                                "dmarc=pass header.from=paypal.com";
const std::pair<std::string, std::string> kSenderHop{
    "Received", "from [203.0.113.7] (unknown [203.0.113.7]) by mta.bulk-sender.test with ESMTPSA id 77"};

TEST(AuthProviders, OnlyTheOwnProvidersFieldsAuthenticate) {
  struct Row {
    std::string name;
    std::string host;  // the account's IMAP or POP3 server
    Headers headers;
    bool authenticated;
    std::string summary;     // sender trust's, and the detail of auth_headers when it ran
    std::size_t findings;    // of auth_headers
  };
  const std::string na = "Authentication-Results: n/a";
  const Row rows[] = {
      // Real layouts.
      {"gmail",
       "imap.gmail.com",
       {{"Delivered-To", "kunde@gmail.com"},
        {"Received", "by 2002:a05:7300:5b8c:b0:f1:2a3c with SMTP id k12csp1234dyc; Mon, 15 Jan 2024 06:00:01 -0800"},
        {"ARC-Authentication-Results", "i=1; mx.google.com; dkim=pass header.i=@paypal.com"},
        {"Return-Path", "<service@paypal.com>"},
        {"Received", "from mx0.slc.paypal.com (mx0.slc.paypal.com. [173.0.84.226]) by mx.google.com with ESMTPS id "
                     "a1si123; Mon, 15 Jan 2024 06:00:00 -0800"},
        {"Received-SPF", "pass (google.com: domain of service@paypal.com designates 173.0.84.226 as permitted sender)"},
        {"Authentication-Results", kGmailTop},
        {"DKIM-Signature", "v=1; a=rsa-sha256; d=paypal.com; s=pp-dkim1; bh=x; b=y"}},
       true, "SPF=pass, DKIM=pass, DMARC=pass", 0},
      {"microsoft 365, fields without an id",
       "outlook.office365.com",
       {{"Received", "from AM6PR01MB1234.eurprd01.prod.exchangelabs.com by AM6PR01MB5678.eurprd01.prod.exchangelabs.com"},
        {"Authentication-Results", kMicrosoftTop},
        {"Received-SPF", "Pass (protection.outlook.com: domain of paypal.com designates 173.0.84.226 as permitted sender)"},
        {"Received", "from mx0.slc.paypal.com (173.0.84.226) by AM6PR01MB5678.mail.protection.outlook.com"}},
       true, "SPF=pass, DKIM=pass, DMARC=pass", 0},
      {"icloud, one field per mechanism",
       "imap.mail.me.com",
       {{"Received", "from mx0.slc.paypal.com by p00-icloudmta-asmtp-us-west-1a-60-percent-7 (Oracle Communications)"},
        {"Authentication-Results", "bimi.icloud.com; bimi=skipped reason=\"insufficient dmarc\""},
        {"Authentication-Results", "dmarc.icloud.com; dmarc=pass header.from=paypal.com"},
        {"Authentication-Results", "dkim-verifier.icloud.com; dkim=pass (2048-bit key) header.d=paypal.com "
                                   "header.i=@paypal.com header.b=Abc123"},
        {"Authentication-Results", "spf.icloud.com; spf=pass (spf.icloud.com: domain of service@paypal.com designates "
                                   "173.0.84.226 as permitted sender) smtp.mailfrom=service@paypal.com"}},
       true, "SPF=pass, DKIM=pass, DMARC=pass", 0},
      {"yahoo",
       "imap.mail.yahoo.com",
       {{"Received", "from 173.0.84.226 (EHLO mx0.slc.paypal.com) by 10.217.151.75 with SMTP; Mon, 15 Jan 2024"},
        {"Authentication-Results", "atlas212.free.mail.bf1.yahoo.com;\r\n dkim=pass header.i=@paypal.com "
                                   "header.s=pp-dkim1;\r\n spf=pass smtp.mailfrom=paypal.com;\r\n dmarc=pass(p=REJECT) "
                                   "header.from=paypal.com;"}},
       true, "SPF=pass, DKIM=pass, DMARC=pass", 0},
      {"postfix with opendkim and opendmarc, a milter each",
       "mail.example.org",
       {{"Authentication-Results", "mail.example.org; dmarc=pass (p=reject dis=none) header.from=paypal.com"},
        {"Authentication-Results", "mail.example.org;\r\n\tdkim=pass (2048-bit key; unprotected) header.d=paypal.com "
                                   "header.i=@paypal.com header.a=rsa-sha256 header.s=pp-dkim1 header.b=Abc123"},
        {"Received", "from mx0.slc.paypal.com (mx0.slc.paypal.com [173.0.84.226]) by mail.example.org (Postfix) "
                     "with ESMTPS id 4TDx2b3Bz9"},
        {"Received-SPF", "Pass (mailfrom) identity=mailfrom; client-ip=173.0.84.226"}},
       true, "SPF=n/a, DKIM=pass, DMARC=pass", 0},
      {"postfix, the real failure", "mail.example.org",
       {{"Authentication-Results", "mail.example.org; dmarc=fail (p=reject dis=none) header.from=paypal.com"},
        {"Authentication-Results", "mail.example.org; dkim=none; spf=softfail smtp.mailfrom=paypal.com"},
        {"Received", "from [203.0.113.7] by mail.example.org (Postfix) with ESMTP id 4TDx2b3Bz9"}},
       false, "SPF=softfail, DKIM=none, DMARC=fail", 1},

      // Forged fields.
      {"forged below the provider's: the provider's counts",
       "mail.example.org",
       {{"Authentication-Results", "mail.example.org; dmarc=fail (p=reject dis=none) header.from=paypal.com"},
        {"Received", "from [203.0.113.7] by mail.example.org (Postfix) with ESMTP id 4TDx2b3Bz9"},
        kSenderHop,
        {"Authentication-Results", kForgedPass}},
       false, "SPF=n/a, DKIM=n/a, DMARC=fail", 1},
      {"forged where the provider adds none",
       "mail.example.org",
       {{"Received", "from [203.0.113.7] by mail.example.org (Postfix) with ESMTP id 4TDx2b3Bz9"},
        kSenderHop,
        {"Authentication-Results", kForgedPass}},
       false, na, 0},
      {"forged with the provider's own id below its field",
       "imap.gmail.com",
       {{"Received", "from [203.0.113.7] by mx.google.com with ESMTPS id a1si123"},
        {"Authentication-Results", "mx.google.com; spf=pass smtp.mailfrom=bulk-sender.test; dkim=none"},
        {"From", "PayPal <service@paypal.com>"},
        {"Authentication-Results", "mx.google.com; dkim=pass header.d=paypal.com; dmarc=pass header.from=paypal.com"}},
       false, "SPF=pass, DKIM=none, DMARC=n/a", 0},
      {"two with different ids, the foreign one first",
       "mail.example.org",
       {{"Authentication-Results", kForgedPass},
        {"Authentication-Results", "mail.example.org; dmarc=fail (p=reject dis=none) header.from=paypal.com"}},
       false, "SPF=n/a, DKIM=n/a, DMARC=fail", 1},
      {"look-alike ids", "mail.example.org",
       {{"Authentication-Results", "mail.example.org.evil.test; dmarc=pass header.from=paypal.com"},
        {"Authentication-Results", "evilexample.org; dmarc=pass header.from=paypal.com"},
        {"Authentication-Results", "org; dmarc=pass header.from=paypal.com"}},
       false, na, 0},
      {"an id-less field below microsoft's", "outlook.office365.com",
       {{"Authentication-Results", "spf=fail (sender IP is 203.0.113.7) smtp.mailfrom=paypal.com; dkim=none (message "
                                   "not signed) header.d=none;dmarc=fail action=oreject header.from=paypal.com"},
        kSenderHop,
        {"Authentication-Results", "spf=pass smtp.mailfrom=paypal.com; dkim=pass header.d=paypal.com;dmarc=pass"}},
       false, "SPF=fail, DKIM=none, DMARC=fail", 1},
      {"an id-less field elsewhere", "mail.example.org",
       {{"Authentication-Results", "spf=pass smtp.mailfrom=paypal.com; dkim=pass header.d=paypal.com;dmarc=pass"}},
       false, na, 0},
      {"gmail's id for another provider's account", "mail.example.org",
       {{"Authentication-Results", kGmailTop}}, false, na, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MailMessage message{.id = "1", .from_address = "service@paypal.com", .headers = row.headers};
    const AuthservTrust trust = authserv_trust_for_host(row.host);
    const SenderTrustContext context = build_sender_trust_context(message, trust, true, {}, false);
    EXPECT_EQ(context.authenticated, row.authenticated);
    EXPECT_EQ(context.auth_summary, row.summary);
    const CheckReport report = check_auth_headers(message.headers, trust, kGerman);
    EXPECT_EQ(report.ran, row.summary != na);
    if (report.ran) {
      EXPECT_EQ(report.detail, row.summary);
    }
    EXPECT_EQ(report.findings.size(), row.findings) << report.detail;
  }
}

}  // namespace
}  // namespace bjw
