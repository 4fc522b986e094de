#pragma once
// A stored check report shown in another language than the scan's. A report
// of this version keeps what each line means (report_texts.h), so its label,
// detail and findings' reasons render in the new language; the model's own
// words stay as written, quoted in a line of the new language. A report of an
// older version kept its texts only: its label comes from the check id, a
// detail that is a text without values is looked up among the texts, and any
// other detail is quoted in a line of the new language that names the
// language it was written in (its reasons stay as written).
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
// Every report of the result, and the flat findings as their reports' ones.
void render_reports_in(ScanResult& result, Lang lang);

}  // namespace bjw
