// Differential test of the URL host reader against the browser that opens a
// mail's links: Debian's Chromium, headless on a local page, reads the inputs
// of core/tests/data/url_host and the URL Standard's test data with its `URL`
// (the parser its navigation uses), and every host must come out the same (a
// parse failure on both sides counts as the same).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "heuristics/url_host.h"
#include "peer_required.h"
#include "test_places.h"

extern char** environ;

namespace bjw {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> browser_inputs() {
  std::vector<std::string> inputs;
  const fs::path data(bjw::places::test_data);
  std::ifstream table(data / "url_host" / "inputs.jsonl");
  for (std::string line; std::getline(table, line);)
    if (!line.empty()) inputs.push_back(nlohmann::json::parse(line).get<std::string>());
  std::ifstream urls(data / "url_standard" / "urltestdata.json");
  for (const auto& row : nlohmann::json::parse(urls, nullptr, false))
    if (row.is_object() && (!row.contains("base") || row["base"].is_null()))
      inputs.push_back(row["input"].get<std::string>());
  std::ifstream hosts(data / "url_standard" / "toascii.json");
  for (const auto& row : nlohmann::json::parse(hosts, nullptr, false))
    if (row.is_object()) inputs.push_back("https://" + row["input"].get<std::string>() + "/x");
  return inputs;
}

// Where the browser gives another answer than the reader, and why. The reader
// keeps to the URL Standard there: a host it refuses is a link finding of its
// own, so a link the browser still opens is never passed over.
const std::map<std::string, std::string> kKnownDifferences = {
    {"http://a b/", "Chromium escapes a blank in a host as %20; the standard refuses it"},
    {"https://x x:12", "Chromium escapes a blank in a host as %20; the standard refuses it"},
    {"http://ho%20st/", "Chromium keeps an escaped blank in a host; the standard refuses it"},
    {"http://exa mple.com/", "Chromium escapes a blank in a host as %20; the standard refuses it"},
    {"http://example.com /", "Chromium escapes a blank in a host as %20; the standard refuses it"},
    {"http://1.2.3.4 /", "Chromium escapes a blank in a host as %20; the standard refuses it"},
    {"http://exa%20mple.com/", "Chromium keeps an escaped blank in a host; the standard refuses it"},
    {"http://a\u00A0b.com/", "Chromium maps NO-BREAK SPACE to an escaped blank; the standard refuses it"},
    {"http://a\u3000b.com/", "Chromium maps IDEOGRAPHIC SPACE to an escaped blank; the standard refuses it"},
    {"http://exa*mple.com/", "Chromium escapes \"*\" in a host; the standard keeps it"},
    {"http://[::ffff:01.2.3.4]/", "Chromium takes a leading zero in an IPv6 address's IPv4 part; the standard refuses it"},
    {"http://\uFF41\uFF05\uFF14\uFF11.com/",
     "Chromium decodes a fullwidth percent escape after the mapping (\"aa.com\"); the standard refuses it"},
    {"file://localhost/etc/passwd", "Chromium keeps localhost as the host of a file URL; the standard empties it"},
    {"file://C:/x", "Chromium refuses a drive letter as a file URL's host; the standard reads it as a path"},
    {"file://c:/x", "Chromium refuses a drive letter as a file URL's host; the standard reads it as a path"},
    {"file://C|/x", "Chromium refuses a drive letter as a file URL's host; the standard reads it as a path"},
    {"https://www\u00A0.lookout.net/x", "Chromium maps NO-BREAK SPACE to an escaped blank; the standard refuses it"},
    {"http://!\"$&'()*+,-.;=_`{}~/", "Chromium escapes \"*\" in a host; the standard keeps it"},
    {"wss://!\"$&'()*+,-.;=_`{}~/", "Chromium escapes \"*\" in a host; the standard keeps it"},
    {"https://<\u0338/x", "Chromium refuses \"<\" with a combining mark; the standard composes it to U+226E"},
    {"https://>\u0338/x", "Chromium refuses \">\" with a combining mark; the standard composes it to U+226F"},
    {"https://<\u00AD\u0338/x", "Chromium refuses \"<\" with a combining mark; the standard keeps it"},
    {"https://>\u00AD\u0338/x", "Chromium refuses \">\" with a combining mark; the standard keeps it"},
    {"file:\\\\localhost//", "Chromium keeps localhost as the host of a file URL; the standard empties it"},
    {"file://localhost//a//../..//", "Chromium keeps localhost as the host of a file URL; the standard empties it"},
    {"file://localhost//a//../..//foo", "Chromium keeps localhost as the host of a file URL; the standard empties it"},
    {"file://localhost////foo", "Chromium keeps localhost as the host of a file URL; the standard empties it"},
    {"file://loC\U0001D400\U0001D40B\U0001D407\U0001D428\U0001D42C\U0001D42D/usr/bin",
     "Chromium keeps localhost as the host of a file URL; the standard empties it"},
    {"file://LOCALHOST/x", "Chromium keeps localhost as the host of a file URL; the standard empties it"},
    {"file://C|/", "Chromium refuses a drive letter as a file URL's host; the standard reads it as a path"},
    {"android://x:0/a", "Chromium keeps no host for schemes it registers itself"},
    {"drivefs://x:0/a", "Chromium keeps no host for schemes it registers itself"},
    {"chromeos-steam://x:0/a", "Chromium keeps no host for schemes it registers itself"},
    {"steam://x:0/a", "Chromium keeps no host for schemes it registers itself"},
    {"materialized-view://x:0/a", "Chromium keeps no host for schemes it registers itself"},
    {"https://look\u180Eout.net/x", "Chromium's ICU maps by a newer IDNA table than Debian 12's (Unicode 15.0)"},
    {"https://look\u206Bout.net/x", "Chromium's ICU maps by a newer IDNA table than Debian 12's (Unicode 15.0)"},
    {"https://\u04C0.com/x", "Chromium's ICU maps by a newer IDNA table than Debian 12's (Unicode 15.0)"},
    {"https://\U0002F868.com/x", "Chromium's ICU maps by a newer IDNA table than Debian 12's (Unicode 15.0)"},
    {"https://\u2183.com/x", "Chromium's ICU maps by a newer IDNA table than Debian 12's (Unicode 15.0)"},
};

// JSON whose text holds no "<", "&" or non-ASCII byte: safe inside a script
// and unchanged by the page's serialisation.
std::string script_safe(const nlohmann::json& value) {
  const std::string text = value.dump(-1, ' ', true);
  std::string out;
  for (char c : text) {
    if (c == '<') out += "\\u003c";
    else if (c == '&') out += "\\u0026";
    else out += c;
  }
  return out;
}

std::string shown(std::string_view s) {
  return nlohmann::json(std::string(s.substr(0, 120))).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(UrlHostChromium, HostsMatchTheBrowser) {
  const std::vector<std::string> inputs = browser_inputs();
  ASSERT_GT(inputs.size(), 1000u) << "input tables missing or short";
  const auto dir = fs::temp_directory_path() / ("bjw_url_host_chromium_" + std::to_string(::getpid()));
  fs::create_directories(dir / "profile");
  std::ofstream(dir / "page.html")
      << "<!doctype html><meta charset=utf-8><pre id=o></pre><script>\nconst inputs = " << script_safe(inputs)
      << ";\nconst hosts = inputs.map(s => { try { return new URL(s).hostname; } catch (e) { return null; } });\n"
         "document.getElementById('o').textContent = JSON.stringify(hosts).replace(/[\\u007f-\\uffff&<>]/g,\n"
         "  c => '\\\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));\n</script>\n";
  const std::string profile = "--user-data-dir=" + (dir / "profile").string();
  const std::string page = "file://" + (dir / "page.html").string();
  std::vector<std::string> args = {"chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                   "--host-resolver-rules=MAP * ~NOTFOUND", "--disable-background-networking",
                                   "--disable-component-update", "--disable-sync", "--no-first-run", profile,
                                   "--dump-dom", page};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  const std::string out = (dir / "dom.html").string();
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "chromium", &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) {
    fs::remove_all(dir);
    BJW_PEER_UNAVAILABLE("chromium not found on PATH: the hosts cannot be compared with the browser");
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::stringstream dom;
  dom << std::ifstream(out).rdbuf();
  fs::remove_all(dir);
  const std::string text = dom.str();
  const std::size_t open = text.find("<pre id=\"o\">"), close = text.find("</pre>");
  if (open == std::string::npos || close == std::string::npos)
    BJW_PEER_UNAVAILABLE("chromium gave no page (exit status " + std::to_string(status) + ")");
  const auto hosts = nlohmann::json::parse(text.substr(open + 12, close - open - 12), nullptr, false);
  ASSERT_TRUE(hosts.is_array() && hosts.size() == inputs.size()) << "the page's answer is not one host per input";

  int mismatches = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto ours = url_host(inputs[i]);
    const std::optional<std::string> browser =
        hosts[i].is_null() ? std::nullopt : std::optional<std::string>(hosts[i].get<std::string>());
    if (ours == browser || kKnownDifferences.contains(inputs[i])) continue;
    ++mismatches;
    ADD_FAILURE() << "input " << shown(inputs[i]) << ": ours " << (ours ? shown(*ours) : "failure") << ", chromium "
                  << (browser ? shown(*browser) : "failure");
  }
  EXPECT_EQ(mismatches, 0) << "of " << inputs.size() << " inputs";
  for (const auto& [input, reason] : kKnownDifferences)
    EXPECT_NE(std::find(inputs.begin(), inputs.end(), input), inputs.end()) << "stale known difference: " << input;
}

}  // namespace
}  // namespace bjw
