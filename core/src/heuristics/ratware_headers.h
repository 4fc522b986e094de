#pragma once
// The `ratware_headers` check: traces of spam-sending software in the headers,
// a DKIM-Signature without any signature value (a template dummy) and the
// obsolete DomainKey-Signature header. Always runs; pure; never fails.
#include <string_view>

#include "heuristics/address.h"
#include "records/findings.h"
#include "text/texts.h"

namespace bjw {

// True for a DKIM-Signature value with a "v" or "d" tag and neither a
// non-empty "b" nor a non-empty "bh" tag.
bool is_dummy_dkim_signature(std::string_view value);

CheckReport check_ratware_headers(const HeaderList& headers, Lang lang);

}  // namespace bjw
