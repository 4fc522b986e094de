#pragma once
// The `blocklist` check: every enabled domain list is asked about the sender's
// domain. Runs on the caller's thread and asks the sources one after another,
// each uncached look-up holding the caller for up to about 3 s. Never fails.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "heuristics/blocklist_checker.h"
#include "heuristics/report_texts.h"
#include "records/findings.h"
#include "text/texts.h"

namespace bjw {

// `sender_address`: the message's From address. The domain is the text after
// its last "@", unchanged; without "@", or when that is no valid host name, no
// source is asked and the report says no sender domain is present.
CheckReport check_blocklist(std::string_view sender_address, const BlocklistCheckers& domain_checkers, Lang lang);

// Asks every checker in order about `query`: one detail line per source in
// `lines`, and for a listing a finding in `findings` whose reason
// `listed_reason` makes of the source's name and the verdict's reason. True
// when a source answered listed or not listed. Shared with the sender-IP check.
bool ask_blocklist_sources(const BlocklistCheckers& checkers, std::string_view query, Lang lang,
                           const std::function<Said(std::string_view name, const Said::Value& reason)>& listed_reason,
                           std::vector<Said::Value>& lines, std::vector<ScanFinding>& findings);

}  // namespace bjw
