// Raw bytes through both message builders, the reader of a part's names (on
// every part, forwarded mails' parts included, and on the header block as an
// IMAP section hands it out) and the attachment lookup: no crash, no hang,
// every text handed on is valid UTF-8, and the save takes each attachment
// under the name the list shows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mail/mail_message.h"
#include "mail/mime.h"
#include "text/unicode.h"

namespace {

void require_valid(std::string_view text) {
  if (!bjw::is_valid_utf8(text)) std::abort();
}

void check(const bjw::MailMessage& m) {
  require_valid(m.from_address);
  require_valid(m.from_name.value_or(""));
  require_valid(m.subject);
  require_valid(m.body_text);
  require_valid(m.body_html.value_or(""));
  for (const auto& [name, value] : m.headers) {
    require_valid(name);
    require_valid(value);
  }
  for (const auto& a : m.attachments) {
    require_valid(a.file_name);
    require_valid(a.content_type);
    for (const auto& other : a.other_names) require_valid(other);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const auto full = bjw::mail_message_from_raw("1", raw);
  if (full) check(*full);
  if (const auto headers = bjw::mail_message_from_headers("1", raw, {})) check(*headers);
  if (full && !full->attachments.empty()) {
    const auto last = bjw::attachment_by_index(raw, full->attachments.size() - 1);
    if (!last || last->second.size() != full->attachments.back().size_bytes) std::abort();
    if (last->first != full->attachments.back().file_name) std::abort();
    require_valid(last->first);
  }
  const std::size_t end = raw.find("\r\n\r\n");
  const auto names = bjw::mime::read_part_names(bjw::mime::header_block_fields(raw.substr(0, end == raw.npos ? raw.size() : end + 4)));
  for (const auto& name : names.names) require_valid(name);
  return 0;
}
