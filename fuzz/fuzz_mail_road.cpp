// One raw mail down the whole road of a scan: the header block through the
// headers-only reader and the header pass, the stage-2 gate and the finding
// record; the full message through the full reader, the body checks and the
// stage-2 prompt; a model verdict (the mail's own text read as the model's
// answer, since the model follows the mail's wording, else a finding that
// quotes the subject) and the last step of stage 2. Invariants: the prompt is
// UTF-8, the score is at most 100, and the record writes JSON that is UTF-8
// and reads back equal. The language is picked by the input's length. The
// scan context is the program's own (make_scan_context) for the account that
// a header line "Host: imap.gmx.net kunde@gmx.de" names (without one,
// imap.example.org and user@example.org), so the account's provider decides
// which Authentication-Results count; every other input whitelists its sender.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "heuristics/learned_clean.h"
#include "heuristics/risk_score.h"
#include "heuristics/stage1.h"
#include "llm/prompt/answer.h"
#include "llm/prompt/prompt.h"
#include "llm/prompt/report.h"
#include "mail/mail_message.h"
#include "rating/batch_rating.h"
#include "storage/state.h"
#include "records/finding_record.h"
#include "records/json.h"
#include "text/unicode.h"

namespace {

using namespace bjw;

void require(bool ok) {
  if (!ok) std::abort();
}

// The header block as a server's header fetch delivers it: up to and with the
// first empty line.
std::string_view header_block(std::string_view raw) {
  for (std::string_view end : {"\r\n\r\n", "\n\n"}) {
    if (const std::size_t at = raw.find(end); at != std::string_view::npos) return raw.substr(0, at + end.size());
  }
  return raw;
}

// The account that a "Host:" line of the header block names.
MailAccount fuzz_account(const MailMessage& headers) {
  std::string host = "imap.example.org";
  std::string user = "user@example.org";
  for (const auto& [name, value] : headers.headers) {
    if (!equals_ignore_ascii_case(name, "Host")) continue;
    const std::vector<std::string_view> words = split_white_space(value);
    if (!words.empty()) host = std::string(words[0]);
    if (words.size() > 1) user = std::string(words[1]);
    break;
  }
  MailAccount account;
  account.label = "Konto";
  account.server = account_from_input(ProtocolDto::Imap, host, 993, user, "geheim");
  return account;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const Lang lang = static_cast<Lang>(size % 5);
  const std::optional<MailMessage> headers_read = mail_message_from_headers("7", header_block(raw), {});
  const MailMessage headers = headers_read ? *headers_read : unreadable_mail_message("7");
  const std::optional<MailMessage> full_read = mail_message_from_raw("7", raw);
  const MailMessage& full = full_read ? *full_read : headers;
  const MailAccount account = fuzz_account(headers);

  const std::string_view from = headers.from_address;
  AppStateInit init{.accounts = {account}, .language = lang};
  init.learned_clean = {{std::string(from.substr(from.rfind('@') + 1)), "bekannt", ConfirmationSource::User, 0, "", {"LinkTextMismatch"}, 2}};
  if (size % 2 == 0 && !from.empty()) init.whitelist = {{std::string(from), WhitelistKindDto::Address}};
  const AppState state(std::move(init));  // no block lists: nothing is looked up
  const ScanContext ctx = make_scan_context(state, account, [] { return std::shared_ptr<Stage2Engine>(); });
  Stage1Rating rating = rate_message(headers, ctx, account);
  const GateDecision gate = stage2_gate(rating.result, rating.whitelisted, rating.authenticated, true, lang);
  require(gate.score <= 100);
  FindingRecord record = build_finding_record(account, headers, rating.result, gate, rating.auto_learned, 1);

  rate_whole_message_attachments(record.result, full, lang);
  const std::vector<ScanFinding> stage1 = record.result.findings;
  Stage2Pass pass = run_stage2_checks(record.result, full, stage1_inputs(ctx, account, full), lang);
  std::vector<ScanFinding> earlier = stage1;
  for (std::size_t i = stage1.size(); i < record.result.findings.size(); ++i)
    earlier.push_back(record.result.findings[i]);
  const Stage2Prompt prompt = build_stage2_prompt(full, earlier, pass.trust, lang);
  require(is_valid_utf8(prompt.system) && is_valid_utf8(prompt.user));

  Result<Stage2Verdict> verdict = parse_stage2_answer(full.body_text);
  if (!verdict)
    verdict = Stage2Verdict{Stage2Verdict::Finding{{ThreatCategory::Phishing, 0.8f, full.subject, FindingStage::LocalLlm}}};
  LocalLlmReport model = local_llm_result_report(*verdict, !earlier.empty(), lang);
  finish_stage2(record.result, pass, full, std::move(model.report), lang);
  if (model.correction && pass.hard_finding) model.correction.reset();
  record.ai_correction = model.correction;
  record.risk_score = compute_risk_score(record.result);
  record.risk_band = std::string(kRiskBandTexts[compute_risk_band(record.result)]);
  require(record.risk_score <= 100);

  const std::string json = to_json(record);
  require(is_valid_utf8(json));
  const Result<FindingRecord> back = from_json<FindingRecord>(json);
  require(back.has_value() && *back == record);
  return 0;
}
