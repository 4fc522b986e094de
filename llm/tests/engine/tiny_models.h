#pragma once
// Tiny scripted models and vocabulary-only models for the engine tests.
#include <gtest/gtest.h>
#include <llama.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "llm/engine/embedded_engine.h"
#include "tiny_model_file.h"

namespace bjw::test {

// The model file of `script`; fails the test when it cannot be written.
inline std::filesystem::path tiny_model(const std::vector<std::string>& script) {
  auto file = tiny_model_file(script);
  EXPECT_TRUE(file) << "tiny_gguf.py failed";
  return file.value_or("tiny_gguf.py failed");
}

inline std::shared_ptr<LoadedModel> load_tiny(const std::vector<std::string>& script,
                                              ChatTemplateKind kind = ChatTemplateKind::ChatMl) {
  auto model = load_embedded_model(tiny_model(script), 0, kind);
  EXPECT_TRUE(model) << model.error().message;
  return model ? *model : nullptr;
}

// A vocabulary-only model of one of llama.cpp's vocabulary files.
inline std::shared_ptr<LoadedModel> load_vocab(const std::string& name, ChatTemplateKind kind) {
  init_llama_backend();
  llama_model_params params = llama_model_default_params();
  params.vocab_only = true;
  llama_model* model = llama_model_load_from_file(vocab_file(name).c_str(), params);
  EXPECT_NE(model, nullptr) << name;
  return model ? std::make_shared<LoadedModel>(model, kind) : nullptr;
}

// The answer of the JSON model, in three user-defined tokens.
inline const std::vector<std::string>& json_answer_tokens() {
  static const std::vector<std::string> tokens = {"{\"category\": \"PayPalPhishing\", ", "\"confidence\": 0.92, ",
                                                  "\"reason\": \"Gef\xC3\xA4lschte PayPal-Anmeldung\"}"};
  return tokens;
}
inline std::vector<std::string> json_model_script() {
  std::vector<std::string> script = {"chain"};
  script.insert(script.end(), json_answer_tokens().begin(), json_answer_tokens().end());
  return script;
}

}  // namespace bjw::test
