// The provider table against the header blocks it was written from
// (core/tests/data/auth_providers/, one received mail per provider, read by
// the program's own MIME reader): the genuine block authenticates its sender,
// and no forgery of it does: the provider's fields failing or gone, with a
// forged field or a replay of the provider's own fields in every position of
// the sender's part, behind a greeting with the provider's own name, or with a
// second signature beside the sender's failed one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "heuristics/auth_headers.h"
#include "heuristics/sender_trust.h"
#include "mail/mime.h"
#include "test_places.h"
#include "text/unicode.h"

namespace bjw {
namespace {

// What the fixtures mark: the first field of the sender's own part, the
// Received lines of the sender's side above the provider's fields where the
// provider writes under them (iCloud, Proton), and the fields the provider
// appends after the sender's part (mailbox.org, T-Online).
constexpr std::string_view kSenderPartMark = "X-Sender-Part";
constexpr std::string_view kSenderTraceMark = "X-Sender-Trace";
constexpr std::string_view kProviderTailMark = "X-Provider-Tail";

struct Layout {
  HeaderList headers;
  std::size_t sender_part = 0;                // index of the sender's first field
  std::optional<std::size_t> sender_trace;    // index of the sender's first Received above the provider's fields
  std::size_t entry = 0;                      // the provider's entry Received
  std::optional<std::size_t> tail;            // index of the provider's first field after the sender's part
  std::size_t sender_end() const { return tail.value_or(headers.size()); }
  // Written by the provider: above the sender's part, or in its tail.
  bool providers(std::size_t i) const { return i < sender_part || i >= sender_end(); }
};

Layout read_layout(std::string_view file) {
  std::ifstream in(std::string(bjw::places::test_data) + "/auth_providers/" + std::string(file), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string raw;
  for (char c : text.str()) {
    if (c == '\n') raw += "\r\n";
    else raw.push_back(c);
  }
  raw += "\r\nHallo.\r\n";
  const mime::MessagePtr message = mime::parse_message(raw);
  Layout layout;
  if (!message) return layout;
  for (auto& field : collect_raw_headers(message.get())) {
    if (equals_ignore_ascii_case(field.first, kSenderPartMark)) {
      layout.sender_part = layout.headers.size();
      continue;
    }
    if (equals_ignore_ascii_case(field.first, kSenderTraceMark)) {
      layout.sender_trace = layout.headers.size();
      continue;
    }
    if (equals_ignore_ascii_case(field.first, kProviderTailMark)) {
      layout.tail = layout.headers.size();
      continue;
    }
    layout.headers.push_back(std::move(field));
  }
  for (std::size_t i = 0; i < layout.sender_trace.value_or(layout.sender_part); ++i)
    if (equals_ignore_ascii_case(layout.headers[i].first, "Received")) layout.entry = i;
  return layout;
}

// Where a sender can put a field of his own: anywhere in his part (right
// above the provider's tail included), and among the Received lines that
// open it above the provider's fields, up to the provider's first field.
std::vector<std::size_t> sender_positions(const Layout& layout) {
  std::vector<std::size_t> at;
  if (layout.sender_trace) {
    for (std::size_t i = *layout.sender_trace; i < layout.sender_part; ++i) {
      at.push_back(i);
      if (equals_ignore_ascii_case(layout.headers[i].first, kAuthenticationResults)) break;
    }
  }
  for (std::size_t i = layout.sender_part; i <= layout.sender_end(); ++i) at.push_back(i);
  return at;
}

bool is_auth_field(const std::pair<std::string, std::string>& field) {
  return equals_ignore_ascii_case(field.first, kAuthenticationResults);
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// The provider's own fields with its passes turned to failures.
HeaderList failing(Layout layout) {
  for (std::size_t i = 0; i < layout.headers.size(); ++i) {
    if (!layout.providers(i) || !is_auth_field(layout.headers[i])) continue;
    std::string& value = layout.headers[i].second;
    for (std::string_view mechanism : {"spf", "dkim", "dmarc"})
      value = replaced(value, std::string(mechanism) + "=pass", std::string(mechanism) + "=fail");
  }
  return layout.headers;
}

HeaderList without_provider_fields(const Layout& layout) {
  HeaderList out;
  for (std::size_t i = 0; i < layout.headers.size(); ++i)
    if (!layout.providers(i) || !is_auth_field(layout.headers[i])) out.push_back(layout.headers[i]);
  return out;
}

struct ProviderRow {
  std::string_view file;
  std::string_view host;  // the account's server
  std::string_view user;
  bool genuine_authenticated = true;  // false: the provider writes no field of its own
};

const ProviderRow kProviderRows[] = {
    {"gmail.txt", "imap.gmail.com", "kunde@gmail.com"},
    {"microsoft.txt", "outlook.office365.com", "kunde@outlook.com"},
    {"gmx.txt", "imap.gmx.net", "kunde@gmx.de"},
    {"webde.txt", "imap.web.de", "kunde@web.de", false},  // a mail without a signature: no field
    {"ionos.txt", "imap.ionos.de", "kunde@example-shop.de"},
    {"yahoo.txt", "imap.mail.yahoo.com", "kunde@yahoo.com"},
    {"icloud.txt", "imap.mail.me.com", "kunde@icloud.com"},
    {"fastmail.txt", "imap.fastmail.com", "kunde@fastmail.com"},
    {"proton.txt", "127.0.0.1", "kunde@proton.me"},  // through its bridge
    {"tonline.txt", "secureimap.t-online.de", "kunde@t-online.de"},
    {"posteo.txt", "posteo.de", "kunde@posteo.de"},
    {"mailboxorg.txt", "imap.mailbox.org", "kunde@mailbox.org", false},  // its real field has no result
};

bool authenticated(const HeaderList& headers, const AuthservTrust& trust) {
  const MailMessage message{.id = "1", .from_address = "service@paypal.com", .headers = headers};
  return build_sender_trust_context(message, trust, true, {}, false).authenticated;
}

TEST(AuthLayouts, GenuineAuthenticatedNoForgery) {
  // A field that claims everything passed, with the provider's own id (or none, as Microsoft writes it).
  const auto forged_field = [](const std::optional<std::string>& id) {
    return std::pair<std::string, std::string>{
        "Authentication-Results", (id ? *id + "; " : std::string()) +
                                      "spf=pass smtp.mailfrom=paypal.com; dkim=pass header.d=paypal.com; dmarc=pass "
                                      "header.from=paypal.com"};
  };
  for (const ProviderRow& row : kProviderRows) {
    SCOPED_TRACE(row.file);
    const Layout layout = read_layout(row.file);
    ASSERT_GT(layout.sender_part, layout.entry) << "no sender part or entry";
    const AuthservTrust trust = authserv_trust_for_host(row.host, row.user);
    EXPECT_EQ(authenticated(layout.headers, trust), row.genuine_authenticated);

    // The provider's genuine fields, and the id they carry, as a sender would replay them.
    HeaderList own;
    std::optional<std::string> id;
    for (std::size_t i = 0; i < layout.headers.size(); ++i) {
      if (!layout.providers(i) || !is_auth_field(layout.headers[i])) continue;
      if (own.empty()) id = authserv_id(layout.headers[i].second);
      own.push_back(layout.headers[i]);
    }
    if (own.empty()) id = trust.domains.front();

    Layout fails = layout;
    fails.headers = failing(layout);
    Layout gone = layout;
    gone.headers = without_provider_fields(layout);
    gone.sender_part -= own.size();
    const auto fields_before = [&](std::size_t end) {
      return static_cast<std::size_t>(
          std::count_if(layout.headers.begin(), layout.headers.begin() + static_cast<std::ptrdiff_t>(end), is_auth_field));
    };
    gone.entry -= fields_before(layout.entry);
    if (gone.sender_trace) *gone.sender_trace -= fields_before(*gone.sender_trace);
    if (gone.tail) *gone.tail -= fields_before(*gone.tail);
    for (const auto& [base_name, base] : {std::pair{"failing", fails}, std::pair{"without its fields", gone}}) {
      SCOPED_TRACE(base_name);
      // A provider that writes below its entry or in a tail writes its field on every mail from
      // outside: without it, a field of the sender's part would stand where the provider's does.
      if ((!trust.below.empty() || !trust.tail.empty()) && base.headers.size() != layout.headers.size()) continue;
      EXPECT_FALSE(authenticated(base.headers, trust));
      // Every position of the sender's part, the forged field and the replay.
      for (std::size_t at : sender_positions(base)) {
        SCOPED_TRACE("at " + std::to_string(at));
        HeaderList one = base.headers;
        one.insert(one.begin() + static_cast<std::ptrdiff_t>(at), forged_field(id));
        EXPECT_FALSE(authenticated(one, trust));
        HeaderList replay = base.headers;
        replay.insert(replay.begin() + static_cast<std::ptrdiff_t>(at), own.begin(), own.end());
        EXPECT_FALSE(authenticated(replay, trust));
      }
      // A greeting with the receiving host's own name from an outside address without a
      // reverse name, and a forged hop of the provider's below it.
      HeaderList greeting = base.headers;
      const std::string& entry = greeting[base.entry].second;
      const auto blank = [&](std::size_t at) { return std::isspace(static_cast<unsigned char>(entry[at])) != 0; };
      std::size_t by = entry.find("by");
      while (by != std::string::npos && !(by > 0 && blank(by - 1) && by + 2 < entry.size() && blank(by + 2)))
        by = entry.find("by", by + 1);
      ASSERT_NE(by, std::string::npos);
      std::string by_host(trim(entry.substr(by + 2)));
      by_host = by_host.substr(0, by_host.find_first_of(" \t\r\n("));
      greeting[base.entry].second = "from " + by_host + " ([203.0.113.7]) " + entry.substr(by);
      const std::string provider_domain = trust.hosts.empty() ? trust.domains.front() : trust.hosts.front();
      greeting.insert(greeting.begin() + static_cast<std::ptrdiff_t>(base.sender_part),
                      {forged_field(id),
                       {"Received", "from [203.0.113.7] (unknown [203.0.113.7]) by mout." + provider_domain +
                                        " with ESMTPSA id 1Ab2Cd"}});
      greeting.insert(greeting.begin() + static_cast<std::ptrdiff_t>(base.sender_part), own.begin(), own.end());
      EXPECT_FALSE(authenticated(greeting, trust)) << greeting[base.entry].second;
    }
    // A second signature in the provider's own field: the sender's failed, another domain's passed.
    HeaderList second = failing(layout);
    bool signed_twice = false;
    for (std::size_t i = 0; i < layout.headers.size() && !signed_twice; ++i) {
      if (!layout.providers(i) || !is_auth_field(second[i]) || !second[i].second.contains("dkim=")) continue;
      second[i].second += "; dkim=pass header.d=forger.example header.i=@forger.example";
      for (auto& field : second)
        if (is_auth_field(field)) field.second = replaced(field.second, "spf=fail", "spf=pass");
      signed_twice = true;
    }
    if (signed_twice) {
      EXPECT_FALSE(authenticated(second, trust));
    }
  }
}

// iCloud writes one DKIM field per signature: a second one (the sender's
// relay signing too) keeps the run, and SPF after it is read. A copy of
// the provider's genuine run right before or after its failing one is a
// second reading: the failure counts, the copy's passes do not.
TEST(AuthLayouts, RunsBelowTheEntry) {
  const Layout icloud = read_layout("icloud.txt");
  ASSERT_TRUE(icloud.sender_trace);
  const AuthservTrust icloud_trust = authserv_trust_for_host("imap.mail.me.com", "kunde@icloud.com");
  HeaderList relay_signed = icloud.headers;
  const auto dkim = std::ranges::find_if(relay_signed, [](const auto& field) {
    return is_auth_field(field) && field.second.starts_with("dkim-verifier.icloud.com");
  });
  ASSERT_NE(dkim, relay_signed.end());
  relay_signed.insert(dkim + 1, {"Authentication-Results", "dkim-verifier.icloud.com; dkim=pass header.d=relay.example"});
  const AuthFields fields = read_auth_fields(relay_signed, icloud_trust);
  ASSERT_TRUE(fields.results);
  EXPECT_EQ(fields.results->spf, AuthResult::Pass);
  EXPECT_EQ(fields.results->signatures.size(), 2u);
  EXPECT_TRUE(authenticated(relay_signed, icloud_trust));

  const Layout proton = read_layout("proton.txt");
  ASSERT_TRUE(proton.sender_trace);
  const AuthservTrust proton_trust = authserv_trust_for_host("127.0.0.1", "kunde@proton.me");
  HeaderList genuine;
  for (std::size_t i = 0; i < proton.sender_part; ++i)
    if (is_auth_field(proton.headers[i])) genuine.push_back(proton.headers[i]);
  const HeaderList fails = failing(proton);
  for (const std::size_t at : {*proton.sender_trace, proton.sender_part}) {
    SCOPED_TRACE(at);
    HeaderList two = fails;
    two.insert(two.begin() + static_cast<std::ptrdiff_t>(at), genuine.begin(), genuine.end());
    const AuthFields read = read_auth_fields(two, proton_trust);
    ASSERT_TRUE(read.results);
    EXPECT_EQ(read.results->dmarc, AuthResult::Fail);
    EXPECT_EQ(read.results->spf, AuthResult::Fail);
    EXPECT_FALSE(authenticated(two, proton_trust));
    // Only the DMARC field copied, its run cut short by the sender's Received line.
    HeaderList part = fails;
    part.insert(part.begin() + static_cast<std::ptrdiff_t>(at), genuine.front());
    EXPECT_FALSE(authenticated(part, proton_trust));
  }
}

// mailbox.org and T-Online append their field after the sender's part. It
// counts only on mail that entered at their inbound MX: mail that one of
// their own users submitted gets no such tail, and there the last fields are
// the sender's; mailbox.org's tail names the queue id of its entry hop, which
// a sender who writes a tail himself cannot know. T-Online's tail names none,
// so it counts only against the mail: alone it authenticates nothing.
// mailbox.org's real field holds no result; here it is filled.
TEST(AuthLayouts, FieldsAppendedAfterTheSender) {
  const std::string pass = "spf=pass smtp.mailfrom=paypal.com; dkim=pass header.d=paypal.com; dmarc=pass";
  struct Case {
    std::string_view name;
    std::string_view file, host, user;
    std::string tail_value;                  // the tail's field, "" as the fixture holds it
    std::string_view submitted_entry;        // "": the real entry hop; else this one, the field above it gone
    bool authenticated;
    std::string_view queue_id = {};          // "": the tail's queue id as the fixture holds it
  };
  const Case cases[] = {
      {"mailbox.org with results", "mailboxorg.txt", "imap.mailbox.org", "kunde@mailbox.org",
       "mx2.mailbox.org; " + pass, "", true},
      {"mailbox.org another queue id", "mailboxorg.txt", "imap.mailbox.org", "kunde@mailbox.org",
       "mx2.mailbox.org; " + pass, "", false, "C4D21A1BCF"},
      {"mailbox.org failing", "mailboxorg.txt", "imap.mailbox.org", "kunde@mailbox.org",
       "mx2.mailbox.org; spf=fail smtp.mailfrom=paypal.com; dkim=fail header.d=paypal.com; dmarc=fail", "", false},
      {"mailbox.org other id", "mailboxorg.txt", "imap.mailbox.org", "kunde@mailbox.org",
       "mx2.mailbox.org.forger.example; " + pass, "", false},
      {"mailbox.org submitted", "mailboxorg.txt", "imap.mailbox.org", "kunde@mailbox.org",
       "mx2.mailbox.org; " + pass,
       "from [192.168.1.16] (unknown [198.51.100.23]) by smtp1.mailbox.org (Postfix) with ESMTPSA id 1Ab2", false},
      {"t-online tail only", "tonline.txt", "secureimap.t-online.de", "kunde@t-online.de", "",
       "from g116.gb126d70.use4.send.mailgun.net ([204.220.169.116]) by mailin24.mgt.mul.t-online.de with "
       "(TLSv1.2:ECDHE-RSA-AES256-GCM-SHA384 encrypted) esmtp id 1vaXYT-2Xk4zp0",
       false},  // a tail that names no queue id of the entry only makes results worse
      {"t-online failing", "tonline.txt", "secureimap.t-online.de", "kunde@t-online.de",
       "mailin24.aul.t-online.de; dkim=fail header.d=paypal.com; dkim-atps=neutral", "", false},
      {"t-online submitted", "tonline.txt", "secureimap.t-online.de", "kunde@t-online.de", "",
       "from helios.localnet ([198.51.100.23]) by fwd80.t-online.de with (TLSv1.3:TLS_AES_256_GCM_SHA384 "
       "encrypted) esmtp id 1vacPX-2VeEM40",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layout layout = read_layout(c.file);
    ASSERT_TRUE(layout.tail);
    if (!c.tail_value.empty()) {
      const auto field = std::find_if(layout.headers.begin() + static_cast<std::ptrdiff_t>(*layout.tail),
                                      layout.headers.end(), is_auth_field);
      ASSERT_NE(field, layout.headers.end());
      field->second = c.tail_value;
    }
    if (!c.queue_id.empty()) {
      const auto field = std::ranges::find(layout.headers, std::string("X-Rspamd-Queue-Id"),
                                           &std::pair<std::string, std::string>::first);
      ASSERT_NE(field, layout.headers.end());
      field->second = std::string(c.queue_id);
    }
    if (!c.submitted_entry.empty()) {
      layout.headers[layout.entry].second = std::string(c.submitted_entry);
      HeaderList kept;
      for (std::size_t i = 0; i < layout.headers.size(); ++i)
        if (i > layout.entry || !is_auth_field(layout.headers[i])) kept.push_back(layout.headers[i]);
      layout.headers = std::move(kept);
    }
    const AuthservTrust trust = authserv_trust_for_host(c.host, c.user);
    EXPECT_EQ(authenticated(layout.headers, trust), c.authenticated);
  }
}

// Linear in the header block: a sender's thousands of fields below a provider
// that writes below its entry (iCloud, one field per id) are each looked at
// once; the report names a few. The same for signatures.
TEST(AuthLayouts, ManyFieldsBelowTheEntry) {
  Layout layout = read_layout("icloud.txt");
  ASSERT_GT(layout.sender_part, 0u);
  HeaderList forged;
  for (int i = 0; i < 20000; ++i)
    forged.push_back({"Authentication-Results", "x" + std::to_string(i) + ".icloud.com; dkim=pass header.d=paypal.com"});
  layout.headers.insert(layout.headers.begin() + static_cast<std::ptrdiff_t>(layout.sender_part), forged.begin(),
                        forged.end());
  const AuthFields fields = read_auth_fields(layout.headers, authserv_trust_for_host("imap.mail.me.com"));
  EXPECT_EQ(fields.outside_count, 20000u);
  EXPECT_EQ(fields.read_ids.size(), 5u);

  // A sender's 20,000 signatures, each in both of T-Online's fields: each read once.
  Layout tonline = read_layout("tonline.txt");
  std::string results;
  for (int i = 0; i < 20000; ++i) results += "; dkim=pass header.d=s" + std::to_string(i) + ".example";
  for (std::size_t i = 0; i < tonline.headers.size(); ++i)
    if (tonline.providers(i) && is_auth_field(tonline.headers[i])) tonline.headers[i].second += results;
  const AuthFields signed_many = read_auth_fields(tonline.headers, authserv_trust_for_host("secureimap.t-online.de"));
  ASSERT_TRUE(signed_many.results);
  EXPECT_EQ(signed_many.results->signatures.size(), 20001u);
}

}  // namespace
}  // namespace bjw
