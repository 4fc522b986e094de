#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "llm/models/catalog.h"
#include "llm/models/lmstudio.h"
#include "platform/app_folders_linux.h"
#include "platform/paths.h"

namespace bjw {
namespace {

// Sets or clears one environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AppFolders, ModelsLiveInTheXdgDataFolder) {
  ScopedEnv home("HOME", "/home/tester");
  {
    ScopedEnv data("XDG_DATA_HOME", "/data/xdg");
    EXPECT_EQ(platform::data_dir_path(), std::filesystem::path("/data/xdg") / platform::app_identifier);
    EXPECT_EQ(models_dir(platform::XdgAppFolders{}),
              std::filesystem::path("/data/xdg") / platform::app_identifier / "models");
  }
  for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/data"}) {
    SCOPED_TRACE(ignored ? ignored : "(unset)");
    ScopedEnv data("XDG_DATA_HOME", ignored);
    EXPECT_EQ(platform::data_dir_path(), std::filesystem::path("/home/tester/.local/share") / platform::app_identifier);
  }
  EXPECT_EQ(platform::XdgAppFolders{}.profile_dir(), std::filesystem::path("/home/tester"));
  EXPECT_EQ(lmstudio_model_roots(platform::XdgAppFolders{}),
            std::vector<std::filesystem::path>{"/home/tester/.lmstudio/models"});
}

}  // namespace
}  // namespace bjw

namespace bjw {
namespace {

TEST(LemonadeServerFolders, DataFolderFirstThenSystemFolders) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::string old = saved != nullptr ? saved : "";
  setenv("XDG_DATA_HOME", "/x/share", 1);
  EXPECT_EQ(platform::lemonade_server_folders(),
            (std::vector<std::filesystem::path>{"/x/share/lemonade_server/bin", "/x/share/lemonade-server/bin",
                                                "/opt/lemonade_server/bin", "/opt/lemonade-server/bin",
                                                "/usr/local/bin", "/usr/bin"}));
  setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: the home folder's default
  EXPECT_EQ(platform::lemonade_server_folders().front(), *platform::home_dir_path() / ".local/share/lemonade_server/bin");
  if (saved != nullptr) {
    setenv("XDG_DATA_HOME", old.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
}  // namespace bjw
