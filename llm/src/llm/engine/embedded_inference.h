#pragma once
// The in-process engine's part of one stage-2 check: the stage-2 prompt in the
// model's chat template, and the blocking job that generates the answer.
#include <memory>
#include <string>
#include <vector>

#include "llm/engine/chat_template.h"
#include "llm/engine/embedded_engine.h"
#include "heuristics/sender_trust.h"
#include "records/error.h"
#include "records/findings.h"
#include "records/mail_message.h"
#include "runtime/stop.h"
#include "text/texts.h"

namespace bjw {

// build_stage2_prompt's two prompts wrapped in the template of `kind`.
std::string apply_chat_template(ChatTemplateKind kind, const MailMessage& message,
                                const std::vector<ScanFinding>& findings, const SenderTrustContext& trust_context,
                                Lang language);

// What the generation job of one check owns: copies of its inputs and a share
// of the model.
struct EmbeddedInference {
  std::shared_ptr<LoadedModel> model;
  MailMessage message;
  std::vector<ScanFinding> findings;
  SenderTrustContext trust_context;
  Lang language = 0;
  StopToken stop;  // ends the generation between tokens
};

// The model's answer text, unchanged. A prompt that leaves no room for the
// answer is built again with the mail text halved (cut with truncate_chars)
// until it fits; only when it still does not fit with no mail text at all does
// the check fail with the prompt-length error. Blocking; for the pool.
Result<std::string> run_embedded_inference(const EmbeddedInference& job);

}  // namespace bjw
