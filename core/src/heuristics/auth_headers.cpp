#include "heuristics/auth_headers.h"
#include "heuristics/registrable_domain.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <set>

#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "text/template.h"
#include "text/unicode.h"

namespace bjw {
namespace {

constexpr std::array<std::string_view, 7> kResultNames = {"pass",     "fail",      "softfail", "neutral",
                                                          "none",     "temperror", "permerror"};

// The foreign ids a report names at most (a mail may carry thousands of fields).
constexpr std::size_t kShownForeignIds = 5;
// The ids of read fields a report names at most (iCloud writes five).
constexpr std::size_t kShownReadIds = 8;

// Providers whose Authentication-Results ids are not under the registrable
// domain of their IMAP/POP3 host, or that run several domains as one: the ids
// each writes, where, and which hops are its own, as read from mail received
// there (core/tests/data/auth_providers/ holds one such header block per row,
// SOURCES.md there the mail each was copied from).
struct ProviderIds {
  std::vector<std::string_view> accounts;     // registrable domains of their mail hosts and mail addresses
  std::vector<std::string_view> domains;      // the domains their authserv-ids lie in (named in reports)
  std::vector<std::string_view> ids;          // the ids they write: a name, or "*.domain" for any below it
  std::vector<std::string_view> hosts;        // the domains of their Received "by" hosts
  std::vector<std::string_view> entry_hosts;  // receiving hosts that only take mail from outside
  std::vector<std::string_view> ranges;       // their own address ranges, for hops between their hosts
  std::vector<AuthFieldSlot> below;           // their fields below the entry, in order
  bool below_after_sender_trace = false;      // under the Received lines that open the sender's part
  bool topmost_without_id = false;
  std::vector<std::string_view> tail;         // the names of the block's last fields, where they append theirs
  std::vector<std::string_view> tail_hosts;   // their inbound MX hosts, the entry of mail with that tail
  std::string_view tail_queue_id;             // the tail's field that repeats the entry hop's queue id
};
const std::vector<ProviderIds>& provider_ids() {
  static const std::vector<ProviderIds> table = {
      // "Received: from … by mx.google.com", then Received-SPF and one "Authentication-Results:
      // mx.google.com; …" (one "dkim=" per signature); its inner hops are "Received: by
      // 2002:a05:…" without a "from".
      {.accounts = {"gmail.com", "googlemail.com", "google.com"},
       .domains = {"google.com"},
       .ids = {"mx.google.com"},
       .hosts = {"google.com"},
       .entry_hosts = {"mx.google.com"},
       .below = {{}}},
      // Authentication-Results without an id and Received-SPF above "Received: from … by
      // *.mail.protection.outlook.com"; the inner hops are *.prod.outlook.com, *.exchangelabs.com
      // between addresses of 2603:1000::/24 (Microsoft's).
      {.accounts = {"outlook.com", "office365.com", "hotmail.com", "live.com", "outlook.de", "hotmail.de", "msn.com"},
       .domains = {"outlook.com", "microsoft.com"},
       .hosts = {"outlook.com", "office365.com", "exchangelabs.com", "microsoft.com"},
       .entry_hosts = {"mail.protection.outlook.com"},
       .ranges = {"2603:1000::/24", "2a01:111::/32", "40.92.0.0/15", "40.107.0.0/16", "52.100.0.0/14",
                  "104.47.0.0/17"},
       .topmost_without_id = true},
      // GMX and Web.de (one operator): "Authentication-Results: gmx.net; dkim=pass …" above "Received:
      // from NAME ([192.0.2.1]) by mx-ha.gmx.net (mxgmx…) with ESMTPS (Nemesis)"; NAME is the greeting.
      {.accounts = {"gmx.net", "gmx.de", "gmx.com", "gmx.at", "gmx.ch", "web.de"},
       .domains = {"gmx.net", "gmx.de", "gmx.com", "web.de"},
       .ids = {"gmx.net", "gmx.de", "gmx.com", "web.de"},
       .hosts = {"gmx.net", "gmx.de", "gmx.com", "web.de"},
       .entry_hosts = {"mx-ha.gmx.net", "mx-ha.web.de"}},
      // IONOS: the same platform, signed kundenserver.de, one DKIM-only field per signature above
      // "Received: from NAME ([192.0.2.1]) by mx.kundenserver.de (mxeue…) with ESMTPS (Nemesis)".
      {.accounts = {"ionos.de", "ionos.com", "1und1.de", "online.de", "kundenserver.de"},
       .domains = {"kundenserver.de"},
       .ids = {"kundenserver.de"},
       .hosts = {"kundenserver.de", "ionos.de", "ionos.com"},
       .entry_hosts = {"mx.kundenserver.de"}},
      // "Received: from 127.0.0.1 by atlas-production.….omega.yahoo.com with HTTP", Received-SPF
      // and one "Authentication-Results: atlas-production.….yahoo.com; …" under it, all above the
      // entry "Received: from 192.0.2.1 (EHLO …) by 10.x.x.x with SMTPs".
      {.accounts = {"yahoo.com", "aol.com", "yahoo.de", "ymail.com"},
       .domains = {"yahoo.com", "aol.com"},
       .ids = {"*.yahoo.com", "*.aol.com"},
       .hosts = {"yahoo.com", "aol.com"}},
      // "Received: from … by p00-icloudmta-smtpin-… (Postfix)", the Received lines the sender's side
      // wrote, X-Apple-MoveToFolder, then one field per mechanism in this order (ARC's not always,
      // DKIM's one per signature), among X-DMARC-Policy and X-DMARC-Info, Received-SPF before the last.
      {.accounts = {"me.com", "icloud.com", "mac.com"},
       .domains = {"icloud.com"},
       .ids = {"bimi.icloud.com", "arc.icloud.com", "dmarc.icloud.com", "dkim-verifier.icloud.com", "spf.icloud.com"},
       .hosts = {"icloud.com", "me.com", "apple.com"},
       .below = {{"bimi.icloud.com", "bimi"},
                 {"arc.icloud.com", "arc"},
                 {"dmarc.icloud.com", "dmarc"},
                 {"dkim-verifier.icloud.com", "dkim", true},
                 {"spf.icloud.com", "spf"}},
       .below_after_sender_trace = true},
      // Several Authentication-Results of phl-mx-NN.messagingengine.com above "Received: from … by
      // phl-mx-NN.messagingengine.com (Postfix)"; inner hops *.internal and Cyrus hosts without a dot.
      {.accounts = {"fastmail.com", "messagingengine.com", "fastmail.fm"},
       .domains = {"messagingengine.com", "fastmail.com"},
       .ids = {"*.messagingengine.com"},
       .hosts = {"messagingengine.com", "fastmail.com"}},
      // Postfix at "Received: from … by mailin….protonmail.ch", the Received lines the sender's
      // side wrote, then one field per check of mail.protonmail.ch: DMARC, SPF, ARC, DKIM.
      {.accounts = {"proton.me", "protonmail.com", "protonmail.ch", "pm.me"},
       .domains = {"protonmail.ch", "proton.ch", "proton.me"},
       .ids = {"mail.protonmail.ch"},
       .hosts = {"protonmail.ch", "proton.ch", "proton.me"},
       .entry_hosts = {"mailin.protonmail.ch"},
       .below = {{{}, "dmarc"}, {{}, "spf"}, {{}, "arc"}, {{}, "dkim"}},
       .below_after_sender_trace = true},
      // Three posteo.de fields (DMARC, SPF, DKIM) and X-Posteo-TLS-Received-Status above
      // "Received: from … by mxNN.posteo.de (Postfix)"; the hops on top run through mailinNN and
      // proxyNN.posteo.de to Dovecot's LMTP at proxyNN/dovecotNN.posteo.name.
      {.accounts = {"posteo.de", "posteo.net"},
       .domains = {"posteo.de"},
       .ids = {"posteo.de"},
       .hosts = {"posteo.de", "posteo.name"}},
      // Postfix at "Received: from … by mx2.mailbox.org", LMTP hops through
      // director-NN.heinlein-hosting.de on top; its rspamd appends "Authentication-Results:
      // mx2.mailbox.org" (without a result where it checked none), X-Rspamd-Queue-Id,
      // X-Spamd-Result and X-Rspamd-Server after the whole header, below the sender's fields; the
      // queue id there is the one of the entry hop ("by mx2.mailbox.org (Postfix) with ESMTP id …").
      {.accounts = {"mailbox.org"},
       .domains = {"mailbox.org"},
       .ids = {"*.mailbox.org"},
       .hosts = {"mailbox.org", "heinlein-hosting.de"},
       .tail = {kAuthenticationResults, "X-Rspamd-Queue-Id", "X-Spamd-Result", "X-Rspamd-Server"},
       .tail_hosts = {"mx1.mailbox.org", "mx2.mailbox.org"},
       .tail_queue_id = "X-Rspamd-Queue-Id"},
      // "Received: from … by mailinNN.mgt.mul.t-online.de with (TLS…) esmtp", a DKIM-only field of
      // that id above it on some mails, LMTP to ehead…aul.t-online.de on top; after the whole
      // header X-TOI-* fields, X-ENVELOPE-TO and "Authentication-Results: mailinNN.aul.t-online.de;
      // dkim=…; dkim-atps=neutral" last.
      {.accounts = {"t-online.de"},
       .domains = {"t-online.de"},
       .ids = {"*.t-online.de"},
       .hosts = {"t-online.de"},
       .tail = {"X-ENVELOPE-TO", kAuthenticationResults},
       .tail_hosts = {"mgt.mul.t-online.de"}},
  };
  return table;
}

bool under(std::string_view host, std::string_view domain) {
  return host == domain ||
         (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.');
}

bool under_any(std::string_view host, const std::vector<std::string>& domains) {
  return std::ranges::any_of(domains, [&](const std::string& domain) { return under(host, domain); });
}

bool trusted_id(std::string_view id, const AuthservTrust& trust) {
  if (trust.ids.empty()) return under_any(id, trust.domains);
  return std::ranges::any_of(trust.ids, [&](const std::string& own) {
    if (own.starts_with("*.")) {
      const std::string_view domain = std::string_view(own).substr(2);
      return id.size() > domain.size() && under(id, domain);
    }
    return id == own;
  });
}

// The words of a field's value: comments (nested, with quoted pairs) taken
// out, split at white space and ";". Microsoft writes "header.d=x.org;dmarc=pass",
// Yahoo "dmarc=pass(p=REJECT)". Written by hand: no library of the stack
// reads this grammar (RFC 8601), and only its words are needed.
// With `units`, every ";" outside comments stands as a word of its own: it
// ends one result's properties.
std::vector<std::string> result_words(std::string_view value, bool units = false) {
  std::string plain;
  plain.reserve(value.size());
  int depth = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (depth > 0 && c == '\\') {
      ++i;  // a quoted pair inside a comment
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && depth > 0) {
      if (--depth == 0) plain.push_back(' ');
    } else if (depth == 0) {
      if (c == ';' && units) plain += " ; ";
      else plain.push_back(c == ';' ? ' ' : c);
    }
  }
  std::vector<std::string> words;
  for (std::string_view word : split_white_space(plain)) words.emplace_back(word);
  return words;
}

std::optional<AuthResult> parse_result(std::string_view value) {
  for (std::size_t i = 0; i < kResultNames.size(); ++i) {
    if (kResultNames[i] == value) return static_cast<AuthResult>(i);
  }
  return std::nullopt;
}

std::string_view result_text(const std::optional<AuthResult>& r) {
  return r ? kResultNames[static_cast<std::size_t>(*r)] : std::string_view("n/a");
}

// An address literal, as a Received header writes it ("192.0.2.1",
// "[192.0.2.1]", "[IPv6:2001:db8::1]", "2001:db8::1"), in network order.
struct IpLiteral {
  bool v6 = false;
  std::array<unsigned char, 16> bytes{};
};
std::optional<IpLiteral> ip_literal(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  if (text.size() > 5 && equals_ignore_ascii_case(text.substr(0, 5), "IPv6:")) text.remove_prefix(5);
  if (text.empty() || text.size() > 45) return std::nullopt;
  const std::string literal(text);
  IpLiteral ip;
  if (inet_pton(AF_INET, literal.c_str(), ip.bytes.data()) == 1) return ip;
  ip.v6 = true;
  if (inet_pton(AF_INET6, literal.c_str(), ip.bytes.data()) == 1) return ip;
  return std::nullopt;
}

// Loopback, private, shared (RFC 6598), link-local and unique local
// addresses: this side of a provider's network, never a sender on the Internet.
bool inside_address(const IpLiteral& ip) {
  const auto& b = ip.bytes;
  if (!ip.v6) {
    return b[0] == 127 || b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 100 && (b[1] & 0xC0) == 64) || (b[0] == 169 && b[1] == 254);
  }
  const bool loopback = std::all_of(b.begin(), b.begin() + 15, [](unsigned char c) { return c == 0; }) && b[15] == 1;
  return loopback || (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
}

std::optional<AddressRange> parse_range(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::optional<IpLiteral> ip = ip_literal(text.substr(0, slash));
  if (!ip) return std::nullopt;
  AddressRange range;
  range.bytes.assign(ip->bytes.begin(), ip->bytes.begin() + (ip->v6 ? 16 : 4));
  for (char c : text.substr(slash + 1)) range.prefix = range.prefix * 10 + (c - '0');
  return range;
}

bool in_range(const IpLiteral& ip, const AddressRange& range) {
  if (range.bytes.size() != (ip.v6 ? 16u : 4u)) return false;
  for (int bit = 0; bit < range.prefix; ++bit) {
    const int mask = 0x80 >> (bit % 8);
    if ((ip.bytes[static_cast<std::size_t>(bit / 8)] & mask) != (range.bytes[static_cast<std::size_t>(bit / 8)] & mask))
      return false;
  }
  return true;
}

// A host name that exists inside one network only: no dot, "localhost", or
// one of the names kept for private use (.internal, .local, .localdomain, .lan).
bool inside_name(std::string_view host) {
  if (host.empty()) return false;
  if (!host.contains('.')) return true;
  for (std::string_view suffix : {".internal", ".local", ".localdomain", ".lan", ".home.arpa"})
    if (host.ends_with(suffix)) return true;
  return false;
}

const std::vector<std::string>& provider_hosts(const AuthservTrust& trust) {
  return trust.hosts.empty() ? trust.domains : trust.hosts;
}

// One Received header: the words before "by" (the "from" part, comments
// included, for the addresses they hold) and the receiving host. The
// grammar's words are all that is needed (RFC 5321 section 4.4); its
// comments nest.
struct ReceivedHop {
  bool has_from = false;
  std::string from_host;              // lower case, trailing dot removed
  std::optional<std::string> rdns;    // the first word of the first comment of the "from" part, when a name
  // The receiving server wrote that the connecting address has no reverse
  // name ("(unknown [192.0.2.1])"): the greeting is then the sender's word
  // alone.
  bool no_reverse_name = false;
  std::optional<IpLiteral> from_ip;   // the last address literal of the "from" part: the connecting host's
  std::optional<std::string> by_host; // lower case, trailing dot removed; none without "by"
  std::string with;                   // the protocol after "with", lower case: what the receiving side wrote
  std::string id;                     // the word after "id", as written: the receiving side's queue id
};

std::string host_word(std::string_view word) {
  while (!word.empty() && (word.back() == ';' || word.back() == ',')) word.remove_suffix(1);
  std::string host = ascii_lower(word);
  while (host.ends_with('.')) host.pop_back();
  return host;
}

ReceivedHop parse_received(std::string_view value) {
  // Words outside comments, and the words of the "from" part's comments.
  ReceivedHop hop;
  enum class Part { Start, From, Done } part = Part::Start;
  int depth = 0;
  bool first_comment = true;
  std::string word;
  std::string comment_word;
  bool comment_first_word = true;
  bool expect_with = false;
  bool expect_id = false;
  const auto address_of = [&](std::string_view text) {
    if (std::optional<IpLiteral> ip = ip_literal(text)) hop.from_ip = ip;
  };
  const auto end_word = [&] {
    if (word.empty()) return;
    if (part == Part::Start) {
      if (equals_ignore_ascii_case(word, "from")) {
        part = Part::From;
        hop.has_from = true;
      } else if (equals_ignore_ascii_case(word, "by")) {
        part = Part::Done;
        hop.by_host = std::string();
      } else {
        part = Part::Done;  // neither "from" nor "by" first: no hop of the grammar
      }
    } else if (part == Part::From) {
      if (equals_ignore_ascii_case(word, "by")) {
        part = Part::Done;
        hop.by_host = std::string();
      } else {
        if (hop.from_host.empty()) hop.from_host = host_word(word);
        address_of(host_word(word));
      }
    } else if (hop.by_host && hop.by_host->empty()) {
      hop.by_host = host_word(word);
    } else if (hop.by_host && expect_with) {
      hop.with = host_word(word);
      expect_with = false;
    } else if (hop.by_host && expect_id) {
      std::string_view id = word;
      while (id.ends_with(';') || id.ends_with(',')) id.remove_suffix(1);
      hop.id = id;
      expect_id = false;
    } else if (hop.by_host && hop.id.empty() && equals_ignore_ascii_case(word, "id")) {
      expect_id = true;
    } else if (hop.by_host && hop.with.empty()) {
      expect_with = equals_ignore_ascii_case(word, "with");
    }
    word.clear();
  };
  const auto end_comment_word = [&] {
    if (comment_word.empty()) return;
    std::string_view text = comment_word;
    while (!text.empty() && (text.back() == ')' || text.back() == ';' || text.back() == ',')) text.remove_suffix(1);
    if (!text.empty()) {
      const bool literal = text.front() == '[' || ip_literal(text).has_value();
      if (first_comment && comment_first_word && equals_ignore_ascii_case(text, "unknown")) hop.no_reverse_name = true;
      if (literal) {
        address_of(text);
      } else if (first_comment && comment_first_word && !equals_ignore_ascii_case(text, "unknown") &&
                 !equals_ignore_ascii_case(text, "EHLO") && !equals_ignore_ascii_case(text, "HELO") &&
                 !text.contains('=')) {
        hop.rdns = host_word(text);
      }
      comment_first_word = false;
    }
    comment_word.clear();
  };
  for (std::size_t i = 0; i < value.size() && (hop.with.empty() || hop.id.empty()); ++i) {
    const char c = value[i];
    if (depth > 0) {
      if (c == '\\') {
        ++i;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (--depth == 0) {
          if (part == Part::From) end_comment_word();
          first_comment = first_comment && part != Part::From;
          comment_first_word = true;
        }
      } else if (part == Part::From) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') end_comment_word();
        else comment_word.push_back(c);
      }
    } else if (c == '(') {
      end_word();
      ++depth;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';') {
      end_word();
      if (c == ';' && part != Part::From) break;  // the date follows
    } else {
      word.push_back(c);
    }
  }
  end_word();
  if (hop.by_host && hop.by_host->empty()) hop.by_host.reset();
  return hop;
}

bool providers_host(std::string_view host, const AuthservTrust& trust) {
  return under_any(host, provider_hosts(trust)) || inside_name(host) || ip_literal(host).has_value();
}

// Whether the hop took the mail from a host of the provider: no "from" part
// (a hop inside one server), a local delivery protocol (LMTP: the mail store
// taking mail from the provider's own MX), an inside address or one of the
// provider's ranges, or a public address whose checked reverse name lies under
// the provider's own domains; a name alone without an address only when it
// names no host on the Internet ("mx6", "compute1.internal"). The greeting
// never counts: a sender can greet with any name ("mout.gmx.net"), and a
// server that writes no reverse name (GMX, Dovecot) leaves only the greeting.
bool from_inside(const ReceivedHop& hop, const AuthservTrust& trust) {
  if (!hop.has_from || hop.with.starts_with("lmtp")) return true;
  if (hop.from_ip) {
    if (inside_address(*hop.from_ip)) return true;
    if (std::ranges::any_of(trust.ranges, [&](const AddressRange& r) { return in_range(*hop.from_ip, r); }))
      return true;
    return hop.rdns && under_any(*hop.rdns, provider_hosts(trust));
  }
  return inside_name(hop.from_host);
}

// The provider's part of the header list: [0, above_end) above its entry
// hop's Received, and from below_begin on the trace fields right under it.
struct ProviderPlace {
  std::size_t above_end = 0;
  std::size_t below_begin = 0;  // the header after the entry Received
  bool has_entry = false;
  bool inbound = false;  // the entry hop's receiving host is one of the provider's `tail_hosts`
  std::string entry_id;  // the queue id the entry hop's receiving side wrote
};

ProviderPlace provider_place(const HeaderList& headers, const AuthservTrust& trust) {
  ProviderPlace place{.above_end = headers.size()};
  std::optional<std::size_t> entry;
  std::string entry_by;
  std::string entry_id;
  const auto one_of = [](const std::string& host, const std::vector<std::string>& domains) {
    return std::ranges::any_of(domains, [&](const std::string& d) { return under(host, d); });
  };
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (!equals_ignore_ascii_case(headers[i].first, "Received")) continue;
    ReceivedHop hop = parse_received(headers[i].second);
    if (!hop.by_host) continue;  // a trace line of no hop ("(qmail 1 invoked by uid 89)") moves no boundary
    if (!providers_host(*hop.by_host, trust)) {
      if (!entry) place.above_end = i;  // no hop of the provider: only the fields above this one are its own
      break;
    }
    entry = i;
    entry_by = std::move(*hop.by_host);
    entry_id = std::move(hop.id);
    if (one_of(entry_by, trust.entry_hosts) || !from_inside(hop, trust)) break;
  }
  if (entry) {
    place.above_end = *entry;
    place.below_begin = *entry + 1;
    place.has_entry = true;
    place.inbound = one_of(entry_by, trust.tail_hosts);
    place.entry_id = std::move(entry_id);
  }
  return place;
}

// The trace fields a provider writes with its own below its entry Received.
bool below_entry_trace_field(std::string_view name) {
  for (std::string_view field :
       {kAuthenticationResults, std::string_view("Received-SPF"), std::string_view("X-Originating-IP"),
        std::string_view("X-ARC-Info"), std::string_view("X-DMARC-Info"), std::string_view("X-DMARC-Policy"),
        std::string_view("X-Apple-MoveToFolder")})
    if (equals_ignore_ascii_case(name, field)) return true;
  return false;
}

}  // namespace

AuthservTrust authserv_trust_for_host(std::string_view server_host, std::string_view account_address) {
  std::string host = ascii_lower(trim(server_host));
  while (host.ends_with('.')) host.pop_back();
  AuthservTrust trust;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::optional<IpLiteral> address = ip_literal(host);
  const std::optional<std::string> registrable = address ? std::nullopt : registrable_domain(host);
  std::string own = registrable.value_or(host);
  if (own.empty()) return trust;
  const auto provider_of = [](std::string_view domain) -> const ProviderIds* {
    for (const ProviderIds& provider : provider_ids())
      if (std::ranges::find(provider.accounts, domain) != provider.accounts.end()) return &provider;
    return nullptr;
  };
  const ProviderIds* provider = provider_of(own);
  // A local bridge (a Proton-style bridge on 127.0.0.1) serves the mail of the provider of the account's address.
  if (!provider && ((address && inside_address(*address)) || host == "localhost")) {
    std::string domain = ascii_lower(trim(account_address.substr(account_address.rfind('@') + 1)));
    while (domain.ends_with('.')) domain.pop_back();
    if (account_address.contains('@') && !domain.empty()) {
      if (const std::optional<std::string> mail_domain = registrable_domain(domain)) {
        if ((provider = provider_of(*mail_domain))) own = *mail_domain;
      }
    }
  }
  if (provider) {
    for (std::string_view d : provider->domains) trust.domains.emplace_back(d);
    for (std::string_view id : provider->ids) trust.ids.emplace_back(id);
    for (std::string_view h : provider->hosts) trust.hosts.emplace_back(h);
    for (std::string_view e : provider->entry_hosts) trust.entry_hosts.emplace_back(e);
    for (std::string_view r : provider->ranges)
      if (std::optional<AddressRange> range = parse_range(r)) trust.ranges.push_back(std::move(*range));
    trust.below = provider->below;
    trust.below_after_sender_trace = provider->below_after_sender_trace;
    trust.topmost_without_id = provider->topmost_without_id;
    for (std::string_view t : provider->tail) trust.tail.emplace_back(t);
    for (std::string_view h : provider->tail_hosts) trust.tail_hosts.emplace_back(h);
    trust.tail_queue_id = provider->tail_queue_id;
  }
  if (std::ranges::find(trust.domains, own) == trust.domains.end()) trust.domains.insert(trust.domains.begin(), own);
  if (!trust.hosts.empty() && std::ranges::find(trust.hosts, own) == trust.hosts.end())
    trust.hosts.insert(trust.hosts.begin(), own);
  return trust;
}

std::optional<std::string> authserv_id(std::string_view value) {
  const std::vector<std::string> words = result_words(value);
  if (words.empty()) return std::nullopt;
  std::string_view id = words.front();
  if (id.size() >= 2 && id.front() == '"' && id.back() == '"') id = id.substr(1, id.size() - 2);
  if (id.empty() || id.contains('=')) return std::nullopt;
  return ascii_lower(id);
}

// The one mechanism a field reports ("dkim"), empty for none or several.
std::string only_mechanism(std::string_view value) {
  std::string mechanism;
  for (const std::string& word : result_words(value)) {
    const std::size_t eq = word.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    const std::string key = ascii_lower(std::string_view(word).substr(0, eq));
    if (key.contains('.') || key == "reason") continue;
    if (!mechanism.empty() && mechanism != key) return {};
    mechanism = key;
  }
  return mechanism;
}

// Two readings of a provider's fields below its entry that cannot be told
// apart (a second run right after the first): per mechanism the worse result
// (absent counts worse than a pass), every signature that did not pass, and
// a passing signature only where both carry it.
static AuthResults worse_of(const AuthResults& a, const AuthResults& b) {
  const auto rank = [](const std::optional<AuthResult>& r) {
    if (!r) return 1;
    switch (*r) {
      case AuthResult::Pass: return 0;
      case AuthResult::None: return 2;
      case AuthResult::Neutral: return 3;
      case AuthResult::Temperror: return 4;
      case AuthResult::Permerror: return 5;
      case AuthResult::Softfail: return 6;
      case AuthResult::Fail: return 7;
    }
    return 7;
  };
  const auto worse = [&](const std::optional<AuthResult>& x, const std::optional<AuthResult>& y) {
    return rank(x) >= rank(y) ? x : y;
  };
  AuthResults out;
  out.spf = worse(a.spf, b.spf);
  out.dmarc = worse(a.dmarc, b.dmarc);
  for (const AuthResults* side : {&a, &b}) {
    const AuthResults& other = side == &a ? b : a;
    for (const DkimSignature& signature : side->signatures) {
      const bool both = std::ranges::find(other.signatures, signature) != other.signatures.end();
      if (signature.result != AuthResult::Pass || (both && side == &a)) out.signatures.push_back(signature);
    }
  }
  out.dkim = dkim_for_sender(out, {});
  return out;
}

// The provider's field among the last fields of the block, where it appends
// them after the sender's (`tail`): those fields in that order, below the
// entry of mail that came in at its inbound MX, the field with one of its ids,
// and where the tail repeats the entry hop's queue id (`tail_queue_id`), that
// id: the sender writes above them only, so a copy of them in his part is his,
// and he cannot know the id his mail gets at the provider's MX.
static std::optional<std::size_t> tail_field(const HeaderList& headers, const AuthservTrust& trust,
                                             const ProviderPlace& place) {
  if (trust.tail.empty() || !place.inbound || headers.size() < place.below_begin + trust.tail.size())
    return std::nullopt;
  const std::size_t begin = headers.size() - trust.tail.size();
  std::optional<std::size_t> field;
  for (std::size_t k = 0; k < trust.tail.size(); ++k) {
    const auto& [name, value] = headers[begin + k];
    if (!equals_ignore_ascii_case(name, trust.tail[k])) return std::nullopt;
    if (equals_ignore_ascii_case(name, kAuthenticationResults)) field = begin + k;
    if (!trust.tail_queue_id.empty() && equals_ignore_ascii_case(name, trust.tail_queue_id) &&
        (place.entry_id.empty() || trim(value) != place.entry_id))
      return std::nullopt;
  }
  if (!field) return std::nullopt;
  const std::optional<std::string> id = authserv_id(headers[*field].second);
  if (!id || !trusted_id(*id, trust)) return std::nullopt;
  return field;
}

AuthFields read_auth_fields(const HeaderList& headers, const AuthservTrust& trust) {
  AuthFields fields;
  const ProviderPlace place = provider_place(headers, trust);
  const std::optional<std::size_t> tail = tail_field(headers, trust, place);
  bool first_at_place = true;  // no field of the provider's place yet
  // One run's fields: per mechanism the first result reported, every signature
  // once (OpenDKIM writes one field per signature; T-Online the same one above its
  // entry and in its tail), `seen` keeping it linear in the signatures.
  using SignatureKey = std::pair<AuthResult, std::string>;
  const auto merge = [](AuthResults& merged, std::set<SignatureKey>& seen, const std::string& value) {
    AuthResults own = parse_authentication_results(value);
    if (!merged.spf) merged.spf = own.spf;
    if (!merged.dmarc) merged.dmarc = own.dmarc;
    for (DkimSignature& signature : own.signatures)
      if (seen.emplace(signature.result, signature.domain).second) merged.signatures.push_back(std::move(signature));
  };
  std::set<SignatureKey> read_signatures;
  const auto read = [&](const std::string& value, const std::optional<std::string>& id) {
    merge(fields.results ? *fields.results : fields.results.emplace(), read_signatures, value);
    const std::string shown = id.value_or("");
    if (fields.read_ids.size() < kShownReadIds && std::ranges::find(fields.read_ids, shown) == fields.read_ids.end())
      fields.read_ids.push_back(shown);
  };
  const auto foreign = [&](const std::optional<std::string>& id) {
    ++fields.foreign_count;
    if (id && fields.foreign_ids.size() < kShownForeignIds &&
        std::ranges::find(fields.foreign_ids, *id) == fields.foreign_ids.end())
      fields.foreign_ids.push_back(*id);
  };
  // Below the entry hop: the provider's trace fields under its Received
  // (or under the Received lines that open the sender's part, where it
  // writes there), its fields among them in the order of its slots; read
  // only where it wrote none above (a provider writes at one place per mail).
  // Fields of its ids right after that run, or one out of the run's order,
  // are a second reading (a sender who copies the provider's fields next to
  // its own may have put his copy first): the worse of both counts.
  bool trusted_above = false;
  bool below_open = place.has_entry && !trust.below.empty();
  bool below_begun = false;  // a field of the provider's below its entry was read
  // The run ended, and since then only trace fields (and, where the provider
  // writes under the sender's Received lines, those).
  bool below_ended = false;
  std::vector<std::size_t> below_fields;
  std::vector<std::size_t> second_reading;
  std::size_t next_slot = 0;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const auto& [name, value] = headers[i];
    const bool auth = equals_ignore_ascii_case(name, kAuthenticationResults);
    const bool sender_trace = trust.below_after_sender_trace && equals_ignore_ascii_case(name, "Received");
    if (!auth && !below_entry_trace_field(name) && !sender_trace) below_ended = false;
    if (i >= place.below_begin && below_open && !below_entry_trace_field(name) && !(sender_trace && !below_begun)) {
      below_open = false;
      below_ended = sender_trace;  // a run cut short by the sender's Received lines: his copy above them
    }
    if (!auth) continue;
    const std::optional<std::string> id = authserv_id(value);
    if (i == tail) {
      // A tail that repeats the entry's queue id is the provider's own; one that
      // does not (T-Online's) could be the sender's where the provider wrote none,
      // so it can only make the results worse, never pass them.
      if (trust.tail_queue_id.empty())
        second_reading.push_back(i);
      else
        read(value, id);
      continue;
    }
    const bool own_id = id && trusted_id(*id, trust);
    const bool above = i < place.above_end;
    bool below = false;
    if (!above && i >= place.below_begin && below_open) {
      below_open = !trusted_above && own_id;
      if (below_open) {
        const std::string mechanism = only_mechanism(value);
        const auto fits = [&](const AuthFieldSlot& slot) {
          return (slot.id.empty() || slot.id == *id) && (slot.mechanism.empty() || slot.mechanism == mechanism);
        };
        if (next_slot > 0 && trust.below[next_slot - 1].repeats && fits(trust.below[next_slot - 1])) {
          below = true;  // the next signature's field
        } else {
          while (next_slot < trust.below.size() && !fits(trust.below[next_slot])) ++next_slot;
          below_open = next_slot < trust.below.size();
          below_ended = !below_open && below_begun;  // one of its fields out of order
          if (below_open) {
            below = true;
            // What follows the last slot is the sender's.
            if (++next_slot == trust.below.size() && !trust.below.back().repeats) {
              below_open = false;
              below_ended = true;
            }
          }
        }
        below_begun = below_begun || below;
      }
    }
    if (below) {
      below_fields.push_back(i);
      continue;
    }
    if (!above) {
      if (below_ended && own_id) second_reading.push_back(i);
      ++fields.outside_count;
      continue;
    }
    const bool trusted = id ? own_id : trust.topmost_without_id && first_at_place;
    first_at_place = false;
    if (trusted) {
      trusted_above = trusted_above || above;
      read(value, id);
    } else {
      foreign(id);
    }
  }
  for (std::size_t i : below_fields) read(headers[i].second, authserv_id(headers[i].second));
  if (fields.results && !second_reading.empty()) {
    AuthResults second;
    std::set<SignatureKey> second_signatures;
    for (std::size_t i : second_reading) merge(second, second_signatures, headers[i].second);
    fields.results = worse_of(*fields.results, second);
  }
  if (fields.results) fields.results->dkim = dkim_for_sender(*fields.results, {});
  return fields;
}

AuthResults parse_authentication_results(std::string_view value) {
  AuthResults results;
  constexpr std::string_view kHeaderD = "header.d=";
  constexpr std::string_view kHeaderI = "header.i=@";
  DkimSignature* signature = nullptr;  // the DKIM result whose properties follow
  bool domain_from_d = false;
  for (const std::string& word : result_words(value, true)) {
    if (word == ";") {
      signature = nullptr;
      continue;
    }
    const std::string token = ascii_lower(word);
    const std::size_t eq = token.find('=');
    if (eq == std::string::npos) continue;
    const std::string_view key = std::string_view(token).substr(0, eq);
    if (signature && (token.starts_with(kHeaderD) || (token.starts_with(kHeaderI) && !domain_from_d))) {
      domain_from_d = token.starts_with(kHeaderD);
      std::string_view domain = std::string_view(token).substr(domain_from_d ? kHeaderD.size() : kHeaderI.size());
      while (domain.starts_with('"')) domain.remove_prefix(1);
      while (domain.ends_with('"')) domain.remove_suffix(1);
      signature->domain = std::string(domain);
      continue;
    }
    if (key.contains('.') || key == "reason") continue;  // a property, or the reason of the result before
    signature = nullptr;
    const std::optional<AuthResult> result = parse_result(std::string_view(token).substr(eq + 1));
    if (!result) continue;
    if (key == "spf") {
      results.spf = result;
    } else if (key == "dmarc") {
      results.dmarc = result;
    } else if (key == "dkim") {
      signature = &results.signatures.emplace_back(DkimSignature{.result = *result});
      domain_from_d = false;
    }
  }
  results.dkim = dkim_for_sender(results, {});
  return results;
}

std::string format_auth_summary(const AuthResults& results) {
  std::string dkim(result_text(results.dkim));
  if (results.signatures.size() > 1) {
    std::vector<std::string> each;
    for (const DkimSignature& signature : results.signatures) {
      std::string one(result_text(signature.result));
      if (!signature.domain.empty()) one += " (" + signature.domain + ")";
      each.push_back(std::move(one));
    }
    dkim = join(each, " / ");
  }
  return fill("SPF={}, DKIM={}, DMARC={}", {result_text(results.spf), dkim, result_text(results.dmarc)});
}

bool dkim_aligned_with_sender(const DkimSignature& signature, std::string_view sender_domain) {
  return !sender_domain.empty() && !signature.domain.empty() && domains_related(signature.domain, sender_domain);
}

std::optional<AuthResult> dkim_for_sender(const AuthResults& results, std::string_view sender_domain) {
  const auto failure = [](AuthResult r) { return r != AuthResult::Pass && r != AuthResult::None && r != AuthResult::Neutral; };
  const auto first = [&](auto&& pick) -> std::optional<AuthResult> {
    for (const DkimSignature& signature : results.signatures)
      if (pick(signature)) return signature.result;
    return std::nullopt;
  };
  const auto aligned = [&](const DkimSignature& s) { return dkim_aligned_with_sender(s, sender_domain); };
  if (auto r = first([&](const DkimSignature& s) { return aligned(s) && failure(s.result); })) return r;
  if (auto r = first([&](const DkimSignature& s) { return aligned(s) && s.result == AuthResult::Pass; })) return r;
  if (auto r = first([&](const DkimSignature& s) { return failure(s.result); })) return r;
  if (!results.signatures.empty()) return results.signatures.front().result;
  return results.dkim;
}

bool dkim_aligned_pass(const AuthResults& results, std::string_view sender_domain) {
  return dkim_for_sender(results, sender_domain) == AuthResult::Pass &&
         std::ranges::any_of(results.signatures, [&](const DkimSignature& s) {
           return s.result == AuthResult::Pass && dkim_aligned_with_sender(s, sender_domain);
         });
}

CheckReport check_auth_headers(const HeaderList& headers, const AuthservTrust& trust, Lang lang,
                               std::string_view sender_domain) {
  CheckReport report = new_check_report(check_id::kAuthHeaders, lang);
  const AuthFields fields = read_auth_fields(headers, trust);
  // Why the other fields were not read.
  std::vector<Said::Value> ignored;
  if (fields.outside_count > 0)
    ignored.push_back(Said(TextId::auth_headers_ignored_outside, {std::to_string(fields.outside_count)}));
  if (fields.results && fields.foreign_count > 0)
    ignored.push_back(Said(TextId::auth_headers_ignored_foreign,
                           {std::to_string(fields.foreign_count),
                            fields.foreign_ids.empty() ? std::string("–") : join(fields.foreign_ids, ", ")}));
  if (!fields.results) {
    report.ran = false;
    const std::string foreign = fields.foreign_ids.empty() ? std::string("–") : join(fields.foreign_ids, ", ");
    if (fields.foreign_count == 0 && fields.outside_count == 0) {
      set_detail(report, Said(TextId::auth_headers_no_header), lang);
    } else if (fields.outside_count == 0) {
      set_detail(report, Said(TextId::auth_headers_only_foreign, {foreign, join(trust.domains, ", ")}), lang);
    } else {
      if (fields.foreign_count > 0)
        ignored.push_back(Said(TextId::auth_headers_ignored_foreign, {std::to_string(fields.foreign_count), foreign}));
      set_detail(report,
                 Said(TextId::frame_with_note,
                      {Said(TextId::auth_headers_none_at_providers_place, {join(trust.domains, ", ")}),
                       Said(TextId::frame_join_semicolon, ignored)}),
                 lang);
    }
    return report;
  }
  const AuthResults& results = *fields.results;
  const auto failed = [](const std::optional<AuthResult>& r) { return r == AuthResult::Fail; };
  std::vector<std::string> failures;
  if (failed(results.spf)) failures.emplace_back("SPF");
  if (failed(dkim_for_sender(results, sender_domain))) failures.emplace_back("DKIM");
  if (failed(results.dmarc)) failures.emplace_back("DMARC");
  const auto add = [&](float confidence, const Said& reason) {
    report.findings.push_back(heuristic_finding(ThreatCategory::EmailSpoofing, confidence, reason, lang));
  };
  if (failed(results.dmarc) || (failed(results.spf) && failed(results.dkim))) {
    add(0.75f, Said(TextId::auth_headers_failed, {join(failures, ", ")}));
  } else if (!failures.empty()) {
    add(0.5f, Said(TextId::auth_headers_failed, {join(failures, ", ")}));
  } else if (results.spf == AuthResult::Softfail) {
    add(0.3f, Said(TextId::auth_headers_softfail));
  }
  std::vector<std::string> named;
  for (const std::string& id : fields.read_ids) {
    if (!id.empty()) named.push_back(id);
  }
  std::vector<Said::Value> notes{named.empty() ? Said(TextId::auth_headers_read_without_id)
                                               : Said(TextId::auth_headers_read_from, {join(named, ", ")})};
  notes.insert(notes.end(), ignored.begin(), ignored.end());
  set_detail(report,
             Said(TextId::frame_with_note, {format_auth_summary(results), Said(TextId::frame_join_semicolon, notes)}),
             lang);
  return report;
}

}  // namespace bjw
