#include "mail/imap_delete.h"

#include <fmt/format.h>

#include <algorithm>

#include "mail/imap_mailbox.h"
#include "mail/imap_steps.h"
#include "text/unicode.h"

namespace bjw {
namespace {

bool is_decimal_uid(std::string_view id) {
  return !id.empty() && std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; });
}

// Whether the mailbox holds `uid`, asked with a UID-only FETCH, whose answer
// names the UIDs it is about: some servers answer a UID that is gone with a
// neighbouring message (in FETCH, STORE and SEARCH alike), with nothing, or
// with BAD.
Result<bool> uid_is_there(ImapConnection& connection, std::uint32_t uid, ErrorCode failure,
                          ImapWait wait) {
  auto reply = connection.command(fmt::format("UID FETCH {} (UID)", uid), wait.next());
  if (!reply) {
    if (reply.error().kind == ImapError::Kind::bad) return uid_listed(connection, uid, failure, wait);
    return std::unexpected(with_imap_cause(failure, reply.error()));
  }
  return fetched_uids(std::move(*reply)).contains(uid);
}

}  // namespace

void ImapDeleteMarks::add(const std::string& mailbox, std::uint32_t uid_validity, std::uint32_t uid) {
  std::lock_guard lock(mu_);
  Box& box = boxes_[mailbox];
  if (box.uid_validity != uid_validity) box = {uid_validity, {}};  // the old marks name other messages now
  box.uids.insert(uid);
}

std::set<std::uint32_t> ImapDeleteMarks::own_of(const std::string& mailbox, std::uint32_t uid_validity,
                                                const std::set<std::uint32_t>& flagged) {
  std::lock_guard lock(mu_);
  const auto it = boxes_.find(mailbox);
  if (it == boxes_.end()) return {};
  if (it->second.uid_validity != uid_validity) {
    boxes_.erase(it);
    return {};
  }
  std::erase_if(it->second.uids, [&](std::uint32_t uid) { return !flagged.contains(uid); });
  std::set<std::uint32_t> own = it->second.uids;
  if (own.empty()) boxes_.erase(it);
  return own;
}

std::string imap_mailbox_key(const MailServerConfig& config) {
  return fmt::format("{}:{}/{}", ascii_lower(config.host), config.port, config.username);
}

Result<MailDeleteOutcome> imap_delete_message(ImapConnection& imap, std::string_view uid, ImapDeleteMarks& marks,
                                              const std::string& mailbox, std::optional<std::uint32_t> uid_validity) {
  if (!is_decimal_uid(uid)) return fail(ErrorCode::imap_uid_invalid);
  const ImapWait wait = ImapWait::whole_command(imap);
  Result<ImapInbox> box = select_inbox(imap, wait);
  if (!box) return std::unexpected(box.error());
  if (auto same = same_uid_validity(*box, uid_validity, uid); !same) {
    (void)logout_inbox(imap, wait);
    return std::unexpected(same.error());
  }

  // Only a message that is there is flagged: a STORE of a gone UID may flag another one.
  const std::optional<std::uint32_t> number = parse_imap_number(uid);  // none: past the highest UID there can be
  bool there = false;
  if (number) {
    Result<bool> probed = uid_is_there(imap, *number, ErrorCode::imap_probe_failed, wait);
    if (!probed) return std::unexpected(probed.error());
    there = *probed;
  }
  if (!there) {
    (void)logout_inbox(imap, wait);
    return MailDeleteOutcome::gone;
  }
  // Marked before the flag is set: a delete beside this one that sees the flag knows it for the user's pick.
  if (box->uid_validity) marks.add(mailbox, *box->uid_validity, *number);
  if (auto stored = imap.command(fmt::format("UID STORE {} +FLAGS.SILENT (\\Deleted)", *number), wait.next());
      !stored) {
    const ImapError& e = stored.error();
    return std::unexpected(with_imap_cause(
        e.refused_or_unsent() ? ErrorCode::imap_flag_failed : ErrorCode::imap_store_answer_failed, e));
  }
  if (auto expunged = imap.command(fmt::format("UID EXPUNGE {}", *number), wait.next()); !expunged) {
    const ImapError& e = expunged.error();
    if (!e.refused_or_unsent()) return std::unexpected(with_imap_cause(ErrorCode::imap_uid_expunge_answer_failed, e));
    // No UIDPLUS: the plain EXPUNGE removes every message flagged \Deleted, so
    // it is sent only while each of them is one that this program flagged for the user.
    auto flagged = imap.command("UID SEARCH DELETED", wait.next());
    if (!flagged) return std::unexpected(with_imap_cause(ErrorCode::imap_flagged_search_failed, flagged.error()));
    const std::set<std::uint32_t> all = searched_uids(*flagged);
    std::set<std::uint32_t> own;
    if (box->uid_validity) {
      own = marks.own_of(mailbox, *box->uid_validity, all);
      // Again: a delete beside this one may have dropped the mark between its set and the flag.
      marks.add(mailbox, *box->uid_validity, *number);
    }
    own.insert(*number);
    if (!std::ranges::includes(own, all)) {
      if (auto out = logout_inbox(imap, wait); !out) return std::unexpected(out.error());
      return MailDeleteOutcome::left_flagged;
    }
    if (auto plain = imap.command("EXPUNGE", wait.next()); !plain) {
      const ImapError& p = plain.error();
      return std::unexpected(with_imap_cause(
          p.refused_or_unsent() ? ErrorCode::imap_expunge_failed : ErrorCode::imap_expunge_answer_failed, p));
    }
  }
  if (auto out = logout_inbox(imap, wait); !out) return std::unexpected(out.error());
  return MailDeleteOutcome::deleted;
}

Result<MailDeleteOutcome> imap_delete_message(const MailServerConfig& config, std::string_view uid,
                                              ImapDeleteMarks& marks, std::stop_token stop, const MailLimits& limits,
                                              std::optional<std::uint32_t> uid_validity) {
  if (!is_decimal_uid(uid)) return fail(ErrorCode::imap_uid_invalid);
  Result<ImapConnection> connected = imap_connect(config, stop, limits);
  if (!connected) return std::unexpected(connected.error());
  return imap_delete_message(*connected, uid, marks, imap_mailbox_key(config), uid_validity);
}

}  // namespace bjw
