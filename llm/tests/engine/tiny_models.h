#pragma once
// Tiny scripted GGUF models for the engine tests, written by tiny_gguf.py on
// first use into a folder of the build tree and reused by later test
// processes (the name carries a hash of the script and its arguments).
#include <gtest/gtest.h>
#include <llama.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "embedded_engine.h"

namespace bjw::test {

inline std::filesystem::path vocab_file(const std::string& name) {
  return std::filesystem::path(BJW_LLAMA_MODELS) / ("ggml-vocab-" + name + ".gguf");
}

// Runs argv without a shell; true when it exits with 0.
inline bool run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The model file of `script` ("chain" or "loop" and its tokens) over the
// qwen2 vocabulary, made when missing.
inline std::filesystem::path tiny_model(const std::vector<std::string>& script) {
  std::ifstream in(BJW_TINY_GGUF, std::ios::binary);
  std::stringstream key;
  key << in.rdbuf();
  for (const auto& s : script) key << '\0' << s;
  const std::filesystem::path dir = BJW_TINY_MODELS;
  std::filesystem::create_directories(dir);
  const auto file = dir / (std::to_string(std::hash<std::string>{}(key.str())) + ".gguf");
  if (!std::filesystem::exists(file)) {
    std::vector<std::string> argv = {BJW_PYTHON3, BJW_TINY_GGUF, vocab_file("qwen2").string(), file.string()};
    argv.insert(argv.end(), script.begin(), script.end());
    EXPECT_TRUE(run_program(argv)) << "tiny_gguf.py failed";
  }
  return file;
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
