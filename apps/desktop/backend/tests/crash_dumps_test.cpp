// The process leaves its memory out of crash dumps unless the developer's
// variable keeps them; each row runs in a child of its own, since the switch
// holds for the whole process.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/crash_dumps.h"

namespace bjw {
namespace {

TEST(CrashDumps, OffUnlessTheVariableKeepsThem) {
  struct Row {
    const char* name;
    const char* value;  // null: unset
    int dumpable;
  };
  for (const Row& row : {Row{"unset", nullptr, 0}, Row{"1", "1", 1}, Row{"yes", "yes", 0}, Row{"empty", "", 0}}) {
    SCOPED_TRACE(row.name);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (row.value) ::setenv(platform::kKeepCoreDumpsVariable, row.value, 1);
      else ::unsetenv(platform::kKeepCoreDumpsVariable);
      auto kept_out = platform::keep_memory_out_of_crash_dumps();
      if (!kept_out || *kept_out != (row.dumpable == 0)) ::_exit(10);
      ::_exit(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), row.dumpable);
  }
}

}  // namespace
}  // namespace bjw
