#include "heuristics/registrable_domain.h"

#include <libpsl.h>

namespace bjw {
namespace {

const psl_ctx_t* public_suffixes() {
  static const psl_ctx_t* const psl = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest != nullptr ? latest : psl_builtin();
  }();
  return psl;
}

}  // namespace

std::optional<std::string> registrable_domain(std::string_view lower_host) {
  if (lower_host.empty() || public_suffixes() == nullptr) return std::nullopt;
  const std::string host(lower_host);
  const char* registrable = psl_registrable_domain(public_suffixes(), host.c_str());
  if (registrable == nullptr) return std::nullopt;
  return std::string(registrable);
}

bool is_icann_public_suffix(std::string_view lower_host) {
  if (lower_host.empty() || public_suffixes() == nullptr) return false;
  const std::string host(lower_host);
  return psl_is_public_suffix2(public_suffixes(), host.c_str(), PSL_TYPE_ICANN) != 0;
}

bool ends_in_listed_suffix(std::string_view lower_host) {
  if (public_suffixes() == nullptr) return false;
  const std::size_t dot = lower_host.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == lower_host.size()) return false;
  const std::string last(lower_host.substr(dot + 1));
  return psl_is_public_suffix2(public_suffixes(), last.c_str(), PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE) != 0;
}

bool public_suffix_list_loaded() { return public_suffixes() != nullptr; }

}  // namespace bjw
