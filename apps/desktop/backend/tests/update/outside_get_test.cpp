// The outside GET against the fake HTTPS server: how each kind of end reaches
// the caller, and a body that throws.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "platform/outside_http.h"
#include "update_test_support.h"

namespace bjw::platform {
namespace {

// A body that keeps what it is given, or says no or throws where told.
class ScriptedBody final : public OutsideBody {
 public:
  std::function<bool(long)> on_begin = [](long) { return true; };
  std::function<bool()> on_chunk = [] { return true; };
  bool begin(long status, std::optional<std::uint64_t> length) override {
    began_with = status;
    announced = length;
    return on_begin(status);
  }
  bool chunk(std::string_view data) override {
    text.append(data);
    return on_chunk();
  }
  long began_with = 0;
  std::optional<std::uint64_t> announced;
  std::string text;
};

TEST(OutsideGet, EachEndAsTheCallerSeesIt) {
  test::FakeUpdateServer server;
  server.serve("/ok", 200, "zwoelf Bytes");
  server.serve("/missing", 404, "fehlt");
  server.serve("/big", 200, std::string(2048, 'x'));
  using Kind = OutsideFailure::Kind;
  struct Row {
    const char* name;
    std::string url;
    OutsideGetOptions options;
    std::function<bool(long)> begin;
    std::optional<Kind> failure;  // none: an answer
    long status;
  };
  const Row rows[] = {
      {"whole body", server.base_url() + "/ok", {}, {}, std::nullopt, 200},
      {"an error status is an answer", server.base_url() + "/missing", {}, {}, std::nullopt, 404},
      {"an error status fails when asked", server.base_url() + "/missing", {.fail_on_error_status = true}, {},
       Kind::Transfer, 404},
      {"refused at its status", server.base_url() + "/missing", {}, [](long s) { return s == 200; }, Kind::Refused,
       404},
      {"past the size cap", server.base_url() + "/big", {.max_bytes = 1024}, {}, Kind::TooLarge, 200},
      {"plain HTTP", "http://127.0.0.1:" + std::to_string(server.port()) + "/ok", {}, {}, Kind::HttpsOnly, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedBody body;
    if (row.begin) body.on_begin = row.begin;
    const auto got = outside_get(row.url, row.options, {}, body);
    if (!row.failure) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->status, row.status);
      EXPECT_EQ(got->received, body.text.size());
      EXPECT_EQ(got->length, body.text.size());
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, *row.failure) << got.error().text();
    EXPECT_EQ(got.error().answer.status, row.status);
  }
}

// An exception from the body ends the transfer and leaves the call (the
// sanitizer trees see that the handle is freed); the next GET works.
TEST(OutsideGet, ABodyThatThrowsEndsTheTransfer) {
  test::FakeUpdateServer server;
  server.serve("/ok", 200, "zwoelf Bytes");
  ScriptedBody throwing;
  throwing.on_chunk = []() -> bool { throw std::runtime_error("Abbruch im Empfang"); };
  EXPECT_THROW((void)outside_get(server.base_url() + "/ok", {}, {}, throwing), std::runtime_error);
  ScriptedBody plain;
  const auto got = outside_get(server.base_url() + "/ok", {}, {}, plain);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(plain.text, "zwoelf Bytes");
}

}  // namespace
}  // namespace bjw::platform
