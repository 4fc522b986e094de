// The five body checks of the stage-2 pass and the URL host parser. The input
// is split at NUL bytes into subject, sender address, text body and HTML body
// (absent without a fourth part); the first byte picks the language.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "heuristics/body_brand_mismatch.h"
#include "heuristics/body_signals.h"
#include "heuristics/callback_scam.h"
#include "heuristics/hidden_filler.h"
#include "heuristics/link_mismatch.h"
#include "heuristics/url_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto lang = static_cast<bjw::Lang>(data[0] % 6);
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> parts;
  for (std::size_t nul; parts.size() < 3 && (nul = rest.find('\0')) != std::string_view::npos;) {
    parts.emplace_back(rest.substr(0, nul));
    rest.remove_prefix(nul + 1);
  }
  parts.emplace_back(rest);
  bjw::MailMessage m;
  m.subject = parts[0];
  m.from_address = parts.size() > 1 ? parts[1] : "";
  m.from_name = parts[0];
  m.body_text = parts.size() > 2 ? parts[2] : parts[0];
  if (parts.size() > 3) m.body_html = parts[3];
  m.headers = {{"To", m.from_address}, {"Return-Path", m.subject}, {"List-Id", m.subject},
               {"List-Unsubscribe", m.subject}};
  const std::vector<std::string> own = {m.from_address};

  (void)bjw::check_link_mismatch(m, own, lang);
  (void)bjw::check_body_signals(m.body_text, lang);
  (void)bjw::check_body_brand_mismatch(m.body_text, m.subject, m.from_name, m.from_address, lang);
  (void)bjw::check_callback_scam(m.body_text, m.body_html, m.subject, lang);
  (void)bjw::check_hidden_filler(m.body_text, m.body_html, lang);
  if (const auto host = bjw::url_host(m.subject); host && host->size() > 4 * m.subject.size() + 16) __builtin_trap();
  return 0;
}
