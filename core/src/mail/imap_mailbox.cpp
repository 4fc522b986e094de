#include "mail/imap_mailbox.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

#include "mail/imap_bodystructure.h"
#include "mail/mime.h"
#include "text/unicode.h"

namespace bjw {
namespace {

Error with_imap_cause(std::string_view text, const ImapError& error) {
  return Error(std::string(text)).with_cause(error.description());
}

// A tagged NO or BAD, or a refused command, means the command failed; anything
// else broke off while its answer was read.
bool command_refused(const ImapError& error) {
  return error.kind == ImapError::Kind::no || error.kind == ImapError::Kind::bad ||
         error.kind == ImapError::Kind::validate;
}

struct Mailbox {
  std::optional<std::uint32_t> uid_next;
  std::optional<std::uint32_t> uid_validity;
};

std::optional<std::uint32_t> code_number(std::string_view code, std::string_view name) {
  const auto words = split_white_space(code);
  if (words.size() < 2 || !equals_ignore_ascii_case(words[0], name)) return std::nullopt;
  return parse_imap_number(words[1]);
}

Result<Mailbox> select_inbox(ImapConnection& connection) {
  auto reply = connection.command("SELECT INBOX");
  if (!reply) return std::unexpected(with_imap_cause("INBOX konnte nicht ausgewaehlt werden", reply.error()));
  Mailbox box;
  for (const ImapResponse& r : reply->untagged) {
    if (r.status != "OK") continue;
    if (auto n = code_number(r.code, "UIDNEXT")) box.uid_next = n;
    if (auto n = code_number(r.code, "UIDVALIDITY")) box.uid_validity = n;
  }
  return box;
}

Result<std::set<std::uint32_t>> search_all(ImapConnection& connection, std::string_view failure_text) {
  auto reply = connection.command("UID SEARCH ALL");
  if (!reply) return std::unexpected(with_imap_cause(failure_text, reply.error()));
  return searched_uids(*reply);
}

Result<void> logout(ImapConnection& connection) {
  if (auto ok = connection.logout(); !ok) return std::unexpected(with_imap_cause("IMAP-Logout fehlgeschlagen", ok.error()));
  return {};
}

// One FETCH response, its parts taken out of the reply.
struct FetchItem {
  std::optional<std::uint32_t> uid;
  std::optional<std::string> header;
  std::optional<ImapValue> structure;
  std::optional<std::string> whole;
  std::map<std::string, std::string> sections;  // "1.mime" -> its bytes, the section in lower case
};

std::vector<FetchItem> fetch_items(ImapConnection::Reply& reply) {
  std::vector<FetchItem> items;
  for (ImapResponse& r : reply.untagged) {
    if (r.name != "FETCH" || r.data.empty() || r.data[0].kind != ImapValue::Kind::list) continue;
    auto& list = r.data[0].items;
    FetchItem item;
    for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
      const std::string name = ascii_lower(list[i].text);
      ImapValue& value = list[i + 1];
      if (name == "uid") {
        item.uid = parse_imap_number(value.text);
      } else if (name == "bodystructure") {
        item.structure = std::move(value);
      } else if (value.kind != ImapValue::Kind::string && value.kind != ImapValue::Kind::atom) {
        continue;  // NIL or a list where bytes belong
      } else if (name == "body[header]" || name == "rfc822.header") {
        item.header = std::move(value.text);
      } else if (name == "body[]" || name == "rfc822") {
        item.whole = std::move(value.text);
      } else if (name.starts_with("body[") && name.ends_with("]")) {
        item.sections.emplace(name.substr(5, name.size() - 6), std::move(value.text));
      }
    }
    items.push_back(std::move(item));
  }
  return items;
}

Result<std::vector<FetchItem>> uid_fetch(ImapConnection& connection, std::string_view set, std::string_view items,
                                         std::string_view refused_text) {
  auto reply = connection.command(fmt::format("UID FETCH {} {}", set, items));
  if (!reply) {
    const ImapError& e = reply.error();
    return std::unexpected(with_imap_cause(command_refused(e) ? refused_text : "Lesen des Nachrichten-Streams fehlgeschlagen", e));
  }
  return fetch_items(*reply);
}

bool is_uid_text(std::string_view uid) { return parse_imap_number(uid).has_value(); }

// More part sections than this in one message are not fetched: its parts are
// then named by the server's reading, and the message is marked as past the
// parser's limits (which the attachments check rates).
constexpr std::size_t kMaxPartSections = 500;
// UIDs per command of the part-header fetch, which keeps its line short.
constexpr std::size_t kPartFetchUids = 100;

// A listed message on its way to its record.
struct Listed {
  FetchItem item;
  std::optional<BodyStructure> tree;
  std::vector<std::string> sections;  // to fetch: the parts' own header fields
  bool too_many_parts = false;
};

// The parts' own header fields, which BODYSTRUCTURE reads one way (a server
// gives one Content-Disposition and one Content-Type, the first or the last):
// one UID FETCH of "BODY.PEEK[n.MIME]"... per group of messages with the same
// sections. A server that refuses the sections leaves those messages with its
// own reading; an answer that breaks off fails the listing.
Result<void> fetch_part_headers(ImapConnection& connection, std::vector<Listed>& listed) {
  std::map<std::vector<std::string>, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < listed.size(); ++i)
    if (listed[i].item.uid && !listed[i].sections.empty()) groups[listed[i].sections].push_back(i);
  for (const auto& [sections, members] : groups) {
    std::string items = "(UID";
    for (const std::string& section : sections) items += " BODY.PEEK[" + section + "]";
    items += ")";
    for (std::size_t from = 0; from < members.size(); from += kPartFetchUids) {
      std::string set;
      std::map<std::uint32_t, std::size_t> by_uid;
      for (std::size_t k = from; k < std::min(members.size(), from + kPartFetchUids); ++k) {
        const std::uint32_t uid = *listed[members[k]].item.uid;
        set += (set.empty() ? "" : ",") + std::to_string(uid);
        by_uid.emplace(uid, members[k]);
      }
      auto reply = connection.command(fmt::format("UID FETCH {} {}", set, items));
      if (!reply && command_refused(reply.error())) continue;
      if (!reply) return std::unexpected(with_imap_cause("Lesen des Nachrichten-Streams fehlgeschlagen", reply.error()));
      for (FetchItem& answer : fetch_items(*reply)) {
        const auto it = answer.uid ? by_uid.find(*answer.uid) : by_uid.end();
        if (it == by_uid.end()) continue;
        for (auto& [section, bytes] : answer.sections) listed[it->second].item.sections.insert_or_assign(section, std::move(bytes));
      }
    }
  }
  return {};
}

// The attachment list of a listed message: its parts named from their own
// fields where they were fetched, else from the server's reading.
std::vector<MailAttachment> listed_attachments(const Listed& entry) {
  if (!entry.tree) return {};
  const mime::RawFields top = mime::header_block_fields(*entry.item.header);
  std::map<std::string, mime::RawFields, std::less<>> parts;
  for (const auto& [section, bytes] : entry.item.sections) parts.emplace(section, mime::header_block_fields(bytes));
  return collect_bodystructure_attachments(*entry.tree, [&](std::string_view section) -> const mime::RawFields* {
    if (section.empty()) return &top;
    const auto it = parts.find(ascii_lower(section));
    return it == parts.end() ? nullptr : &it->second;
  });
}

}  // namespace

std::set<std::uint32_t> searched_uids(const ImapConnection::Reply& reply) {
  std::set<std::uint32_t> uids;
  for (const ImapResponse& r : reply.untagged) {
    if (r.name != "SEARCH") continue;
    for (const ImapValue& v : r.data) {
      if (auto n = parse_imap_number(v.text); n && v.kind == ImapValue::Kind::atom) uids.insert(*n);
    }
  }
  return uids;
}

std::set<std::uint32_t> fetched_uids(ImapConnection::Reply reply) {
  std::set<std::uint32_t> uids;
  for (const FetchItem& item : fetch_items(reply))
    if (item.uid) uids.insert(*item.uid);
  return uids;
}

std::set<std::uint32_t> newest_uids(const std::set<std::uint32_t>& uids, std::size_t limit) {
  std::set<std::uint32_t> out;
  for (auto it = uids.rbegin(); it != uids.rend() && out.size() < limit; ++it) out.insert(*it);
  return out;
}

Result<ImapNewMail> imap_fetch_new_headers(ImapConnection& connection, std::optional<std::uint32_t> last_seen_uid,
                                           std::size_t limit) {
  auto box = select_inbox(connection);
  if (!box) return std::unexpected(box.error());
  ImapNewMail result{{}, box->uid_validity};

  std::string set;
  if (last_seen_uid) {
    const std::uint32_t next = *last_seen_uid == UINT32_MAX ? *last_seen_uid : *last_seen_uid + 1;
    if (box->uid_next && next < *box->uid_next) {
      // The mail above the watermark may be gone again: "*" is then the highest
      // UID in use, at or below the watermark. A UID-only answer says whether
      // anything is left above it (UID SEARCH will not do: some servers answer
      // a UID range with neighbouring or no messages).
      auto probe = uid_fetch(connection, fmt::format("{}:*", next), "(UID)",
                             "Leichter Abruf der Nachrichten-Metadaten fehlgeschlagen");
      if (!probe) return std::unexpected(probe.error());
      if (std::ranges::any_of(*probe, [&](const FetchItem& item) { return item.uid && *item.uid > *last_seen_uid; }))
        set = fmt::format("{}:*", next);
    }
  } else {
    auto all = search_all(connection, "Suche nach allen Nachrichten fehlgeschlagen");
    if (!all) return std::unexpected(all.error());
    for (std::uint32_t uid : newest_uids(*all, limit)) set += (set.empty() ? "" : ",") + std::to_string(uid);
  }
  if (set.empty()) {
    if (auto ok = logout(connection); !ok) return std::unexpected(ok.error());
    return result;
  }

  auto items = uid_fetch(connection, set, "(UID BODY.PEEK[HEADER] BODYSTRUCTURE)",
                         "Leichter Abruf der Nachrichten-Metadaten fehlgeschlagen");
  if (!items) return std::unexpected(items.error());
  std::vector<Listed> listed;
  for (FetchItem& item : *items) {
    if (!item.header) continue;
    if (last_seen_uid && item.uid && *item.uid <= *last_seen_uid) continue;  // rated before
    Listed& entry = listed.emplace_back(Listed{std::move(item), std::nullopt, {}, false});
    if (!entry.item.structure) continue;
    entry.tree = parse_bodystructure(*entry.item.structure);
    if (!entry.tree) continue;
    entry.sections = part_header_sections(*entry.tree);
    entry.too_many_parts = entry.sections.size() > kMaxPartSections;
    if (entry.too_many_parts) entry.sections.clear();
  }
  if (auto fetched = fetch_part_headers(connection, listed); !fetched) return std::unexpected(fetched.error());
  for (Listed& entry : listed) {
    const FetchItem& item = entry.item;
    // Nested past the reader's cap, or too many parts: the listed attachments are not all there are.
    const bool structure_cut = entry.tree ? entry.tree->incomplete || entry.too_many_parts
                                          : item.structure && item.structure->kind == ImapValue::Kind::truncated;
    const std::string id = item.uid ? std::to_string(*item.uid) : "unknown-uid";
    // A header block the parser rejects is still listed, as unreadable: dropping it would hide it for good.
    MailMessage message =
        mail_message_from_headers(id, *item.header, listed_attachments(entry)).value_or(unreadable_mail_message(id));
    message.past_parser_limits = message.past_parser_limits || structure_cut;
    result.messages.push_back(std::move(message));
  }
  if (auto ok = logout(connection); !ok) return std::unexpected(ok.error());
  return result;
}

Result<ImapNewMail> imap_fetch_new_headers(const MailServerConfig& config, std::optional<std::uint32_t> last_seen_uid,
                                           std::size_t limit, std::stop_token stop, const MailLimits& limits) {
  auto connection = imap_connect(config, stop, limits);
  if (!connection) return std::unexpected(connection.error());
  return imap_fetch_new_headers(*connection, last_seen_uid, limit);
}

std::optional<std::uint32_t> advance_watermark(std::optional<std::uint32_t> last_seen_uid,
                                               const std::vector<MailMessage>& batch) {
  std::optional<std::uint32_t> mark = last_seen_uid;
  for (const MailMessage& m : batch) {
    const std::string_view id = m.id;
    const auto uid = parse_decimal_u32(id.starts_with('+') ? id.substr(1) : id);
    if (uid && (!mark || *uid > *mark)) mark = uid;
  }
  return mark;
}

Result<std::set<std::string>> imap_existing_uids(ImapConnection& connection) {
  if (auto box = select_inbox(connection); !box) return std::unexpected(box.error());
  auto uids = search_all(connection, "Suche nach vorhandenen Nachrichten fehlgeschlagen");
  if (!uids) return std::unexpected(uids.error());
  if (auto ok = logout(connection); !ok) return std::unexpected(ok.error());
  std::set<std::string> out;
  for (std::uint32_t uid : *uids) out.insert(std::to_string(uid));
  return out;
}

Result<std::set<std::string>> imap_existing_uids(const MailServerConfig& config, std::stop_token stop,
                                                 const MailLimits& limits) {
  auto connection = imap_connect(config, stop, limits);
  if (!connection) return std::unexpected(connection.error());
  return imap_existing_uids(*connection);
}

Result<std::string> imap_fetch_raw_message(ImapConnection& connection, std::string_view uid) {
  if (!is_uid_text(uid)) return fail("Abruf der vollstaendigen Mail fehlgeschlagen");
  if (auto box = select_inbox(connection); !box) return std::unexpected(box.error());
  auto items = uid_fetch(connection, uid, "BODY.PEEK[]", "Abruf der vollstaendigen Mail fehlgeschlagen");
  if (!items) return std::unexpected(items.error());
  // Unsolicited FETCH answers (flag changes of other messages) are not the item.
  const auto wanted = parse_imap_number(uid);
  std::optional<FetchItem> item;
  for (FetchItem& candidate : *items) {
    if (candidate.uid && candidate.uid != wanted) continue;
    if (!item || (!item->whole && candidate.whole)) item = std::move(candidate);
  }
  if (!item) {
    return fail(fmt::format("Mail {} ist auf dem Server nicht mehr vorhanden (evtl. bereits mit einem anderen Programm "
                            "abgerufen/geloescht)",
                            uid));
  }
  if (auto ok = logout(connection); !ok) return std::unexpected(ok.error());
  if (!item->whole) return fail(fmt::format("Mail {} enthielt keinen abrufbaren Inhalt", uid));
  return std::move(*item->whole);
}

Result<std::string> imap_fetch_raw_message(const MailServerConfig& config, std::string_view uid, std::stop_token stop,
                                           const MailLimits& limits) {
  if (!is_uid_text(uid)) return fail("Abruf der vollstaendigen Mail fehlgeschlagen");
  auto connection = imap_connect(config, stop, limits);
  if (!connection) return std::unexpected(connection.error());
  return imap_fetch_raw_message(*connection, uid);
}

}  // namespace bjw
