// The names an attachment is shown and saved under, from a raw mail as the
// message view reads it (the full reader's attachment list), and from the
// input itself as a name: the proposed save name is valid UTF-8 without
// control characters, "/", "\\", ":", "*", "?", "\"", "<", ">" or "|", and
// never empty, "." or ".."; neither name keeps a bidi control.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "mail/mail_message.h"
#include "text/unicode.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

void check_names(std::string_view file_name) {
  const std::string shown = bjw::shown_file_name(file_name);
  require(bjw::without_bidi_controls(shown) == shown);
  const std::string saved = bjw::proposed_save_name(file_name);
  require(!saved.empty() && saved != "." && saved != "..");
  require(bjw::is_valid_utf8(saved) && bjw::without_bidi_controls(saved) == saved);
  require(saved.find_first_of("/\\:*?\"<>|") == std::string::npos);
  for (const char32_t c : bjw::code_points(saved)) require(!bjw::is_control(c));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (size <= 1024) check_names(input);
  if (const std::optional<bjw::MailMessage> message = bjw::mail_message_from_raw("7", input)) {
    for (const bjw::MailAttachment& attachment : message->attachments) check_names(attachment.file_name);
  }
  return 0;
}
