// Raw bytes through both message builders and the attachment lookup: no crash,
// no hang, and every text handed on is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mail/mail_message.h"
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
    require_valid(last->first);
  }
  return 0;
}
