// Differential test of the URL host parser against Node.js's WHATWG `URL`: the
// inputs of core/tests/data/url_host plus generated hostile ones go to one node
// run, and every host must come out the same (a parse failure on both sides
// counts as the same).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "heuristics/url_host.h"
#include "peer_required.h"
#include "test_places.h"

extern char** environ;

namespace bjw {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> table_inputs() {
  std::vector<std::string> inputs;
  std::ifstream in(fs::path(bjw::places::test_data) / "url_host" / "inputs.jsonl");
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) inputs.push_back(nlohmann::json::parse(line).get<std::string>());
  return inputs;
}

// Where Node 20's URL (ada 2.9) gives another host than the URL Standard's
// current test data and the browser (Debian's Chromium), which the reader
// follows. None of these hosts can be looked up in DNS.
const std::set<std::string> kKnownDifferences = {
    // ASCII labels "xn--..." whose Punycode does not decode: the browser only
    // lower-cases an ASCII host and opens it; Node refuses it.
    "http://xn--/", "http://xn--a/", "http://xn---/", "http://xn--a.xn--b/", "http://a.xn--/",
    "http://xn--" + std::string(3000, 'a') + "-b/",
    // The Bidi rule refuses these (a label with right-to-left or Arabic digits
    // mixed against the rule); Node skips it for them.
    "http://\u0661\u0662.com/", "http://abc\u0661.com/", "http://a\u05d0.com/",
};

// A JSON text of at most about 120 bytes, cut on a character boundary.
std::string shown(std::string_view s) {
  if (s.size() <= 120) return nlohmann::json(std::string(s)).dump();
  std::size_t n = 120;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return nlohmann::json(std::string(s.substr(0, n))).dump() + "...";
}

std::vector<std::string> hostile_inputs() {
  auto rep = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  return {
      "http://" + rep("a", 100000) + ".com/",
      "http://" + rep("a.", 50000) + "/",
      "http://" + rep(".", 20000) + "1/",
      "http://xn--" + rep("a", 3000) + "-b/",
      "http://" + rep("\xc3\xbc", 1000) + ".com/",
      "http://" + rep("\xc3\xbc.", 5000) + "0x7f/",
      "http://[" + rep("1:", 5000) + "]/",
      "http://[" + rep(":", 5000) + "]/",
      "http://" + rep("@", 10000) + "x/",
      "http://0x" + rep("0", 100000) + "1/",
      "http://0" + rep("0", 100000) + "1/",
      "http://1.1." + rep("9", 1000) + "/",
      "http://" + rep("%41", 20000) + "/",
      "http://" + rep("%", 20000) + "/",
      "http://" + rep("[", 1000) + "::1" + rep("]", 1000) + "/",
      "https://a:" + rep("0", 5000) + "443/",
      "foo://" + rep("\xe2\x82\xac", 10000) + "/",
      rep("\t", 1000) + "http://" + rep("\n", 1000) + "example.com" + rep(" ", 1000),
      "http://" + rep("\\", 1000) + "example.com/",
  };
}

TEST(UrlHostNode, HostsMatchNodeUrl) {
  const auto dir = fs::temp_directory_path() / ("bjw_url_host_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<std::string> inputs = table_inputs();
  ASSERT_GT(inputs.size(), 300u) << "input table missing or short";
  for (auto& s : hostile_inputs()) inputs.push_back(std::move(s));
  {
    std::ofstream(dir / "in.json") << nlohmann::json(inputs).dump();
    std::ofstream(dir / "run.js")
        << "const fs = require('fs');\n"
           "const inputs = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));\n"
           "const hosts = inputs.map(s => { try { return new URL(s).hostname; } catch (e) { return null; } });\n"
           "fs.writeFileSync(process.argv[3], JSON.stringify(hosts));\n";
  }
  const std::string script = (dir / "run.js").string(), in = (dir / "in.json").string(),
                    out = (dir / "out.json").string();
  std::vector<char*> argv{const_cast<char*>("node"), const_cast<char*>(script.c_str()),
                          const_cast<char*>(in.c_str()), const_cast<char*>(out.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "node", nullptr, nullptr, argv.data(), environ) != 0) {
    fs::remove_all(dir);
    BJW_PEER_UNAVAILABLE("node (Node.js) not found on PATH: the URL host table cannot be compared");
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::ifstream result(out);
  std::stringstream text;
  text << result.rdbuf();
  fs::remove_all(dir);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) BJW_PEER_UNAVAILABLE("node could not be started");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "node failed";
  const auto hosts = nlohmann::json::parse(text.str());
  ASSERT_EQ(hosts.size(), inputs.size());

  int mismatches = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto ours = url_host(inputs[i]);
    const std::optional<std::string> node =
        hosts[i].is_null() ? std::nullopt : std::optional<std::string>(hosts[i].get<std::string>());
    if (ours != node && !kKnownDifferences.contains(inputs[i])) {
      ++mismatches;
      ADD_FAILURE() << "input " << shown(inputs[i]) << ": ours " << (ours ? shown(*ours) : "failure")
                    << ", node " << (node ? shown(*node) : "failure");
    }
  }
  EXPECT_EQ(mismatches, 0) << "of " << inputs.size() << " inputs";
}

}  // namespace
}  // namespace bjw
