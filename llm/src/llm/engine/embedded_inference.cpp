/*
 * Turns one mail check into an answer: the chat prompt is built and tokenised, and generation
 * starts once the token count passes prompt_fits. Otherwise the loop shortens its own copy of the
 * mail and rebuilds the whole prompt.
 */
#include "llm/engine/embedded_inference.h"

#include <algorithm>

#include "llm/prompt/prompt.h"
#include "text/unicode.h"

namespace bjw {

std::string apply_chat_template(ChatTemplateKind kind, const MailMessage& message,
                                const std::vector<ScanFinding>& findings, const SenderTrustContext& trust_context,
                                Lang language) {
  const Stage2Prompt prompt = build_stage2_prompt(message, findings, trust_context, language);
  return wrap_chat_prompt(kind, prompt.system, prompt.user);
}

Result<std::string> run_embedded_inference(const EmbeddedInference& job) {
  MailMessage message = job.message;
  // Starting from the capped length makes the first retry cut a longer body to half of
  // kMailTextMaxChars.
  std::size_t mail_chars = std::min(code_points(message.body_text).size(), kMailTextMaxChars);
  while (true) {
    const std::string prompt =
        apply_chat_template(job.model->template_kind(), message, job.findings, job.trust_context, job.language);
    auto tokens = tokenize_prompt(*job.model, prompt);
    if (!tokens) return std::unexpected(tokens.error());
    if (prompt_fits(tokens->size())) return generate_from_tokens(*job.model, *tokens, job.stop);
    if (message.body_text.empty()) return std::unexpected(prompt_too_long(tokens->size(), kContextTokens));
    mail_chars /= 2;
    // Cuts job's untouched text; 5 characters go to 2, 1, then none, which makes the next round
    // the last.
    message.body_text = mail_chars == 0 ? std::string() : truncate_chars(job.message.body_text, mail_chars);
  }
}

}  // namespace bjw
