// The engine's pure parts: thread count, UTF-8 stream, chat templates.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "llm/engine/chat_template.h"
#include "llm/engine/thread_count.h"
#include "llm/engine/utf8_stream.h"

namespace bjw {
namespace {

// A sysfs-like folder with `cores` cores of two hyper-threads each.
std::vector<unsigned> fake_topology(const std::filesystem::path& root, unsigned cores) {
  // Starts from an empty tree, since the callers build several sizes under one root.
  std::filesystem::remove_all(root);
  std::vector<unsigned> cpus;
  // Processors n and n + cores are the two threads of one core: with 8 cores, cpu3 and cpu11 both
  // get package 0 and core 3.
  for (unsigned cpu = 0; cpu < 2 * cores; ++cpu) {
    const auto dir = root / ("cpu" + std::to_string(cpu)) / "topology";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "physical_package_id") << (cpu % cores) / 20 << "\n";  // 20 cores a package
    // Core ids restart in each package. With 40 cores, cpu5 and cpu25 both have core_id 5 and
    // differ only in package 0 and 1, so a count by core_id alone would give 20.
    std::ofstream(dir / "core_id") << (cpu % cores) % 20 << "\n";
    cpus.push_back(cpu);
  }
  return cpus;
}

TEST(ThreadCount, FromPhysicalCoresOnAFakeTopology) {
  const auto root = std::filesystem::temp_directory_path() / ("bjw-topology-" + std::to_string(getpid()));
  // Pairs of physical cores and wanted threads. The rows give at least 2 threads, one per core up
  // to 6, two fewer than the cores from 7 on, and at most 32, so 7 cores get 5 and 40 cores get
  // 32.
  const std::vector<std::pair<unsigned, int>> table = {{1, 2}, {2, 2}, {4, 4},   {6, 6},   {7, 5},
                                                       {8, 6}, {12, 10}, {16, 14}, {40, 32}};
  for (const auto& [cores, threads] : table) {
    SCOPED_TRACE(cores);
    const auto cpus = fake_topology(root, cores);
    const auto physical = count_physical_cores(root, cpus);
    ASSERT_TRUE(physical);
    EXPECT_EQ(*physical, cores);
    EXPECT_EQ(generation_threads(physical, cpus.size()), threads);
  }
  // Only the processors the process may use count: 4 of the 8 cores.
  const auto cpus = fake_topology(root, 8);
  // Processors 8 and 9 are the second threads of cores 0 and 1, so these six processors make four
  // cores.
  EXPECT_EQ(count_physical_cores(root, {0, 1, 2, 3, 8, 9}), 4u);
  // A processor without topology: the query fails.
  std::filesystem::remove_all(root / "cpu3");
  // The list still names cpu3. One unreadable processor must empty the whole result instead of
  // giving a count that is too low.
  EXPECT_FALSE(count_physical_cores(root, cpus));
  std::filesystem::remove_all(root);
}

TEST(ThreadCount, Fallbacks) {
  EXPECT_EQ(generation_threads(std::nullopt, 24), 10);  // 12 cores from 24 logical processors
  EXPECT_EQ(generation_threads(std::nullopt, 3), 2);
  // With neither figure known, a fixed count of 4 is used.
  EXPECT_EQ(generation_threads(std::nullopt, std::nullopt), 4);
  // The result depends on the machine that runs the test, so only its bounds can be checked.
  EXPECT_GE(machine_generation_threads(), 2);
  EXPECT_LE(machine_generation_threads(), 32);
}

TEST(Utf8Stream, HoldsSplitCharactersAndReplacesInvalidBytes) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> out;  // per piece, then finish()
  };
  // E2 82 can still become a three-byte character, so it is held until finish() and ends as one
  // replacement character. ED A0 could only begin a surrogate, so both bytes are replaced at once.
  const std::vector<Case> cases = {
      {"two-byte split", {"\xC3", "\xA9!"}, {"", "\xC3\xA9!", ""}},
      {"four-byte over three pieces", {"a\xF0\x9F", "\x98", "\x80"}, {"a", "", "\xF0\x9F\x98\x80", ""}},
      {"invalid lead", {"\xFFx"}, {"\xEF\xBF\xBDx", ""}},
      {"lead not continued", {"\xC3", "x"}, {"", "\xEF\xBF\xBDx", ""}},
      {"surrogate start is not held", {"\xED\xA0"}, {"\xEF\xBF\xBD\xEF\xBF\xBD", ""}},
      {"unfinished at the end", {"ok\xE2\x82"}, {"ok", "\xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Utf8Stream stream;
    std::vector<std::string> out;
    // Comparing the output of each push, not the joined text, also catches a character that is
    // released too early or held too long.
    for (const auto& p : c.pieces) out.push_back(stream.push(p));
    out.push_back(stream.finish());
    EXPECT_EQ(out, c.out);
  }
}

TEST(ChatTemplate, ThreeTemplatesAndTheDefault) {
  EXPECT_EQ(wrap_chat_prompt(ChatTemplateKind::Llama3, "S", "U"),
            "<|start_header_id|>system<|end_header_id|>\n\nS<|eot_id|><|start_header_id|>user<|end_header_id|>\n\nU"
            "<|eot_id|><|start_header_id|>assistant<|end_header_id|>\n\n");
  EXPECT_EQ(wrap_chat_prompt(ChatTemplateKind::ChatMl, "S", "U"),
            "<|im_start|>system\nS<|im_end|>\n<|im_start|>user\nU<|im_end|>\n<|im_start|>assistant\n");
  const std::string gemma = "<|turn>system\nS<turn|>\n<|turn>user\nU<turn|>\n<|turn>model\n";
  EXPECT_EQ(wrap_chat_prompt(ChatTemplateKind::Gemma, "S", "U"), gemma);
  // The kind value 7 must fall back to the Gemma text.
  EXPECT_EQ(wrap_chat_prompt(static_cast<ChatTemplateKind>(7), "S", "U"), gemma);
}

}  // namespace
}  // namespace bjw
