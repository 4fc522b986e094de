#pragma once
// A stored check report shown in another language than the scan's. Reports
// keep their texts as written (findings.dat holds no parameters), so only what
// the text itself gives back can be rendered again: the label from the check
// id, and a detail that is one of the fixed texts (report_texts.h). Any other
// detail (built from what the check found, or the model's own words) is quoted
// in a line of the new language that names the language it was written in.
// Pure functions; a report of an unknown id, or one already in the language,
// stays as it is.
#include <optional>

#include "records/findings.h"
#include "text/texts.h"

namespace bjw {

// The language the report was written in, told by its label; none when the
// label is not one of its check's five.
std::optional<Lang> report_language(const CheckReport& report);

void render_report_in(CheckReport& report, Lang lang);
// Every report of the result; the flat findings stay.
void render_reports_in(ScanResult& result, Lang lang);

}  // namespace bjw
