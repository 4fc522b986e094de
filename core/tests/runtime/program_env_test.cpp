#include "runtime/program_env.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/process.h"

namespace bjw {
namespace {

// A kept variable is the program's alone: a child started afterwards does not
// see it, the program still reads it.
TEST(ProgramEnv, KeptVariablesLeaveTheEnvironment) {
  ::setenv("BJW_PROGRAM_ENV_TEST_KEY", "geheim", 1);
  ::setenv("BJW_PROGRAM_ENV_TEST_OTHER", "offen", 1);
  keep_out_of_environment([](std::string_view name) { return name == "BJW_PROGRAM_ENV_TEST_KEY"; });
  EXPECT_EQ(std::getenv("BJW_PROGRAM_ENV_TEST_KEY"), nullptr);
  EXPECT_EQ(program_variable("BJW_PROGRAM_ENV_TEST_KEY"), "geheim");
  EXPECT_EQ(program_variable("BJW_PROGRAM_ENV_TEST_OTHER"), "offen");  // not kept: the environment's
  EXPECT_EQ(program_variable("BJW_PROGRAM_ENV_TEST_ABSENT"), std::nullopt);
  ProcessCommand env{.program = "/usr/bin/env"};
  auto child = run_process(env);
  ASSERT_TRUE(child) << child.error().text();
  EXPECT_EQ(child->out.find("geheim"), std::string::npos);
  EXPECT_NE(child->out.find("BJW_PROGRAM_ENV_TEST_OTHER=offen"), std::string::npos);
  ::unsetenv("BJW_PROGRAM_ENV_TEST_OTHER");
}

}  // namespace
}  // namespace bjw
