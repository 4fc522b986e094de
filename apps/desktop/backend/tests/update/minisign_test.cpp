// minisign verification against the test signer and Debian's minisign tool,
// and the strict readers of the update server's files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <fstream>

#include "peer_required.h"
#include "platform/file_ops.h"
#include "update/manifest.h"
#include "update/minisign.h"
#include "update_test_support.h"

namespace bjw {
namespace {

using test::TestSigner;

std::span<const unsigned char> bytes_of(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(Minisign, OwnSignaturesVerifyPrehashedAndLegacy) {
  TestSigner signer;
  auto key = decode_public_key_setting(signer.public_key_setting());
  ASSERT_TRUE(key) << key.error().message;
  for (bool prehashed : {true, false}) {
    auto sig = decode_signature_setting(signer.sign("payload", "version:1.10.14 target:linux-x86_64", prehashed));
    ASSERT_TRUE(sig) << sig.error().message;
    EXPECT_EQ(sig->prehashed, prehashed);
    EXPECT_EQ(sig->trusted_comment, "version:1.10.14 target:linux-x86_64");
    EXPECT_TRUE(verify_minisign(*key, *sig, bytes_of("payload")));
    EXPECT_FALSE(verify_minisign(*key, *sig, bytes_of("payloaD")));
  }
}

TEST(Minisign, KeyIdCommentAndGlobalSignatureAreChecked) {
  TestSigner signer, other;
  auto key = decode_public_key_setting(signer.public_key_setting());
  auto foreign = decode_signature_setting(other.sign("payload", "c"));
  ASSERT_TRUE(key && foreign);
  EXPECT_EQ(verify_minisign(*key, *foreign, bytes_of("payload")).error().message,
            "Update ist mit einem fremden Schlüssel signiert");
  auto sig = decode_signature_setting(signer.sign("payload", "version:1.10.14 target:linux-x86_64"));
  ASSERT_TRUE(sig);
  sig->trusted_comment = "version:1.10.15 target:linux-x86_64";
  EXPECT_FALSE(verify_minisign_global(*key, *sig));
}

TEST(Minisign, MalformedInputIsRejected) {
  for (std::string_view text : {"", "untrusted comment: x\n", "untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n",
                                "garbage\n\n\n\n", "untrusted comment: x\n!!!\ntrusted comment: y\n!!!"}) {
    EXPECT_FALSE(parse_minisign_signature(text)) << text;
    EXPECT_FALSE(parse_minisign_public_key(text)) << text;
  }
  EXPECT_FALSE(decode_public_key_setting("not base64"));
}

// Runs a program, true when it exits 0.
bool run(std::vector<std::string> args) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Minisign, AgreesWithTheMinisignTool) {
  if (access("/usr/bin/minisign", X_OK) != 0) {
    BJW_PEER_UNAVAILABLE("minisign (/usr/bin/minisign) is not installed");
  }
  test::TempDir dir;
  const auto path = [&](const char* name) { return (dir.path() / name).string(); };
  std::ofstream(path("data")) << "package bytes";
  // Ours, checked by the tool.
  TestSigner signer;
  std::ofstream(path("ours.pub")) << signer.public_key_file();
  std::ofstream(path("data.minisig")) << signer.sign_file("package bytes", "version:1.10.14 target:linux-x86_64");
  EXPECT_TRUE(run({"minisign", "-V", "-q", "-p", path("ours.pub"), "-m", path("data")}));
  // The tool's, checked by us.
  ASSERT_TRUE(run({"minisign", "-G", "-W", "-p", path("tool.pub"), "-s", path("tool.key")}));
  ASSERT_TRUE(run({"minisign", "-S", "-s", path("tool.key"), "-m", path("data"), "-x", path("tool.minisig"), "-t",
                   "version:1.10.14 target:linux-x86_64"}));
  auto key = platform::read_whole_file(path("tool.pub"));
  auto sig = platform::read_whole_file(path("tool.minisig"));
  ASSERT_TRUE(key && sig);
  auto parsed_key = parse_minisign_public_key(*key);
  auto parsed_sig = parse_minisign_signature(*sig);
  ASSERT_TRUE(parsed_key && parsed_sig);
  EXPECT_TRUE(parsed_sig->prehashed);
  EXPECT_EQ(parsed_sig->trusted_comment, "version:1.10.14 target:linux-x86_64");
  EXPECT_TRUE(verify_minisign(*parsed_key, *parsed_sig, bytes_of("package bytes")));
}

TEST(Versions, CompareAsNumbers) {
  struct Case {
    const char* candidate;
    bool newer;
  };
  for (auto c : {Case{"1.10.14", true}, Case{"1.10.13", false}, Case{"1.9.9", false}, Case{"2.0.0", true},
                 Case{"1.11.0", true}, Case{"v1.10.14", false}, Case{"1.10.14-rc1", false}, Case{"01.10.14", false},
                 Case{"1.10", false}, Case{"", false}, Case{"1.10.14.1", false}}) {
    EXPECT_EQ(version_is_newer(c.candidate, "1.10.13"), c.newer) << c.candidate;
  }
}

TEST(Manifest, StrictReader) {
  const std::string ok =
      R"({"version":"1.10.14","notes":"n","packages":{"linux-x86_64":{"url":"https://h/p","signature":"s"}}})";
  auto m = parse_update_manifest(ok, "linux-x86_64");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->version, "1.10.14");
  EXPECT_EQ(m->notes, "n");
  ASSERT_TRUE(m->package);
  EXPECT_EQ(m->package->url, "https://h/p");
  auto other = parse_update_manifest(R"({"version":"1.10.14","packages":{"windows-x86_64":{"url":"u","signature":"s"}}})",
                                     "linux-x86_64");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->package);
  EXPECT_FALSE(other->notes);
  for (std::string bad : {
           std::string(R"({"version":"1.10.14","version":"9.9.9","packages":{}})"),
           std::string(R"({"version":"1.10.14","packages":{}} x)"),
           std::string(R"({"version":"1.10.14"})"),
           std::string(R"({"version":1,"packages":{}})"),
           std::string(R"({"version":"1.10.14","notes":5,"packages":{}})"),
           std::string(R"({"version":"1.10.14","packages":{"linux-x86_64":{"url":"u"}}})"),
           std::string(R"({"version":"1.10.14","packages":{"linux-x86_64":{"url":"u","url":"v","signature":"s"}}})"),
           std::string(R"([1])"),
           std::string("{\"version\":\"1.10.14\",\"notes\":\"") + std::string(kMaxManifestBytes, 'a') + "\",\"packages\":{}}",
       }) {
    EXPECT_FALSE(parse_update_manifest(bad, "linux-x86_64")) << bad.substr(0, 80);
  }
}

TEST(NotesI18n, ReadingRules) {
  auto n = parse_notes_i18n(R"({"version":"1.10.14","date":"x","notes":{"en":"a","en":"b","EN":"c"}}  )");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->notes.at("en"), "b");  // the last repeat wins
  EXPECT_EQ(n->notes.at("EN"), "c");
  for (const char* bad : {R"({"version":"1.10.14","notes":{"en":null}})", R"({"version":"1.10.14","notes":{"en":1}})",
                          R"({"version":"1.10.14"})", R"({"notes":{}})",
                          R"({"version":"1.10.14","version":"1.10.14","notes":{}})",
                          R"({"version":"1.10.14","notes":{},"notes":{}})", R"({"version":"1.10.14","notes":{}}{})",
                          R"({"version":"1.10.14","notes":{}} trailing)", "<html>", ""}) {
    EXPECT_FALSE(parse_notes_i18n(bad)) << bad;
  }
}

}  // namespace
}  // namespace bjw
