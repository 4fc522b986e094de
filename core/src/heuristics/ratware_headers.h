#pragma once
// The `ratware_headers` check: traces of spam-sending software in the headers,
// a DKIM-Signature without any signature value (a template dummy) and the
// obsolete DomainKey-Signature header. Always runs; pure; never fails.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "heuristics/address.h"
#include "records/findings.h"
#include "text/texts.h"

namespace bjw {

// One "name=value" tag (as in a DKIM-Signature) split at its first "=": the name
// trimmed of Unicode white space at both ends, the value with every white-space
// character removed. None when the text holds no "=". Names keep their letter
// case (DKIM tag names are case-sensitive).
std::optional<std::pair<std::string, std::string>> split_tag_pair(std::string_view text);

// Whether a header pair is a DKIM-Signature field: the name, trimmed, equals
// "dkim-signature" ignoring ASCII case; the value is not looked at.
bool is_dkim_signature_header(const std::pair<std::string, std::string>& header);

// True for a DKIM-Signature value with a "v" or "d" tag and neither a
// non-empty "b" nor a non-empty "bh" tag.
bool is_dummy_dkim_signature(std::string_view value);

CheckReport check_ratware_headers(const HeaderList& headers, Lang lang);

}  // namespace bjw
