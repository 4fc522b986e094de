#include "mail/imap_steps.h"

#include <fmt/format.h>

#include <utility>

#include "mail/imap_mailbox.h"
#include "records/finding_record.h"
#include "text/unicode.h"

namespace bjw {
namespace {

std::optional<std::uint32_t> code_number(std::string_view code, std::string_view name) {
  const auto words = split_white_space(code);
  if (words.size() < 2 || !equals_ignore_ascii_case(words[0], name)) return std::nullopt;
  return parse_imap_number(words[1]);
}

}  // namespace

Error with_imap_cause(ErrorCode code, const ImapError& error) {
  return Error(code).with_cause(error.error());
}

Error imap_message_gone(std::string_view uid) {
  return Error(ErrorCode::message_gone_uid, {std::string(uid)});
}

Result<ImapInbox> select_inbox(ImapConnection& connection, ImapWait wait) {
  auto reply = connection.command("SELECT INBOX", wait.next());
  if (!reply) return std::unexpected(with_imap_cause(ErrorCode::imap_select_failed, reply.error()));
  ImapInbox box;
  for (const ImapResponse& r : reply->untagged) {
    if (r.status != "OK") continue;
    if (auto n = code_number(r.code, "UIDNEXT")) box.uid_next = n;
    if (auto n = code_number(r.code, "UIDVALIDITY")) box.uid_validity = n;
  }
  return box;
}

Result<void> same_uid_validity(const ImapInbox& box, std::optional<std::uint32_t> uid_validity, std::string_view uid) {
  if (uid_validities_agree(uid_validity, box.uid_validity)) return {};
  return fail(ErrorCode::message_renumbered, {std::string(uid)});
}

Result<void> logout_inbox(ImapConnection& connection, ImapWait wait) {
  if (auto ok = connection.logout(wait.next()); !ok)
    return std::unexpected(with_imap_cause(ErrorCode::imap_logout_failed, ok.error()));
  return {};
}

Result<std::set<std::uint32_t>> search_all_uids(ImapConnection& connection, ErrorCode failure,
                                                ImapWait wait) {
  auto reply = connection.command("UID SEARCH ALL", wait.next());
  if (!reply) return std::unexpected(with_imap_cause(failure, reply.error()));
  return searched_uids(*reply);
}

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
      } else if (value.kind == ImapValue::Kind::oversized) {
        item.unreadable = true;
        item.oversized = true;
      } else if (name.starts_with("body[") && (!name.ends_with("]") || value.kind == ImapValue::Kind::truncated)) {
        item.unreadable = true;
      } else if (value.kind != ImapValue::Kind::string && value.kind != ImapValue::Kind::atom) {
        continue;  // NIL or a list where bytes belong
      } else if (name == "rfc822.size") {
        item.size = parse_imap_number(value.text);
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

Result<bool> uid_listed(ImapConnection& connection, std::uint32_t uid, ErrorCode failure, ImapWait wait) {
  auto all = search_all_uids(connection, failure, wait);
  if (!all) return std::unexpected(all.error());
  return all->contains(uid);
}

}  // namespace bjw
