#include "heuristics/attachments.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "text/unicode.h"

namespace bjw {
namespace {

// What a file type is to the user who opens it.
enum class TypeKind : std::uint8_t { Program, Macro, Archive, Html };
struct RiskyType {
  std::string_view extension;
  TypeKind kind;
};
// The types the big mail providers block (with their sources), then our own
// additions (each with its reason); both kept as data files.
constexpr RiskyType kRiskyTypes[] = {
#define X(extension, kind, source) {extension, TypeKind::kind},
#include "heuristics/data/blocked_attachment_types.inc"
#include "heuristics/data/attachment_types_own.inc"
#undef X
};

std::optional<TypeKind> risky_kind(std::string_view ext) {
  for (const RiskyType& type : kRiskyTypes)
    if (type.extension == ext) return type.kind;
  return std::nullopt;
}
constexpr std::array<std::string_view, 9> kDecoyExtensions = {"docx", "xlsx", "jpeg", "pdf", "doc",
                                                              "xls",  "jpg",  "png",  "txt"};

template <std::size_t N>
bool listed_in(const std::array<std::string_view, N>& list, std::string_view ext) {
  return std::find(list.begin(), list.end(), ext) != list.end();
}

// What the desktop opens: compatibility forms folded ("．exe" is ".exe"), bidi
// controls gone (they only reorder what is shown), and the trailing dots,
// blanks and invisible characters dropped that Windows and most file managers
// drop when the file is saved or opened ("rechnung.exe." runs as an .exe).
std::string name_as_opened(std::string_view file_name) {
  std::u32string chars = code_points(without_bidi_controls(to_nfkc(file_name)));
  while (!chars.empty()) {
    const char32_t c = chars.back();
    if (c != '.' && !is_white_space(c) && !is_invisible(c) && !is_control(c)) break;
    chars.pop_back();
  }
  std::string out;
  for (const char32_t c : chars) append_utf8(out, c);
  return out;
}

std::optional<ScanFinding> classify_file_name(std::string_view file_name, Lang lang) {
  const std::string opened = name_as_opened(file_name);
  const std::string_view name = opened;
  const std::size_t last_dot = name.rfind('.');
  const std::string last = ascii_lower(last_dot == std::string_view::npos ? name : name.substr(last_dot + 1));
  const auto make = [lang](ThreatCategory category, float confidence, const Said& reason) {
    return heuristic_finding(category, confidence, reason, lang);
  };
  if (last_dot != std::string_view::npos) {
    const std::size_t prev_dot = last_dot == 0 ? std::string_view::npos : name.rfind('.', last_dot - 1);
    const std::size_t from = prev_dot == std::string_view::npos ? 0 : prev_dot + 1;
    const std::string previous = ascii_lower(name.substr(from, last_dot - from));
    if (listed_in(kDecoyExtensions, previous) && risky_kind(last))
      return make(ThreatCategory::MalwareAttachment, 0.85f,
                  Said(TextId::attachments_double_extension_reason, {name, previous, last}));
  }
  const std::optional<TypeKind> kind = risky_kind(last);
  if (!kind) return std::nullopt;
  if (*kind == TypeKind::Macro)
    return make(ThreatCategory::OfficeMalware, 0.6f, Said(TextId::attachments_macro_reason, {name, last}));
  return make(ThreatCategory::MalwareAttachment, 0.6f, Said(TextId::attachments_risky_type_reason, {name, last}));
}

// The last part of a name as the desktop opens it, in ASCII lower case.
std::string opened_extension(std::string_view file_name) {
  const std::string opened = name_as_opened(file_name);
  const std::size_t dot = opened.rfind('.');
  return ascii_lower(dot == std::string::npos ? std::string_view() : std::string_view(opened).substr(dot + 1));
}

// Whether a mail program shows two names of one part alike: letter case and
// Unicode normalisation aside, with a path in front ("./x_files/image001.png")
// or a Windows path whose backslashes a sender's quoting swallowed
// ("J:\\Dir\\Cap.JPG" beside "J:DirCap.JPG").
bool shown_alike(std::string_view a, std::string_view b) {
  const auto fold = [](std::string_view s) { return to_lower(to_nfc(without_bidi_controls(s))); };
  const auto base = [](std::string_view s) { return s.substr(s.find_last_of("/\\") + 1); };
  const auto unquoted = [](std::string_view s) {
    std::string out(s);
    std::erase(out, '\\');
    return out;
  };
  return fold(a) == fold(b) || fold(base(a)) == fold(base(b)) || fold(unquoted(a)) == fold(unquoted(b));
}

// Endings whose files are zip archives inside: libmagic may name them zip.
constexpr std::string_view kZipContainers[] = {"docx", "xlsx", "pptx", "odt", "ods", "odp", "odg", "epub",
                                               "apk",  "xpi",  "jar",  "vsdx", "kmz", "3mf"};

// A part whose bytes are of a risky type its names do not show: a program
// under a PDF's name is a disguise (0.85); a nameless part, named by its
// bytes, is rated as that type.
std::optional<ScanFinding> classify_content(const MailAttachment& attachment, Lang lang) {
  const std::string& content = attachment.content_extension;
  if (content.empty() || !risky_kind(content)) return std::nullopt;
  bool shown = false;
  const auto says_it = [&](const std::string& name) {
    const std::string ending = opened_extension(name);
    shown = shown || ending == content ||
            (content == "zip" && std::ranges::find(kZipContainers, ending) != std::end(kZipContainers));
  };
  says_it(attachment.file_name);
  for (const std::string& other : attachment.other_names) says_it(other);
  if (shown) return std::nullopt;
  return heuristic_finding(ThreatCategory::MalwareAttachment, 0.85f,
                           Said(TextId::attachments_content_disagrees_reason,
                                {without_bidi_controls(attachment.file_name), content}),
                           lang);
}

}  // namespace

std::optional<ScanFinding> conflicting_names_finding(const MailAttachment& attachment, Lang lang) {
  if (std::all_of(attachment.other_names.begin(), attachment.other_names.end(),
                  [&](const std::string& other) { return shown_alike(attachment.file_name, other); }))
    return std::nullopt;
  std::vector<std::string> all{without_bidi_controls(attachment.file_name)};
  const std::string extension = opened_extension(attachment.file_name);
  bool other_type = false;
  for (const std::string& other : attachment.other_names) {
    all.push_back(without_bidi_controls(other));
    other_type = other_type || opened_extension(other) != extension;
  }
  // Another file type under another name is a disguise; names that differ only
  // before the ending are mostly a mail program's plain fallback beside its
  // RFC 2231 form ("Rechnung_M_rz.pdf" beside "Rechnung_März.pdf").
  std::vector<Said::Value> names(all.begin(), all.end());
  return heuristic_finding(
      other_type ? ThreatCategory::MalwareAttachment : ThreatCategory::ObfuscatedSpam, other_type ? 0.6f : 0.2f,
      Said(TextId::attachments_conflicting_names_reason, {all.front(), Said(TextId::frame_join_slash, names)}), lang);
}

std::optional<ScanFinding> classify_attachment(const MailAttachment& attachment, Lang lang) {
  std::optional<ScanFinding> worst = classify_file_name(attachment.file_name, lang);
  for (const std::string& other : attachment.other_names) {
    std::optional<ScanFinding> finding = classify_file_name(other, lang);
    if (finding && (!worst || finding->confidence > worst->confidence)) worst = std::move(finding);
  }
  std::optional<ScanFinding> by_content = classify_content(attachment, lang);
  if (by_content && (!worst || by_content->confidence > worst->confidence)) worst = std::move(by_content);
  return worst;
}

CheckReport check_message_attachments(const MailMessage& message, Lang lang) {
  if (!message.parts_unknown || message.past_parser_limits || message.ambiguous_parts) {
    CheckReport report = check_attachments(message.attachments, lang, message.past_parser_limits, message.unreadable);
    if (message.ambiguous_parts) {
      // Which parts a reader sees is its own choice: the list above is one reading of several.
      const Said ambiguous(TextId::attachments_ambiguous_parts);
      report.ran = true;
      report.findings.push_back(heuristic_finding(ThreatCategory::ObfuscatedSpam, 0.6f, ambiguous, lang));
      add_detail_note(report, ambiguous, lang);
    }
    if (message.ambiguous_parts && message.not_read_whole) {
      // Fail closed: the readings that were not rated may hide what this check looks for.
      const Said not_whole(TextId::attachments_not_read_whole);
      report.findings.push_back(heuristic_finding(ThreatCategory::ObfuscatedSpam, 0.6f, not_whole, lang));
      add_detail_note(report, not_whole, lang);
    }
    return report;
  }
  CheckReport report = new_check_report(check_id::kAttachments, lang);
  report.ran = false;
  set_detail(report,
             Said(message.parts_too_large ? TextId::attachments_parts_too_large : TextId::attachments_parts_unknown),
             lang);
  return report;
}

CheckReport merge_attachment_reports(CheckReport whole, const CheckReport& header, Lang lang) {
  if (!whole.ran) return header;
  std::size_t kept = 0;
  for (const ScanFinding& finding : header.findings) {
    if (std::ranges::find(whole.findings, finding) != whole.findings.end()) continue;
    whole.findings.push_back(finding);
    ++kept;
  }
  if (kept > 0) add_detail_note(whole, Said(TextId::attachments_kept_from_header_pass, {std::to_string(kept)}), lang);
  return whole;
}

CheckReport check_attachments(std::span<const MailAttachment> attachments, Lang lang, bool past_parser_limits,
                              bool unreadable) {
  CheckReport report = new_check_report(check_id::kAttachments, lang);
  // Fail closed: what could not be read may hide what this check looks for.
  // Confidence 0.6 puts the message in orange on its own.
  const auto set_with_limits_note = [&](const Said& detail) {
    if (!past_parser_limits) return set_detail(report, detail, lang);
    const Said limits(unreadable ? TextId::attachments_unreadable : TextId::attachments_past_parser_limits);
    report.findings.push_back(heuristic_finding(ThreatCategory::ObfuscatedSpam, 0.6f, limits, lang));
    set_detail(report, Said(TextId::frame_join_semicolon, {detail, limits}), lang);
  };
  if (attachments.empty()) {
    set_with_limits_note(Said(TextId::attachments_no_attachments));
    return report;
  }
  std::vector<Said::Value> names;
  for (const MailAttachment& a : attachments) {
    names.push_back(without_bidi_controls(a.file_name));  // shown in reading order, never reversed
    if (auto f = classify_attachment(a, lang)) report.findings.push_back(std::move(*f));
    if (auto f = conflicting_names_finding(a, lang)) report.findings.push_back(std::move(*f));
    for (const MailAttachment& inner : a.inner) {  // the files of a winmail.dat
      names.push_back(without_bidi_controls(a.file_name) + "/" + without_bidi_controls(inner.file_name));
      if (auto f = classify_attachment(inner, lang)) report.findings.push_back(std::move(*f));
    }
  }
  const Said verdict = report.findings.empty()
                           ? Said(TextId::attachments_none_suspicious)
                           : Said(TextId::attachments_suspicious, {std::to_string(report.findings.size())});
  set_with_limits_note(Said(TextId::attachments_checked,
                            {std::to_string(attachments.size()), Said(TextId::frame_join_comma, names), verdict}));
  return report;
}

}  // namespace bjw
