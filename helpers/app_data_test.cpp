#include "helpers/app_data.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "helpers/files.hpp"
#include "testing/test_servers.hpp"

namespace morvane::helpers {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AppDataDirTest, IsMorvaneUnderTheConfigFolderAndIsCreatedWithParents) {
  morvane::testing::TempDir dir;
  ScopedEnv xdg("XDG_CONFIG_HOME", (dir.path() / "a" / "b").c_str());
  auto got = GetAppDataDir();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, dir.path() / "a" / "b" / "Morvane");
  EXPECT_TRUE(fs::is_directory(*got));
  struct stat st {};
  ASSERT_EQ(::stat(got->c_str(), &st), 0);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask);

  { std::ofstream(*got / "keep") << "x"; }
  ASSERT_TRUE(GetAppDataDir());  // an existing folder is used unchanged
  EXPECT_TRUE(fs::exists(*got / "keep"));
}

TEST(AppDataDirTest, FallsBackToDotConfigInHome) {
  morvane::testing::TempDir dir;
  ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  ScopedEnv home("HOME", dir.path().c_str());
  auto got = GetAppDataDir();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, dir.path() / ".config" / "Morvane");
}

TEST(AppDataDirTest, FailuresAreTheSystemsText) {
  morvane::testing::TempDir dir;
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/path");
    EXPECT_EQ(GetAppDataDir().error().message, "path in $XDG_CONFIG_HOME is relative");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(GetAppDataDir().error().message, "neither $XDG_CONFIG_HOME nor $HOME are defined");
  }
  {
    { std::ofstream(dir.path() / "file") << "x"; }
    ScopedEnv xdg("XDG_CONFIG_HOME", (dir.path() / "file").c_str());
    EXPECT_EQ(GetAppDataDir().error().message,
              "mkdir " + (dir.path() / "file").string() + ": not a directory");
  }
}

}  // namespace
}  // namespace morvane::helpers
