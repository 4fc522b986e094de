// Whose Authentication-Results count: the account's own provider, known by
// its authserv-id, and only where it writes them. Real layouts of several
// providers and of a Postfix set-up with OpenDKIM and OpenDMARC, each with and
// without its own field, and forged fields above and below it, with what each gives.
#include <gtest/gtest.h>

#include "heuristics/auth_headers.h"
#include "heuristics/report_language.h"
#include "heuristics/sender_trust.h"

namespace bjw {
namespace {

TEST(AuthservTrust, FromTheAccountsServerHost) {
  struct Row {
    std::string_view host;
    std::vector<std::string> domains;
    bool topmost_without_id = false;
    std::string_view address = "kunde@gmail.com";  // the account's user name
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
      {"localhost", {"localhost"}, false, "kunde@example.org"},
      {"127.0.0.1", {"127.0.0.1"}, false, "kunde"},
      {"[::1]", {"::1"}, false, "kunde@"},
      {"192.0.2.10", {"192.0.2.10"}},  // a public address: no bridge
      {"mail.example.org", {"example.org"}},
      {"", {}},
      // A local bridge serves its provider's mail: the account's address names it.
      {"127.0.0.1", {"protonmail.ch", "proton.ch", "proton.me"}, false, "kunde@proton.me"},
      {"localhost", {"gmail.com", "google.com"}},
      {"[::1]", {"outlook.com", "microsoft.com"}, true, "Kunde@Outlook.COM"},
      {"192.168.1.20", {"gmx.net", "gmx.de", "gmx.com", "web.de"}, false, "kunde@gmx.de"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.host) + " " + std::string(row.address));
    const AuthservTrust trust = authserv_trust_for_host(row.host, row.address);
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

// What the sender writes of its own: its last hop, its signature, the mail's
// fields. A forged field stands anywhere in here.
const std::pair<std::string, std::string> kSenderHop{
    "Received", "from [203.0.113.7] (unknown [203.0.113.7]) by mta.bulk-sender.test with ESMTPSA id 77"};
const std::pair<std::string, std::string> kSenderSignature{
    "DKIM-Signature", "v=1; a=rsa-sha256; d=bulk-sender.test; s=s1; bh=x; b=y"};
const std::pair<std::string, std::string> kFrom{"From", "PayPal <service@paypal.com>"};
// A forged field that claims everything passed, with the id the forger picks.
std::pair<std::string, std::string> forged(std::string_view id) {
  return {"Authentication-Results", std::string(id) + "; spf=pass smtp.mailfrom=paypal.com; dkim=pass "
                                                      "header.d=paypal.com; dmarc=pass header.from=paypal.com"};
}
Headers join_headers(std::initializer_list<Headers> parts) {
  Headers out;
  for (const Headers& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The providers' own part of the header block, as each writes it on a mail
// it received from mx0.slc.paypal.com (addresses replaced by example ones).
const Headers kGmail = {
    {"Delivered-To", "kunde@gmail.com"},
    {"Received", "by 2002:a05:7300:5b8c:b0:f1:2a3c with SMTP id k12csp1234dyc; Mon, 15 Jan 2024 06:00:01 -0800"},
    {"X-Received", "by 2002:a17:90a:1234:b0:28e:1a2b with SMTP id a1mr123; Mon, 15 Jan 2024 06:00:01 -0800"},
    {"ARC-Seal", "i=1; a=rsa-sha256; t=1705327201; cv=none; d=google.com; s=arc-20160816; b=abc"},
    {"ARC-Authentication-Results", "i=1; mx.google.com; dkim=pass header.i=@paypal.com; spf=pass; dmarc=pass"},
    {"Return-Path", "<service@paypal.com>"},
    {"Received", "from mx0.slc.paypal.com (mx0.slc.paypal.com. [173.0.84.226])\r\n        by mx.google.com with "
                 "ESMTPS id a1si123.45.2024.01.15.06.00.00\r\n        for <kunde@gmail.com>\r\n        (version=TLS1_3 "
                 "cipher=TLS_AES_256_GCM_SHA384 bits=256/256);\r\n        Mon, 15 Jan 2024 06:00:00 -0800 (PST)"},
    {"Received-SPF", "pass (google.com: domain of service@paypal.com designates 173.0.84.226 as permitted sender) "
                     "client-ip=173.0.84.226;"}};
const std::pair<std::string, std::string> kGmailField{
    "Authentication-Results",
    "mx.google.com;\r\n       dkim=pass header.i=@paypal.com header.s=pp-dkim1 header.b=Abc123;\r\n"
    "       spf=pass (google.com: domain of service@paypal.com designates 173.0.84.226 as permitted sender) "
    "smtp.mailfrom=service@paypal.com;\r\n       dmarc=pass (p=REJECT sp=REJECT dis=NONE) header.from=paypal.com"};

const Headers kMicrosoftHops = {
    {"Received", "from AM9PR01MB7777.eurprd01.prod.exchangelabs.com (2603:10a6:20b:2f1::12) by "
                 "AS8PR01MB8888.eurprd01.prod.exchangelabs.com with HTTPS; Mon, 15 Jan 2024 14:00:02 +0000"},
    {"Received", "from AS9PR06CA0001.eurprd06.prod.outlook.com (2603:10a6:20b:462::13) by "
                 "AM9PR01MB7777.eurprd01.prod.exchangelabs.com (2603:10a6:20b:2f1::12) with Microsoft SMTP Server "
                 "(version=TLS1_2, cipher=TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384) id 15.20.7181.26; Mon, 15 Jan 2024"},
    {"Received", "from AM3PEPF0000A791.eurprd04.prod.outlook.com (2603:10a6:20b:462:cafe::4f) by "
                 "AS9PR06CA0001.outlook.office365.com (2603:10a6:20b:462::13) with Microsoft SMTP Server id "
                 "15.20.7181.26 via Frontend Transport; Mon, 15 Jan 2024 14:00:01 +0000"}};
const Headers kMicrosoftFields = {
    {"Authentication-Results", "spf=pass (sender IP is 173.0.84.226) smtp.mailfrom=paypal.com; dkim=pass (signature "
                               "was verified) header.d=paypal.com;dmarc=pass action=none "
                               "header.from=paypal.com;compauth=pass reason=100"},
    {"Received-SPF", "Pass (protection.outlook.com: domain of paypal.com designates 173.0.84.226 as permitted sender) "
                     "receiver=protection.outlook.com; client-ip=173.0.84.226; helo=mx0.slc.paypal.com; pr=C"}};
const std::pair<std::string, std::string> kMicrosoftEntry{
    "Received", "from mx0.slc.paypal.com (173.0.84.226) by AM3PEPF0000A791.mail.protection.outlook.com "
                "(10.167.16.120) with Microsoft SMTP Server (version=TLS1_3, cipher=TLS_AES_256_GCM_SHA384) id "
                "15.20.7181.14 via Frontend Transport; Mon, 15 Jan 2024 14:00:00 +0000"};

const std::pair<std::string, std::string> kICloudEntry{
    "Received", "from mx0.slc.paypal.com (mx0.slc.paypal.com [173.0.84.226])\r\n\tby "
                "p00-icloudmta-asmtp-us-central-1k-100-percent-3 (Postfix) with ESMTPS id 3DE0E18001E4\r\n\tfor "
                "<kunde@icloud.com>; Mon, 15 Jan 2024 14:00:00 +0000 (UTC)"};
const Headers kICloudFields = {
    {"Authentication-Results", "bimi.icloud.com; bimi=skipped reason=\"insufficient dmarc\""},
    {"X-ARC-Info", "policy=fail; arc=none"},
    {"Authentication-Results", "arc.icloud.com; arc=none"},
    {"Authentication-Results", "dmarc.icloud.com; dmarc=pass header.from=paypal.com"},
    {"X-DMARC-Info", "pass=pass; dmarc-policy=reject; s=r1; d=r1; pdomain=paypal.com"},
    {"X-DMARC-Policy", "v=DMARC1; p=reject; rua=mailto:d@rua.agari.com"},
    {"Authentication-Results", "dkim-verifier.icloud.com;\r\n\tdkim=pass (2048-bit key) header.d=paypal.com "
                               "header.i=@paypal.com header.b=Abc123"},
    {"Authentication-Results", "spf.icloud.com; spf=pass (spf.icloud.com: domain of service@paypal.com designates "
                               "173.0.84.226 as permitted sender) smtp.mailfrom=service@paypal.com"},
    {"Received-SPF", "pass (spf.icloud.com: domain of service@paypal.com designates 173.0.84.226 as permitted "
                     "sender) receiver=spf.icloud.com; client-ip=173.0.84.226; helo=mx0.slc.paypal.com"}};

// Yahoo's own HTTP hop, then its trace fields (and its field, between these and the rest).
const Headers kYahoo = {
    {"Received", "from 127.0.0.1\r\n by atlas212.free.mail.bf1.yahoo.com with HTTP; Mon, 15 Jan 2024 14:00:01 +0000"},
    {"Return-Path", "<service@paypal.com>"},
    {"X-Originating-Ip", "[173.0.84.226]"},
    {"Received-SPF", "pass (domain of paypal.com designates 173.0.84.226 as permitted sender)"}};
const std::pair<std::string, std::string> kYahooEntry{
    "Received", "from 173.0.84.226 (EHLO mx0.slc.paypal.com)\r\n by 10.217.151.75 with SMTPs; Mon, 15 Jan 2024"};
const std::pair<std::string, std::string> kYahooField{
    "Authentication-Results", "atlas212.free.mail.bf1.yahoo.com;\r\n dkim=pass header.i=@paypal.com "
                              "header.s=pp-dkim1;\r\n spf=pass smtp.mailfrom=paypal.com;\r\n dmarc=pass(p=REJECT) "
                              "header.from=paypal.com;"};
const std::pair<std::string, std::string> kYahooAfter{"X-Apparently-To", "kunde@yahoo.com; Mon, 15 Jan 2024"};

const std::pair<std::string, std::string> kGmxField{
    "Authentication-Results", "gmx.net; dkim=pass header.i=@paypal.com"};
const std::pair<std::string, std::string> kGmxEntry{
    "Received", "from mx0.slc.paypal.com ([173.0.84.226]) by mx-ha.gmx.net (mxgmx110 [212.227.15.9]) with ESMTPS "
                "(Nemesis) id 1MxUaA-1rC8x93HMy-00yHbN for <kunde@gmx.de>; Mon, 15 Jan 2024 15:00:00 +0100"};

const Headers kFastmailHops = {
    {"Received", "from compute1.internal (compute1.nyi.internal [10.202.2.41])\r\n\t by sloti22d1t06 (Cyrus "
                 "3.9.0-alpha0-1)\r\n\t with LMTPA; Mon, 15 Jan 2024 09:00:02 -0500"},
    {"X-Cyrus-Session-Id", "sloti22d1t06-1705327202-123-2-1234"},
    {"X-Spam-score", "0.0"},
    {"Received", "from mx6 ([10.202.2.205])\r\n  by compute1.internal (LMTPProxy); Mon, 15 Jan 2024 09:00:02 -0500"},
    {"Received", "from mx6.messagingengine.com (localhost [127.0.0.1])\r\n\tby mailmx.nyi.internal (Postfix) with "
                 "ESMTP id 1A2B3C4D5E\r\n\tfor <kunde@fastmail.com>; Mon, 15 Jan 2024 09:00:02 -0500 (EST)"},
    {"Received", "from mx6.messagingengine.com (localhost [127.0.0.1])\r\n    by mx6.messagingengine.com "
                 "(Authentication Milter) with ESMTP\r\n    id 5E4D3C2B1A; Mon, 15 Jan 2024 09:00:02 -0500"},
    {"ARC-Authentication-Results", "i=1; mx6.messagingengine.com; dkim=pass header.d=paypal.com; spf=pass; dmarc=pass"}};
const std::pair<std::string, std::string> kFastmailField{
    "Authentication-Results", "mx6.messagingengine.com;\r\n    dkim=pass (2048-bit rsa key sha256) header.d=paypal.com "
                              "header.i=@paypal.com header.b=Abc123;\r\n    dmarc=pass policy.published-domain-policy=reject "
                              "header.from=paypal.com;\r\n    spf=pass smtp.mailfrom=service@paypal.com"};
const Headers kFastmailEntry = {
    {"Received-SPF", "pass (paypal.com: 173.0.84.226 is authorized to use 'service@paypal.com' in 'mfrom' identity)"},
    {"Received", "from mx0.slc.paypal.com (mx0.slc.paypal.com [173.0.84.226])\r\n\t(using TLSv1.2 with cipher "
                 "ECDHE-RSA-AES256-GCM-SHA384 (256/256 bits))\r\n\t(No client certificate requested)\r\n\tby "
                 "mx6.messagingengine.com (Postfix) with ESMTPS\r\n\tfor <kunde@fastmail.com>; Mon, 15 Jan 2024"}};

// Proton, as its bridge on 127.0.0.1 serves it: one field per check above its entry.
const std::string kProtonDmarcFail = "mail.protonmail.ch; dmarc=fail (p=reject dis=none) header.from=paypal.com";
const Headers kProtonFields = {
    {"Authentication-Results", "mail.protonmail.ch; dkim=none"},
    {"Authentication-Results", "mail.protonmail.ch; spf=fail smtp.mailfrom=paypal.com"},
    {"Authentication-Results", "mail.protonmail.ch; arc=none smtp.remote-ip=203.0.113.7"},
    {"Authentication-Results", kProtonDmarcFail}};
const std::pair<std::string, std::string> kProtonEntry{
    "Received", "from [203.0.113.7] (unknown [203.0.113.7])\r\n\t(using TLSv1.3 with cipher TLS_AES_256_GCM_SHA384 "
                "(256/256 bits))\r\n\t(No client certificate requested)\r\n\tby mailin.protonmail.ch (Postfix) with "
                "ESMTPS id 4TDx2b3Bz9\r\n\tfor <kunde@proton.me>; Mon, 15 Jan 2024 14:00:00 +0000 (UTC)"};

// A Postfix set-up of its own: OpenDMARC and OpenDKIM milters and an SPF
// policy service write above the Received header of the hop where the mail came in.
const std::pair<std::string, std::string> kPostfixEntry{
    "Received", "from mx0.slc.paypal.com (mx0.slc.paypal.com [173.0.84.226]) by mail.example.org (Postfix) with "
                "ESMTPS id 4TDx2b3Bz9 for <kunde@example.org>; Mon, 15 Jan 2024 15:00:00 +0100 (CET)"};
const std::pair<std::string, std::string> kPostfixPhishEntry{
    "Received", "from mta.bulk-sender.test (mta.bulk-sender.test [203.0.113.7]) by mail.example.org (Postfix) with "
                "ESMTP id 4TDx2b3Bz9 for <kunde@example.org>; Mon, 15 Jan 2024 15:00:00 +0100 (CET)"};
const Headers kPostfixFields = {
    {"Authentication-Results", "mail.example.org; dmarc=pass (p=reject dis=none) header.from=paypal.com"},
    {"Authentication-Results", "mail.example.org;\r\n\tdkim=pass (2048-bit key; unprotected) header.d=paypal.com "
                               "header.i=@paypal.com header.a=rsa-sha256 header.s=pp-dkim1 header.b=Abc123"},
    {"Received-SPF", "Pass (mailfrom) identity=mailfrom; client-ip=173.0.84.226; helo=mx0.slc.paypal.com; "
                     "envelope-from=service@paypal.com; receiver=kunde@example.org"}};
// Dovecot's LMTP hop on top, from the MX to the mail store.
const std::pair<std::string, std::string> kLmtpHop{
    "Received", "from mail.example.org ([192.0.2.25])\r\n\tby imap.example.org with LMTP\r\n\tid "
                "mJgLJ6A0pWVkDgAAm7eL9A\r\n\t(envelope-from <service@paypal.com>)\r\n\tfor <kunde@example.org>; Mon, 15 "
                "Jan 2024 15:00:01 +0100"};

TEST(AuthProviders, AFieldCountsOnlyWhereTheProviderWroteIt) {
  struct Row {
    std::string name;
    std::string host;  // the account's IMAP or POP3 server
    std::string address;  // the account's user name
    Headers headers;
    bool authenticated;
    std::string summary;  // sender trust's
    std::string detail;   // of auth_headers
    std::size_t findings; // of auth_headers
  };
  const std::string na = "Authentication-Results: n/a";
  const std::string all_pass = "SPF=pass, DKIM=pass, DMARC=pass";
  const std::string below_1 = "1 weitere(s) Feld(er) unterhalb des Eingangs-Received ignoriert";
  const std::string none_example = "kein Authentication-Results-Header vom eigenen Mailanbieter (example.org) an seiner "
                                   "Stelle, nicht ausgewertet (" + below_1 + ")";
  const Row rows[] = {
      // A provider of its own (imap.example.org): its fields stand above its entry hop's Received.
      {"straight to the mx", "imap.example.org", "kunde@example.org",
       join_headers({kPostfixFields, {kPostfixEntry, kFrom}}), true, "SPF=n/a, DKIM=pass, DMARC=pass",
       "SPF=n/a, DKIM=pass, DMARC=pass (Authentication-Results von mail.example.org gelesen)", 0},
      {"own id through a relay to the mail store", "imap.example.org", "kunde@example.org",
       join_headers({{kLmtpHop}, kPostfixFields, {kPostfixEntry, kFrom}}), true, "SPF=n/a, DKIM=pass, DMARC=pass",
       "SPF=n/a, DKIM=pass, DMARC=pass (Authentication-Results von mail.example.org gelesen)", 0},
      {"the real failure", "imap.example.org", "kunde@example.org",
       {{"Authentication-Results", "mail.example.org; dmarc=fail (p=reject dis=none) header.from=paypal.com"},
        {"Authentication-Results", "mail.example.org; dkim=none; spf=softfail smtp.mailfrom=paypal.com"},
        kPostfixPhishEntry, kFrom},
       false, "SPF=softfail, DKIM=none, DMARC=fail",
       "SPF=softfail, DKIM=none, DMARC=fail (Authentication-Results von mail.example.org gelesen)", 1},
      {"forged below the provider's entry, where it writes none", "imap.example.org", "kunde@example.org",
       {kLmtpHop, kPostfixPhishEntry, kSenderHop, forged("mail.example.org"), kFrom}, false, na, none_example, 0},
      {"a greeting that names the provider, from an address without a reverse name", "imap.example.org",
       "kunde@example.org",
       {kLmtpHop,
        {"Received", "from mail.example.org (unknown [203.0.113.7]) by mail.example.org (Postfix) with ESMTP id 1A2B"},
        forged("mail.example.org"),
        {"Received", "from relay.example.org ([10.0.0.9]) by mail.example.org (Postfix) with ESMTP id 3C4D"}, kFrom},
       false, na, none_example, 0},
      {"forged with an id under the provider's, below its entry", "mail.example.org", "kunde@example.org",
       {kPostfixPhishEntry, forged("paypal.com.example.org"), kFrom}, false, na, none_example, 0},
      {"the merge: the provider checks SPF alone, the sender adds DKIM and DMARC", "imap.example.org",
       "kunde@example.org",
       {{"Authentication-Results", "mail.example.org; spf=pass smtp.mailfrom=paypal.com"}, kPostfixPhishEntry,
        {"Authentication-Results", "mail.example.org; dkim=pass header.d=paypal.com; dmarc=pass header.from=paypal.com"},
        kFrom},
       false, "SPF=pass, DKIM=n/a, DMARC=n/a",
       "SPF=pass, DKIM=n/a, DMARC=n/a (Authentication-Results von mail.example.org gelesen; " + below_1 + ")", 0},
      {"forged below the provider's field", "imap.example.org", "kunde@example.org",
       {{"Authentication-Results", "mail.example.org; dmarc=fail (p=reject dis=none) header.from=paypal.com"},
        kPostfixPhishEntry, kSenderHop, forged("mx.paypal.com"), forged("mail.example.org"), kFrom},
       false, "SPF=n/a, DKIM=n/a, DMARC=fail",
       "SPF=n/a, DKIM=n/a, DMARC=fail (Authentication-Results von mail.example.org gelesen; 2 weitere(s) Feld(er) "
       "unterhalb des Eingangs-Received ignoriert)",
       1},
      {"a foreign field above the provider's", "imap.example.org", "kunde@example.org",
       {forged("mx.paypal.com"),
        {"Authentication-Results", "mail.example.org; dmarc=fail (p=reject dis=none) header.from=paypal.com"},
        kPostfixPhishEntry, kFrom},
       false, "SPF=n/a, DKIM=n/a, DMARC=fail",
       "SPF=n/a, DKIM=n/a, DMARC=fail (Authentication-Results von mail.example.org gelesen; 1 Feld(er) fremder "
       "Server (mx.paypal.com) ignoriert)",
       1},
      {"look-alike ids above the entry", "mail.example.org", "kunde@example.org",
       {forged("mail.example.org.evil.test"), forged("evilexample.org"), forged("org"), kPostfixPhishEntry}, false, na,
       "nur Authentication-Results-Header fremder Server (mail.example.org.evil.test, evilexample.org, org) – keiner "
       "vom eigenen Mailanbieter (example.org), nicht ausgewertet",
       0},
      {"no Received at all: saved straight into the mailbox", "imap.example.org", "kunde@example.org",
       {{"Authentication-Results", "mail.example.org; dmarc=fail header.from=paypal.com"}, kFrom}, false,
       "SPF=n/a, DKIM=n/a, DMARC=fail", "SPF=n/a, DKIM=n/a, DMARC=fail (Authentication-Results von mail.example.org gelesen)",
       1},

      // Gmail: its one field in the trace fields right below its entry.
      {"gmail", "imap.gmail.com", "kunde@gmail.com",
       join_headers({kGmail, {kGmailField, {"DKIM-Signature", "v=1; d=paypal.com; s=pp-dkim1; bh=x; b=y"}, kFrom}}), true,
       all_pass, all_pass + " (Authentication-Results von mx.google.com gelesen)", 0},
      {"gmail without its field, forged in the sender's part", "imap.gmail.com", "kunde@gmail.com",
       join_headers({kGmail, {kSenderHop, kSenderSignature, forged("mx.google.com"), kFrom}}), false, na,
       "kein Authentication-Results-Header vom eigenen Mailanbieter (gmail.com, google.com) an seiner Stelle, nicht "
       "ausgewertet (" + below_1 + ")",
       0},
      {"gmail, forged with its id right after its field", "imap.gmail.com", "kunde@gmail.com",
       join_headers({kGmail,
                     {{"Authentication-Results", "mx.google.com; spf=pass smtp.mailfrom=bulk-sender.test; dkim=none"},
                      forged("mx.google.com"), kFrom}}),
       false, "SPF=pass, DKIM=none, DMARC=n/a",
       "SPF=pass, DKIM=none, DMARC=n/a (Authentication-Results von mx.google.com gelesen; " + below_1 + ")", 0},
      {"gmail, two signatures in its field: the sender's failed, another domain's passed", "imap.gmail.com",
       "kunde@gmail.com",
       join_headers({kGmail,
                     {{"Authentication-Results",
                       "mx.google.com;\r\n       dkim=fail header.i=@paypal.com header.s=pp-dkim1 header.b=Abc123;\r\n"
                       "       dkim=pass header.i=@forger.example header.s=s1 header.b=Xyz;\r\n       spf=pass "
                       "smtp.mailfrom=bounce@forger.example"},
                      kFrom}}),
       false, "SPF=pass, DKIM=fail (paypal.com) / pass (forger.example), DMARC=n/a",
       "SPF=pass, DKIM=fail (paypal.com) / pass (forger.example), DMARC=n/a (Authentication-Results von mx.google.com "
       "gelesen)",
       1},
      {"gmail's id for another provider's account", "imap.example.org", "kunde@example.org",
       {kGmailField, kPostfixEntry}, false, na,
       "nur Authentication-Results-Header fremder Server (mx.google.com) – keiner vom eigenen Mailanbieter "
       "(example.org), nicht ausgewertet",
       0},

      // Microsoft: its field without an id above its entry at *.mail.protection.outlook.com.
      {"microsoft 365", "outlook.office365.com", "kunde@outlook.com",
       join_headers({kMicrosoftHops, kMicrosoftFields, {kMicrosoftEntry, kFrom}}), true, all_pass,
       all_pass + " (Authentication-Results ohne authserv-id an der Stelle des Mailanbieters gelesen)", 0},
      {"microsoft without its field, an id-less one in the sender's part", "outlook.office365.com", "kunde@outlook.com",
       join_headers({kMicrosoftHops, {kMicrosoftEntry, kSenderHop},
                     {{"Authentication-Results", "spf=pass smtp.mailfrom=paypal.com; dkim=pass header.d=paypal.com;"
                                                 "dmarc=pass action=none header.from=paypal.com"},
                      kFrom}}),
       false, na,
       "kein Authentication-Results-Header vom eigenen Mailanbieter (office365.com, outlook.com, microsoft.com) an "
       "seiner Stelle, nicht ausgewertet (" + below_1 + ")",
       0},
      {"microsoft's failure, an id-less pass below its entry", "outlook.office365.com", "kunde@outlook.com",
       join_headers({kMicrosoftHops,
                     {{"Authentication-Results", "spf=fail (sender IP is 203.0.113.7) smtp.mailfrom=paypal.com; dkim=none "
                                                 "(message not signed) header.d=none;dmarc=fail action=oreject "
                                                 "header.from=paypal.com"},
                      {"Received", "from mta.bulk-sender.test (203.0.113.7) by "
                                   "AM3PEPF0000A791.mail.protection.outlook.com (10.167.16.120) with Microsoft SMTP"},
                      {"Authentication-Results", "spf=pass smtp.mailfrom=paypal.com; dkim=pass header.d=paypal.com;dmarc=pass"},
                      kFrom}}),
       false, "SPF=fail, DKIM=none, DMARC=fail",
       "SPF=fail, DKIM=none, DMARC=fail (Authentication-Results ohne authserv-id an der Stelle des Mailanbieters "
       "gelesen; " + below_1 + ")",
       1},
      {"an id-less field for a provider that writes ids", "imap.example.org", "kunde@example.org",
       {{"Authentication-Results", "spf=pass smtp.mailfrom=paypal.com; dkim=pass header.d=paypal.com;dmarc=pass"},
        kPostfixPhishEntry},
       false, na,
       "nur Authentication-Results-Header fremder Server (–) – keiner vom eigenen Mailanbieter (example.org), nicht "
       "ausgewertet",
       0},

      // iCloud: one field per mechanism right below its entry.
      {"icloud", "imap.mail.me.com", "kunde@icloud.com",
       join_headers({{kICloudEntry}, kICloudFields, {kFrom}}), true, all_pass,
       all_pass + " (Authentication-Results von bimi.icloud.com, arc.icloud.com, dmarc.icloud.com, "
                  "dkim-verifier.icloud.com, spf.icloud.com gelesen)",
       0},
      {"icloud without its fields", "imap.mail.me.com", "kunde@icloud.com",
       {kICloudEntry, kSenderSignature, forged("dmarc.icloud.com"), kFrom}, false, na,
       "kein Authentication-Results-Header vom eigenen Mailanbieter (me.com, icloud.com) an seiner Stelle, nicht "
       "ausgewertet (" + below_1 + ")",
       0},
      {"icloud's failure, a second field of one of its ids right after", "imap.mail.me.com", "kunde@icloud.com",
       {kICloudEntry, {"Authentication-Results", "dmarc.icloud.com; dmarc=fail header.from=paypal.com"},
        {"Authentication-Results", "dkim-verifier.icloud.com; dkim=none"},
        {"Authentication-Results", "spf.icloud.com; spf=softfail smtp.mailfrom=paypal.com"},
        {"Authentication-Results", "dmarc.icloud.com; dmarc=pass header.from=paypal.com"},
        {"Authentication-Results", "dkim.icloud.com; dkim=pass header.d=paypal.com"}, kFrom},
       false, "SPF=softfail, DKIM=none, DMARC=fail",
       "SPF=softfail, DKIM=none, DMARC=fail (Authentication-Results von dmarc.icloud.com, dkim-verifier.icloud.com, "
       "spf.icloud.com gelesen; 2 weitere(s) Feld(er) unterhalb des Eingangs-Received ignoriert)",
       1},

      // Yahoo: one field above its entry hop, whose receiving host is an inside address.
      {"yahoo", "imap.mail.yahoo.com", "kunde@yahoo.com",
       join_headers({kYahoo, {kYahooField, kYahooAfter, kYahooEntry, kFrom}}), true, all_pass,
       all_pass + " (Authentication-Results von atlas212.free.mail.bf1.yahoo.com gelesen)", 0},
      {"yahoo without its field", "imap.mail.yahoo.com", "kunde@yahoo.com",
       join_headers({kYahoo, {kYahooAfter, kYahooEntry, forged("atlas212.free.mail.bf1.yahoo.com"), kFrom}}), false, na,
       "kein Authentication-Results-Header vom eigenen Mailanbieter (yahoo.com, aol.com) an seiner Stelle, nicht "
       "ausgewertet (" + below_1 + ")",
       0},

      // GMX and web.de: DKIM alone, above the entry at mx-ha.
      {"gmx", "imap.gmx.net", "kunde@gmx.de", {kGmxField, kGmxEntry, kFrom}, true, "SPF=n/a, DKIM=pass, DMARC=n/a",
       "SPF=n/a, DKIM=pass, DMARC=n/a (Authentication-Results von gmx.net gelesen)", 0},
      {"gmx without its field", "imap.gmx.net", "kunde@gmx.de", {kGmxEntry, kSenderHop, forged("gmx.net"), kFrom},
       false, na,
       "kein Authentication-Results-Header vom eigenen Mailanbieter (gmx.net, gmx.de, gmx.com, web.de) an seiner "
       "Stelle, nicht ausgewertet (" + below_1 + ")",
       0},

      // Fastmail: inner hops without a public name, its field above the entry at mxN.
      {"fastmail", "imap.fastmail.com", "kunde@fastmail.com",
       join_headers({kFastmailHops, {kFastmailField}, kFastmailEntry, {kFrom}}), true, all_pass,
       all_pass + " (Authentication-Results von mx6.messagingengine.com gelesen)", 0},
      {"fastmail without its field", "imap.fastmail.com", "kunde@fastmail.com",
       join_headers({kFastmailHops, kFastmailEntry, {forged("mx6.messagingengine.com"), kFrom}}), false, na,
       "kein Authentication-Results-Header vom eigenen Mailanbieter (messagingengine.com, fastmail.com) an seiner "
       "Stelle, nicht ausgewertet (" + below_1 + ")",
       0},

      // Proton through its bridge on 127.0.0.1: the account's address names the provider.
      {"proton bridge: its own failure", "127.0.0.1", "kunde@proton.me",
       join_headers({kProtonFields, {kProtonEntry, forged("mail.protonmail.ch"), kFrom}}), false,
       "SPF=fail, DKIM=none, DMARC=fail",
       "SPF=fail, DKIM=none, DMARC=fail (Authentication-Results von mail.protonmail.ch gelesen; " + below_1 + ")", 1},
      {"proton bridge without its fields", "127.0.0.1", "kunde@proton.me",
       {kProtonEntry, forged("mail.protonmail.ch"), kFrom}, false, na,
       "kein Authentication-Results-Header vom eigenen Mailanbieter (protonmail.ch, proton.ch, proton.me) an seiner "
       "Stelle, nicht ausgewertet (" + below_1 + ")",
       0},
      {"a bridge of a provider the table does not know", "127.0.0.1", "kunde@example.org",
       {{"Authentication-Results", "mail.example.org; dmarc=pass header.from=paypal.com"}, kPostfixEntry}, false, na,
       "nur Authentication-Results-Header fremder Server (mail.example.org) – keiner vom eigenen Mailanbieter "
       "(127.0.0.1), nicht ausgewertet",
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MailMessage message{.id = "1", .from_address = "service@paypal.com", .headers = row.headers};
    const AuthservTrust trust = authserv_trust_for_host(row.host, row.address);
    const SenderTrustContext context = build_sender_trust_context(message, trust, true, {}, false);
    EXPECT_EQ(context.authenticated, row.authenticated);
    EXPECT_EQ(context.auth_summary, row.summary);
    const CheckReport report = check_auth_headers(message.headers, trust, kGerman, domain_of_address(message.from_address));
    EXPECT_EQ(report.ran, row.summary != na);
    EXPECT_EQ(report.detail, row.detail);
    EXPECT_EQ(report.findings.size(), row.findings) << report.detail;
  }
}

// The note in the other languages, and a stored report shown in another
// language than the scan's renders in it.
TEST(AuthProviders, TheNoteInEachLanguage) {
  const HeaderList headers = {{"Authentication-Results", "mail.example.org; dmarc=pass"},
                              kPostfixPhishEntry, forged("mail.example.org")};
  const AuthservTrust trust = authserv_trust_for_host("imap.example.org");
  const std::pair<Lang, std::string_view> rows[] = {
      {kEnglish, "Authentication-Results of mail.example.org read; 1 more field(s) below the entry Received ignored"},
      {kFrench, "Authentication-Results de mail.example.org lu; 1 autre(s) champ(s) sous le Received d'entrée ignoré(s)"},
      {kSpanish, "Authentication-Results de mail.example.org leído; 1 campo(s) más debajo del Received de entrada "
                 "ignorado(s)"},
      {kItalian, "Authentication-Results di mail.example.org letto; 1 altro/i campo/i sotto il Received d'ingresso "
                 "ignorato/i"},
  };
  for (const auto& [lang, note] : rows) {
    SCOPED_TRACE(lang);
    EXPECT_EQ(check_auth_headers(headers, trust, lang).detail, "SPF=n/a, DKIM=n/a, DMARC=pass (" + std::string(note) + ")");
  }
  CheckReport stored = check_auth_headers(headers, trust, kGerman);
  render_report_in(stored, kEnglish);
  EXPECT_EQ(stored.detail, "SPF=n/a, DKIM=n/a, DMARC=pass (" + std::string(rows[0].second) + ")");
}

}  // namespace
}  // namespace bjw
