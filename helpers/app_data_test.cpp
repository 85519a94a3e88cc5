/*
 * Runs GetAppDataDir against temporary folders by pointing XDG_CONFIG_HOME and HOME at them, then
 * checks the resulting path, permissions, leftover removal and error texts on the real file
 * system. ScopedEnv puts each variable back when its scope ends, so one test's settings do not
 * reach the next. The variables belong to the whole process, so these tests must not run in
 * parallel threads of one process.
 */
#include "helpers/app_data.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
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
    // The old value is copied, since the pointer from getenv may no longer be valid once setenv or
    // unsetenv has run. When the variable was unset, old_ stays empty and the destructor unsets it
    // again.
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
  // Only the pointer is kept, so the name must outlive the object; the string literals used here
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AppDataDirTest, IsMorvaneUnderTheConfigFolderAndIsCreatedWithParents) {
  morvane::testing::TempDir dir;
  // Neither "a" nor "b" exists yet, so MakeFolders has to create three levels.
  ScopedEnv xdg("XDG_CONFIG_HOME", (dir.path() / "a" / "b").c_str());
  auto got = GetAppDataDir();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, dir.path() / "a" / "b" / "Morvane");
  EXPECT_TRUE(fs::is_directory(*got));
  struct stat st {};
  ASSERT_EQ(::stat(got->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // others may not look in

  { std::ofstream(*got / "keep") << "x"; }
  ASSERT_TRUE(GetAppDataDir());  // an existing folder is used unchanged
  EXPECT_TRUE(fs::exists(*got / "keep"));
}

// A folder from an earlier version, readable by everyone, is made private
// with its files, and what killed writes left in it goes.
TEST(AppDataDirTest, AnExistingFolderIsMadePrivateAndLeftoversGo) {
  morvane::testing::TempDir dir;
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
  const fs::path app = dir.path() / "Morvane";
  fs::create_directories(app / "sub");
  // Set by chmod because the mode of a newly created folder depends on the umask.
  ASSERT_EQ(::chmod(app.c_str(), 0755), 0);
  for (const char* name : {"morvane.db", "morvane.db-wal", "settings.json", "old.json.1a2b3c4d.tmp",
                           ".settings.json.0badf00d.tmp", ".settings.json.feedbeef.tmp"}) {
    std::ofstream(app / name) << "x";
    ASSERT_EQ(::chmod((app / name).c_str(), 0644), 0);
  }
  std::ofstream(dir.path() / "elsewhere") << "x";
  ASSERT_EQ(::chmod((dir.path() / "elsewhere").c_str(), 0644), 0);
  fs::create_symlink(dir.path() / "elsewhere", app / "link");
  // One hour is well past the ten seconds that MakePrivate allows. The feedbeef temporary keeps
  // its fresh time and so must survive.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(app / "old.json.1a2b3c4d.tmp", old);
  fs::last_write_time(app / ".settings.json.0badf00d.tmp", old);

  ASSERT_TRUE(GetAppDataDir());
  auto mode = [](const fs::path& p) {
    struct stat st {};
    // A failed lstat gives 01000, which no mode masked with 0777 can equal, so a missing file
    // fails the comparison.
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 01000;
  };
  EXPECT_EQ(mode(app), 0700u);
  for (const char* name : {"morvane.db", "morvane.db-wal", "settings.json", ".settings.json.feedbeef.tmp"}) {
    EXPECT_EQ(mode(app / name), 0600u) << name;
  }
  // A write in progress keeps its temporary; a link's target is not ours.
  EXPECT_FALSE(fs::exists(app / "old.json.1a2b3c4d.tmp"));
  EXPECT_FALSE(fs::exists(app / ".settings.json.0badf00d.tmp"));
  EXPECT_EQ(mode(dir.path() / "elsewhere"), 0644u);
}

TEST(AppDataDirTest, FallsBackToDotConfigInHome) {
  morvane::testing::TempDir dir;
  // A null value unsets the variable, so a setting on the machine running the test cannot hide the
  // fallback.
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
    // The error names "file" and not "file/Morvane": MakeFolders finds the child missing, goes up
    // to the parent, and stops there because it exists as a regular file.
    EXPECT_EQ(GetAppDataDir().error().message,
              "mkdir " + (dir.path() / "file").string() + ": not a directory");
  }
}

}  // namespace
}  // namespace morvane::helpers
