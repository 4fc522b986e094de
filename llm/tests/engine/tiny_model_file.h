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

namespace bjw::places {

// Set by bjw_places for the llm_tiny_models library (llm/CMakeLists.txt).
extern const char* const python3;
extern const char* const tiny_gguf;     // the script that writes the models
extern const char* const tiny_models;   // their folder in the build tree
extern const char* const llama_models;  // llama.cpp's vocabulary-only files

}  // namespace bjw::places

namespace bjw::test {

inline std::filesystem::path vocab_file(const std::string& name) {
  return std::filesystem::path(places::llama_models) / ("ggml-vocab-" + name + ".gguf");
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
  std::ifstream in(places::tiny_gguf, std::ios::binary);
  std::stringstream key;
  key << in.rdbuf();
  for (const auto& s : script) key << '\0' << s;
  const std::filesystem::path dir = places::tiny_models;
  std::filesystem::create_directories(dir);
  const auto file = dir / (std::to_string(std::hash<std::string>{}(key.str())) + ".gguf");
  if (!std::filesystem::exists(file)) {
    std::vector<std::string> argv = {places::python3, places::tiny_gguf, vocab_file("qwen2").string(), file.string()};
    argv.insert(argv.end(), script.begin(), script.end());
    if (!run_program(argv)) return std::nullopt;
  }
  return file;
}

}  // namespace bjw::test
