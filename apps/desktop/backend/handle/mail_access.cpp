/*
 * Connects the scan's mail interface to the mail library. The real implementation adds its one set
 * of limits to each call and passes errors on unchanged. Most operations are a single forwarded
 * call; fetching new POP3 headers first opens a connection here and then hands it over.
 */
#include "handle/mail_access.h"

#include "mail/pop3_client.h"

namespace bjw {
namespace {

class RealMailAccess final : public MailAccess {
 public:
  explicit RealMailAccess(MailLimits limits) : limits_(limits) {}

  Result<ImapNewMail> imap_fetch_new_headers(const MailServerConfig& config, std::optional<std::uint32_t> last_seen_uid,
                                             std::size_t cap, std::stop_token stop) override {
    // The bjw:: prefix is needed: without it the name would find this member function instead of
    // the library's.
    return bjw::imap_fetch_new_headers(config, last_seen_uid, cap, stop, limits_);
  }
  Result<std::set<std::string>> imap_existing_uids(const MailServerConfig& config, std::stop_token stop) override {
    return bjw::imap_existing_uids(config, stop, limits_);
  }
  Result<std::set<std::string>> pop3_existing_uidls(const MailServerConfig& config, std::stop_token stop) override {
    return bjw::pop3_existing_uidls(config, stop, limits_);
  }

  Result<MailMessage> fetch_full_message(const AccountServer& server, std::string_view message_id,
                                         const std::unordered_set<std::string>& pop3_listed_before,
                                         std::stop_token stop) override {
    return bjw::fetch_full_message(server, message_id, stop, limits_, pop3_listed_before);
  }

  Result<Pop3NewMail> pop3_fetch_new_headers(const MailServerConfig& config,
                                             const std::unordered_set<std::string>& seen, std::size_t cap,
                                             std::stop_token stop) override {
    // A failed connect ends the fetch before anything is listed.
    Result<Pop3Connection> connection = pop3_connect(config, stop, limits_);
    if (!connection) return std::unexpected(connection.error());
    // The callable lets the library open another connection with the same settings, stop token and
    // limits. It captures by reference, so it is valid only during this call.
    return pop3_new_headers(*connection, seen, cap, [&] { return pop3_connect(config, stop, limits_); });
  }

 private:
  // Not changed after construction, so concurrent calls can read it without a lock.
  MailLimits limits_;
};

}  // namespace

// Not pure, so an implementation without full fetches still compiles and answers with this error.
Result<MailMessage> MailAccess::fetch_full_message(const AccountServer&, std::string_view,
                                                   const std::unordered_set<std::string>&, std::stop_token) {
  return fail(ErrorCode::full_fetch_impossible);
}

std::shared_ptr<MailAccess> real_mail_access(MailLimits limits) { return std::make_shared<RealMailAccess>(limits); }

}  // namespace bjw
