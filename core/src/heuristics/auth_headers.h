#pragma once
// The Authentication-Results header: its SPF, DKIM and DMARC results, the DKIM
// alignment test, and the `auth_headers` check. Only the fields of the
// reader's own provider count, known by their authserv-id (RFC 8601 section
// 5): anyone on the way, the sender included, can add such a field, and only
// the provider's own says what the provider checked. Pure; never fails.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "heuristics/address.h"
#include "records/findings.h"
#include "text/texts.h"

namespace bjw {

enum class AuthResult : std::uint8_t { Pass, Fail, Softfail, Neutral, None, Temperror, Permerror };

// One "dkim=" result: one signature, with the domain it names.
struct DkimSignature {
  AuthResult result = AuthResult::None;
  std::string domain;  // header.d, else the domain of header.i=@…; lower case; empty without either
  bool operator==(const DkimSignature&) const = default;
};

struct AuthResults {
  std::optional<AuthResult> spf;
  // Over all signatures, seen from no sender: the first failure, else the
  // first result (dkim_for_sender gives it for one sender).
  std::optional<AuthResult> dkim;
  std::optional<AuthResult> dmarc;
  std::vector<DkimSignature> signatures;  // each "dkim=" result, in order
  bool operator==(const AuthResults&) const = default;
};

inline constexpr std::string_view kAuthenticationResults = "Authentication-Results";

// Where a provider writes its own Authentication-Results, seen from the
// Received header of the hop where the mail entered it (its entry hop): above
// it (Postfix milters and policy services, Microsoft, GMX, IONOS, Yahoo,
// Fastmail), or in the trace fields below it (Gmail one field right under it;
// iCloud one per mechanism with an id each, Proton one per mechanism with one
// id, both under the Received lines the sender's side wrote on top of its
// part). Below the entry the sender's own part follows at once, so there the
// provider's fields are known by their order: one slot each, taken in order,
// each once, or once per signature where the provider writes one field each.
struct AuthFieldSlot {
  std::string id;         // the field's authserv-id; empty: any of the provider's
  std::string mechanism;  // the one mechanism the field reports ("dkim"); empty: any
  bool repeats = false;   // one field per signature (iCloud's DKIM)
  bool operator==(const AuthFieldSlot&) const = default;
};

// Network order: 4 or 16 bytes, and the prefix length.
struct AddressRange {
  std::vector<unsigned char> bytes;
  int prefix = 0;
  bool operator==(const AddressRange&) const = default;
};

// Whose Authentication-Results fields count for one account, and where. The
// program has no setting for the provider's authserv-id: it is the registrable
// domain of the account's mail server (imap.example.org gives example.org, and
// mx.example.org or example.org as an id count), or the host itself where it
// has none (an address, "localhost"); the big providers whose ids differ from
// their mail host are named in a table (imap.gmail.com: mx.google.com), which
// also says which ids each writes, where, and which hops are its own. A field
// counts only in the provider's own part of the header block
// (read_auth_fields).
struct AuthservTrust {
  std::vector<std::string> domains;  // lower case; shown in reports, and the ids trusted where `ids` is empty
  // The ids the provider writes: a name, or "*.domain" for any name below
  // domain; empty: an id equal to one of `domains`, or ending in "." and one.
  std::vector<std::string> ids;
  // The provider writes its fields without an authserv-id (Microsoft's
  // Exchange Online, "spf=pass ..."): the topmost field of its place counts
  // when it has none.
  bool topmost_without_id = false;
  // Its fields below its entry Received, in order; empty: it writes them
  // above only.
  std::vector<AuthFieldSlot> below;
  // It writes them under the Received lines that open the sender's part
  // (iCloud, Proton: "Received: by mail-…google.com" stands between its entry
  // and its fields), not right under its entry.
  bool below_after_sender_trace = false;
  // The domains of the provider's own Received "by" hosts; empty: `domains`.
  std::vector<std::string> hosts;
  // Receiving hosts that only ever take mail from outside (mx.google.com): a
  // hop there is the entry hop whatever its "from" says.
  std::vector<std::string> entry_hosts;
  // The provider's own addresses: a hop from one is one between its hosts.
  std::vector<AddressRange> ranges;
  // It appends its fields at the very end of the header block, after all the
  // sender wrote (a filter that adds them to the whole header: mailbox.org's
  // rspamd, T-Online's inbound scan): the names of the block's last fields,
  // in order, one Authentication-Results among them. Read only where the
  // entry hop's receiving host is one of `tail_hosts` (its inbound MX): mail
  // that its own users submit gets no such tail, and there the last fields
  // are the sender's.
  std::vector<std::string> tail;
  std::vector<std::string> tail_hosts;
  // The tail's field that repeats the queue id of the entry hop's Received
  // (mailbox.org's X-Rspamd-Queue-Id): it must, so that a tail the sender
  // wrote himself, on mail the provider left without one, never counts.
  std::string tail_queue_id;
  bool operator==(const AuthservTrust&) const = default;
};

// Thread-safe; the public suffix list is loaded once (libpsl). An account on
// a loopback or private address (a local bridge) takes its provider from the
// domain of its address (`account_address`, the user name) where the table
// knows it.
AuthservTrust authserv_trust_for_host(std::string_view server_host, std::string_view account_address = {});

// The authserv-id of a field's value: its first word (comments skipped,
// quotes removed), ASCII lower case; none when the value starts with a result
// ("spf=pass ...") or is empty.
std::optional<std::string> authserv_id(std::string_view value);

// The Authentication-Results fields of a header list, sorted by where they
// stand and by trust; linear in the header list. Walking from the top, the
// provider's part of the block ends at its entry hop: the Received header
// whose receiving host is one of `entry_hosts`, or whose "from" is not one of
// the provider's hosts (known by an inside address, one of its ranges, its
// checked reverse name, or a local protocol such as LMTP, never by the
// greeting, which the sending side chooses), or the last one before the first
// Received whose receiving ("by") host is not the provider's. Above the entry
// hop's Received only the provider writes; without its field there, its
// `below` slots are read from the trace fields right under it; a provider
// with a `tail` adds the field at its place in the block's last fields. No
// field elsewhere counts, whatever its id.
struct AuthFields {
  // The trusted fields at the provider's place, one run: per mechanism the
  // first result reported; a mechanism none of them names stays absent. None
  // without such a field.
  std::optional<AuthResults> results;
  std::vector<std::string> read_ids;     // their first 8 ids, each once, in order ("" for a field without id)
  std::vector<std::string> foreign_ids;  // the first 5 other ids at the place, each once, in order (a field without id adds none)
  std::size_t foreign_count = 0;         // fields at the provider's place with another id (or none)
  std::size_t outside_count = 0;         // fields elsewhere: below the entry hop's Received, or past the provider's one
};
AuthFields read_auth_fields(const HeaderList& headers, const AuthservTrust& trust);

// Reads "spf=", "dkim=" and "dmarc=" tokens (comments dropped, words split at
// white space and ";", ASCII case folded; for SPF and DMARC a later token
// overwrites an earlier one, each DKIM result is a signature of its own with
// the header.d/header.i that follow it); unknown values are ignored.
AuthResults parse_authentication_results(std::string_view value);
// "SPF=pass, DKIM=n/a, DMARC=fail"; several signatures each with its domain:
// "DKIM=fail (bank.example) / pass (other.example)".
std::string format_auth_summary(const AuthResults& results);
// True when the signature's domain is related to the (lower-case) sender
// domain; false for an empty sender domain.
bool dkim_aligned_with_sender(const DkimSignature& signature, std::string_view sender_domain);
// DKIM as it counts for the sender: a failure of a signature aligned with
// the sender's domain, else an aligned pass, else the first failure of any
// signature, else the first result. A pass of another domain beside a failed
// one of the sender's never makes it pass.
std::optional<AuthResult> dkim_for_sender(const AuthResults& results, std::string_view sender_domain);
// A signature aligned with the sender passed, and none aligned failed.
bool dkim_aligned_pass(const AuthResults& results, std::string_view sender_domain);

// Report `auth_headers` on the trusted fields: failed mechanisms (0.75 for
// DMARC or SPF+DKIM, 0.5 for one; DKIM as it counts for `sender_domain`, the
// From domain in lower case), an SPF softfail alone (0.3); not run without a
// trusted field. The detail names the field read and the ones it ignored,
// and why.
CheckReport check_auth_headers(const HeaderList& headers, const AuthservTrust& trust, Lang lang,
                               std::string_view sender_domain = {});

}  // namespace bjw
