#pragma once
// Tiny scripted GGUF model files, written by tiny_gguf.py on first use into a
// folder of the build tree and reused by later processes (the name carries a
// hash of the script and its arguments). For the engine tests and benchmark.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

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

// The model file of `script` ("chain" or "loop" and its tokens, see
// tiny_gguf.py) over the qwen2 vocabulary, made when missing; none when the
// script failed.
inline std::optional<std::filesystem::path> tiny_model_file(const std::vector<std::string>& script) {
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
    if (!run_program(argv)) return std::nullopt;
  }
  return file;
}

}  // namespace bjw::test
