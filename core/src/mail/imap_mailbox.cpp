#include "mail/imap_mailbox.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

#include "mail/imap_bodystructure.h"
#include "mail/imap_steps.h"
#include "mail/mime.h"
#include "mail/tnef.h"
#include "text/unicode.h"

namespace bjw {
namespace {

Result<std::vector<FetchItem>> uid_fetch(ImapConnection& connection, std::string_view set, std::string_view items,
                                         ErrorCode refused) {
  auto reply = connection.command(fmt::format("UID FETCH {} {}", set, items));
  if (!reply) {
    const ImapError& e = reply.error();
    return std::unexpected(
        with_imap_cause(e.refused_or_unsent() ? refused : ErrorCode::imap_stream_failed, e));
  }
  return fetch_items(*reply);
}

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
  bool unreadable = false;  // an item of its answers could not be taken (FetchItem::unreadable)
};

// The parts' own header fields, which BODYSTRUCTURE reads one way (a server
// gives one Content-Disposition and one Content-Type, the first or the last):
// one UID FETCH of "BODY.PEEK[n.MIME]"... per group of messages with the same
// sections, all sent as one pipeline (one round trip, not one per command). A
// server that refuses the sections leaves those messages with its own
// reading; an answer that breaks off fails the listing, one the reader cannot
// take for a message marks that message.
Result<void> fetch_part_headers(ImapConnection& connection, std::vector<Listed>& listed) {
  std::map<std::vector<std::string>, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < listed.size(); ++i)
    if (listed[i].item.uid && !listed[i].sections.empty()) groups[listed[i].sections].push_back(i);
  std::vector<std::string> commands;
  std::map<std::uint32_t, std::size_t> by_uid;
  for (const auto& [sections, members] : groups) {
    std::string items = "(UID";
    for (const std::string& section : sections) items += " BODY.PEEK[" + section + "]";
    items += ")";
    for (std::size_t from = 0; from < members.size(); from += kPartFetchUids) {
      std::string set;
      for (std::size_t k = from; k < std::min(members.size(), from + kPartFetchUids); ++k) {
        const std::uint32_t uid = *listed[members[k]].item.uid;
        set += (set.empty() ? "" : ",") + std::to_string(uid);
        by_uid.emplace(uid, members[k]);
      }
      commands.push_back(fmt::format("UID FETCH {} {}", set, items));
    }
  }
  for (auto& reply : connection.pipeline(commands)) {
    if (!reply && reply.error().refused_or_unsent()) continue;
    if (!reply) return std::unexpected(with_imap_cause(ErrorCode::imap_stream_failed, reply.error()));
    for (FetchItem& answer : fetch_items(*reply)) {
      const auto it = answer.uid ? by_uid.find(*answer.uid) : by_uid.end();
      if (it == by_uid.end()) continue;
      listed[it->second].unreadable = listed[it->second].unreadable || answer.unreadable;
      for (auto& [section, bytes] : answer.sections) listed[it->second].item.sections.insert_or_assign(section, std::move(bytes));
    }
  }
  return {};
}

// The attachment list of a listed message: its parts named from their own
// fields where they were fetched (the top ones from the parse of its header
// block), else from the server's reading; `ambiguous` set when a part's
// fields can be read otherwise (mime::ambiguous_fields).
std::vector<MailAttachment> listed_attachments(const Listed& entry, const mime::RawFields& top, bool& ambiguous) {
  if (!entry.tree) return {};
  std::map<std::string, mime::RawFields, std::less<>> parts;
  for (const auto& [section, bytes] : entry.item.sections) {
    mime::RawFields fields = mime::header_block_fields(bytes);
    ambiguous = ambiguous || mime::ambiguous_fields(fields);
    parts.emplace(section, std::move(fields));
  }
  return collect_bodystructure_attachments(*entry.tree, [&](std::string_view section) -> const mime::RawFields* {
    if (section.empty()) return &top;
    const auto it = parts.find(ascii_lower(section));
    return it == parts.end() ? nullptr : &it->second;
  });
}

// A fetched item on its way to its record: its part tree and the sections of
// the parts' own fields to fetch.
Listed listed_entry(FetchItem item) {
  const bool unreadable = item.unreadable;
  Listed entry{std::move(item), std::nullopt, {}, false, unreadable};
  if (!entry.item.header || !entry.item.structure) return entry;
  entry.tree = parse_bodystructure(*entry.item.structure);
  if (!entry.tree) return entry;
  entry.sections = part_header_sections(*entry.tree);
  entry.too_many_parts = entry.sections.size() > kMaxPartSections;
  if (entry.too_many_parts) entry.sections.clear();
  return entry;
}

// The headers-only record of a listed message, as the header pass rates it.
MailMessage listed_record(const Listed& entry) {
  const FetchItem& item = entry.item;
  // Nested past the reader's cap or the depth rule, or too many parts: the
  // listed attachments are not all there are.
  const bool structure_cut = entry.tree ? entry.tree->incomplete || entry.too_many_parts || past_depth_rule(*entry.tree)
                                        : item.structure && item.structure->kind == ImapValue::Kind::truncated;
  const std::string id = item.uid ? std::to_string(*item.uid) : "unknown-uid";
  // A header block the parser rejects is still listed, as unreadable: dropping it would hide it for good.
  bool ambiguous_part = false;
  MailMessage message = item.header ? mail_message_from_header_fields(id, *item.header, [&](const mime::RawFields& top) {
                                        return listed_attachments(entry, top, ambiguous_part);
                                      }).value_or(unreadable_mail_message(id))
                                    : unreadable_mail_message(id);
  message.past_parser_limits = message.past_parser_limits || structure_cut || entry.unreadable;
  message.unreadable = message.unreadable || entry.unreadable;
  message.ambiguous_parts = message.ambiguous_parts || ambiguous_part;
  return message;
}

// A message whose parts readers see otherwise, or with a TNEF part
// (winmail.dat, whose files only its bytes name), is fetched whole, as POP3
// fetches one, within the message cap (RFC822.SIZE asked first, so a large one
// never breaks the session), and the whole reading's parts are rated beside
// the header pass's: every reading is rated and the worst counts. Past the
// cap, or where the server refuses or the parser rejects the mail, the header
// pass's reading stays and the mail is marked `not_read_whole` (a finding of
// its own); a broken stream fails.
Result<void> add_whole_reading(ImapConnection& connection, MailMessage& message) {
  const std::optional<std::uint32_t> uid = parse_decimal_u32(message.id);
  const bool tnef = std::ranges::any_of(
      message.attachments, [](const MailAttachment& a) { return is_tnef_part(a.content_type, a.file_name); });
  if (!(message.ambiguous_parts || tnef) || message.unreadable || !uid) return {};
  const auto item_of = [&](std::vector<FetchItem>& items) -> FetchItem* {
    const auto it = std::ranges::find(items, uid, &FetchItem::uid);
    return it == items.end() ? nullptr : &*it;
  };
  const auto not_whole = [&]() -> Result<void> {
    message.not_read_whole = true;
    return {};
  };
  const auto skipped = [&](const Error& e) -> Result<void> {
    if (e.code == ErrorCode::imap_stream_failed) return std::unexpected(e);
    return not_whole();
  };
  auto sized = uid_fetch(connection, message.id, "(UID RFC822.SIZE)", ErrorCode::imap_metadata_failed);
  if (!sized) return skipped(sized.error());
  const FetchItem* size = item_of(*sized);
  if (size == nullptr || !size->size || *size->size > connection.limits().max_message_bytes) return not_whole();
  auto fetched = uid_fetch(connection, message.id, "(UID BODY.PEEK[])", ErrorCode::full_fetch_failed);
  if (!fetched) return skipped(fetched.error());
  FetchItem* whole = item_of(*fetched);
  if (whole == nullptr || !whole->whole) return not_whole();
  std::optional<MailMessage> full = mail_message_from_raw(message.id, *whole->whole);
  if (!full) return not_whole();
  for (MailAttachment& part : full->attachments) {
    const auto same = std::ranges::find_if(message.attachments,
                                           [&](const MailAttachment& listed) { return named_alike(listed, part); });
    if (same != message.attachments.end()) *same = std::move(part);  // the same part, its bytes now read too
    else message.attachments.push_back(std::move(part));
  }
  message.past_parser_limits = message.past_parser_limits || full->past_parser_limits;
  return {};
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
      auto probe = uid_fetch(connection, fmt::format("{}:*", next), "(UID)", ErrorCode::imap_metadata_failed);
      if (!probe) return std::unexpected(probe.error());
      if (std::ranges::any_of(*probe, [&](const FetchItem& item) { return item.uid && *item.uid > *last_seen_uid; }))
        set = fmt::format("{}:*", next);
    }
  } else {
    auto all = search_all_uids(connection, ErrorCode::imap_search_all_failed);
    if (!all) return std::unexpected(all.error());
    for (std::uint32_t uid : newest_uids(*all, limit)) set += (set.empty() ? "" : ",") + std::to_string(uid);
  }
  if (set.empty()) {
    if (auto ok = logout_inbox(connection); !ok) return std::unexpected(ok.error());
    return result;
  }

  auto items = uid_fetch(connection, set, "(UID BODY.PEEK[HEADER] BODYSTRUCTURE)",
                         ErrorCode::imap_metadata_failed);
  if (!items) return std::unexpected(items.error());
  std::vector<Listed> listed;
  for (FetchItem& item : *items) {
    // A message whose header answer could not be taken is still listed: it
    // would otherwise stop no scan, but be passed over for good.
    if (!item.header && !(item.unreadable && item.uid)) continue;
    if (last_seen_uid && item.uid && *item.uid <= *last_seen_uid) continue;  // rated before
    listed.push_back(listed_entry(std::move(item)));
  }
  if (auto fetched = fetch_part_headers(connection, listed); !fetched) return std::unexpected(fetched.error());
  for (const Listed& entry : listed) {
    MailMessage& message = result.messages.emplace_back(listed_record(entry));
    if (auto whole = add_whole_reading(connection, message); !whole) return std::unexpected(whole.error());
  }
  if (auto ok = logout_inbox(connection); !ok) return std::unexpected(ok.error());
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
  auto uids = search_all_uids(connection, ErrorCode::imap_search_existing_failed);
  if (!uids) return std::unexpected(uids.error());
  if (auto ok = logout_inbox(connection); !ok) return std::unexpected(ok.error());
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

namespace {

// SELECT, and the UIDVALIDITY that `uid` of a finding belongs to checked
// (same_uid_validity; logged out when it is another).
Result<void> select_for_uid(ImapConnection& connection, std::optional<std::uint32_t> uid_validity, std::string_view uid) {
  Result<ImapInbox> box = select_inbox(connection);
  if (!box) return std::unexpected(box.error());
  if (auto same = same_uid_validity(*box, uid_validity, uid); !same) {
    (void)logout_inbox(connection);
    return same;
  }
  return {};
}

}  // namespace

Result<std::string> imap_fetch_raw_message(ImapConnection& connection, std::string_view uid,
                                           std::optional<std::uint32_t> uid_validity) {
  constexpr ErrorCode kFailed = ErrorCode::full_fetch_failed;
  const std::optional<std::uint32_t> wanted = parse_imap_number(uid);
  if (!wanted) return fail(kFailed);
  if (auto box = select_for_uid(connection, uid_validity, uid); !box) return std::unexpected(box.error());
  // UID asked for by name: every item of the answer then says which message it is.
  auto reply = connection.command(fmt::format("UID FETCH {} (UID BODY.PEEK[])", uid));
  if (!reply) {
    const ImapError& e = reply.error();
    if (e.kind == ImapError::Kind::bad) {
      Result<bool> listed = uid_listed(connection, *wanted, kFailed, {});
      if (!listed) return std::unexpected(listed.error());
      if (!*listed) return std::unexpected(imap_message_gone(uid));
    }
    return std::unexpected(with_imap_cause(e.refused_or_unsent() ? kFailed : ErrorCode::imap_stream_failed, e));
  }
  // Only the item that names the UID is the message: unsolicited FETCH answers
  // (flag changes of other messages, with or without their UID) and the
  // neighbour that some servers send for a UID that is gone are not.
  std::optional<FetchItem> item;
  for (FetchItem& candidate : fetch_items(*reply)) {
    if (candidate.uid != wanted) continue;
    if (!item || (!item->whole && candidate.whole)) item = std::move(candidate);
  }
  if (!item) return std::unexpected(imap_message_gone(uid));
  if (auto ok = logout_inbox(connection); !ok) return std::unexpected(ok.error());
  if (!item->whole && item->oversized) {
    // Past the message cap: the reader dropped its bytes and stayed in step.
    const ImapError too_large{ImapError::Kind::too_large,
                              fmt::format("Mail ist groesser als {} Bytes", connection.limits().max_message_bytes)};
    return std::unexpected(with_imap_cause(ErrorCode::imap_stream_failed, too_large));
  }
  if (!item->whole) return fail(ErrorCode::mail_no_content, {std::string(uid)});
  return std::move(*item->whole);
}

Result<std::string> imap_fetch_raw_message(const MailServerConfig& config, std::string_view uid, std::stop_token stop,
                                           const MailLimits& limits, std::optional<std::uint32_t> uid_validity) {
  if (!parse_imap_number(uid)) return fail(ErrorCode::full_fetch_failed);
  auto connection = imap_connect(config, stop, limits);
  if (!connection) return std::unexpected(connection.error());
  return imap_fetch_raw_message(*connection, uid, uid_validity);
}

Result<MailMessage> imap_listed_message(ImapConnection& connection, std::string_view uid,
                                        std::optional<std::uint32_t> uid_validity) {
  const std::optional<std::uint32_t> wanted = parse_imap_number(uid);
  if (!wanted) return fail(ErrorCode::full_fetch_failed);
  if (auto box = select_for_uid(connection, uid_validity, uid); !box) return std::unexpected(box.error());
  auto items = uid_fetch(connection, uid, "(UID BODY.PEEK[HEADER] BODYSTRUCTURE)", ErrorCode::imap_metadata_failed);
  if (!items) return std::unexpected(items.error());
  std::vector<Listed> listed;
  for (FetchItem& item : *items) {
    if (item.uid != wanted || (!item.header && !item.unreadable)) continue;
    listed.push_back(listed_entry(std::move(item)));
    break;
  }
  if (listed.empty()) return std::unexpected(imap_message_gone(uid));
  if (auto fetched = fetch_part_headers(connection, listed); !fetched) return std::unexpected(fetched.error());
  MailMessage message = listed_record(listed.front());
  if (auto whole = add_whole_reading(connection, message); !whole) return std::unexpected(whole.error());
  if (auto ok = logout_inbox(connection); !ok) return std::unexpected(ok.error());
  return message;
}

Result<MailMessage> imap_listed_message(const MailServerConfig& config, std::string_view uid, std::stop_token stop,
                                        const MailLimits& limits, std::optional<std::uint32_t> uid_validity) {
  if (!parse_imap_number(uid)) return fail(ErrorCode::full_fetch_failed);
  auto connection = imap_connect(config, stop, limits);
  if (!connection) return std::unexpected(connection.error());
  return imap_listed_message(*connection, uid, uid_validity);
}

std::string imap_search_criteria(std::string_view text) {
  const std::string q = quote_imap_string(text);
  return "CHARSET UTF-8 OR OR OR OR SUBJECT " + q + " FROM " + q + " TO " + q + " CC " + q + " BODY " + q;
}

Result<std::set<std::string>> imap_search_messages(ImapConnection& connection, std::string_view text) {
  const ImapWait wait = ImapWait::whole_command(connection);
  if (auto box = select_inbox(connection, wait); !box) return std::unexpected(box.error());
  auto reply = connection.command("UID SEARCH " + imap_search_criteria(text), wait.next());
  if (!reply) return std::unexpected(with_imap_cause(ErrorCode::imap_search_failed, reply.error()));
  std::set<std::string> uids;
  for (std::uint32_t uid : searched_uids(*reply)) uids.insert(std::to_string(uid));
  if (auto ok = logout_inbox(connection, wait); !ok) return std::unexpected(ok.error());
  return uids;
}

Result<std::set<std::string>> imap_search_messages(const MailServerConfig& config, std::string_view text,
                                                   std::stop_token stop, const MailLimits& limits) {
  auto connection = imap_connect(config, stop, limits);
  if (!connection) return std::unexpected(connection.error());
  return imap_search_messages(*connection, text);
}

}  // namespace bjw
