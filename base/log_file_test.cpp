// The log's file and the crash handler, each scenario in a child process of
// its own: the logger is one per process, and a crash ends the process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/crash_log.hpp"
#include "base/log.hpp"
#include "testing/test_servers.hpp"

namespace morvane::log {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned Mode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// The child's wait status.
int InChild(const std::function<void()>& body) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

class LogFileTest : public ::testing::Test {
 protected:
  morvane::testing::TempDir dir_;
  fs::path file_ = dir_.path() / "morvane.log";
};

TEST_F(LogFileTest, LinesGoToAPrivateFileThatRotatesKeepingAFew) {
  // A file left readable by others (an older release, a hand copy) is made
  // private at once.
  { std::ofstream(file_) << "earlier line\n"; }
  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  const int status = InChild([this] {
    ::umask(0);
    if (!OpenFile(file_, {.max_bytes = 2000, .keep = 2})) _exit(3);
    for (int i = 0; i < 200; ++i) Info("a numbered line", {{"n", i}});
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The newest lines in the file, older ones in .1 and .2, nothing beyond.
  const std::string now = Read(file_), one = Read(file_.string() + ".1"), two = Read(file_.string() + ".2");
  EXPECT_NE(now.find("info a numbered line n=199\n"), std::string::npos) << now;
  EXPECT_FALSE(one.empty());
  EXPECT_FALSE(two.empty());
  EXPECT_FALSE(fs::exists(file_.string() + ".3"));
  for (const std::string& part : {now, one, two}) EXPECT_LE(part.size(), 2000u);
  EXPECT_EQ(now.find("earlier line"), std::string::npos);  // rotated out long ago
  for (const std::string& name : {file_.string(), file_.string() + ".1", file_.string() + ".2"}) {
    EXPECT_EQ(Mode(name), 0600u) << name;
  }
}

TEST_F(LogFileTest, ALinkInThePlaceOfTheFileIsRefused) {
  const fs::path elsewhere = dir_.path() / "elsewhere";
  { std::ofstream(elsewhere) << "keep me\n"; }
  fs::create_symlink(elsewhere, file_);
  auto opened = OpenFile(file_);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().message.find("open " + file_.string() + ": "), std::string::npos);
  EXPECT_EQ(Read(elsewhere), "keep me\n");
}

TEST_F(LogFileTest, SecretsNeverReachTheFile) {
  const int status = InChild([this] {
    if (!OpenFile(file_)) _exit(3);
    AddSecret("Conn-Pa55word");
    Error("failed to connect", {{"error", "auth failed for Conn-Pa55word"}});
    Info("login", {{"password", "short"}, {"token", "tok-abcdef"}});
    Error("failed to run query", {{"error", "near 'IDENTIFIED BY 'Stmt-Pa55' x' at line 1"}});
    Info("Conn-Pa55word in the message itself");
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string text = Read(file_);
  for (const char* secret : {"Conn-Pa55word", "short", "tok-abcdef", "Stmt-Pa55"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
  }
  EXPECT_NE(text.find("login password=*** token=***"), std::string::npos) << text;
  EXPECT_NE(text.find("*** in the message itself"), std::string::npos) << text;
}

TEST_F(LogFileTest, ACrashIsLoggedWithABacktraceAndEndsTheProgramAsBefore) {
  struct Case {
    const char* what;
    std::function<void()> crash;
    int signal;
    const char* line;
  };
  const Case cases[] = {
      {"a fatal signal", [] { std::raise(SIGSEGV); }, SIGSEGV, "error the program crashed signal=SIGSEGV"},
      {"an exception no thread caught",
       [] { std::thread([] { throw std::runtime_error("boom at the bridge"); }).join(); }, SIGABRT,
       "error the program ends on an uncaught exception error=\"boom at the bridge\""},
  };
  for (const Case& c : cases) {
    fs::remove(file_);
    const int status = InChild([&] {
      if (!OpenFile(file_)) _exit(3);
      InstallCrashLogging();
      Info("before the crash");
      c.crash();
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << c.what << ": " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal) << c.what;
    const std::string text = Read(file_);
    EXPECT_NE(text.find("info before the crash\n"), std::string::npos) << text;
    EXPECT_NE(text.find(c.line), std::string::npos) << c.what << ":\n" << text;
    // The backtrace follows: frames of this test program.
    EXPECT_NE(text.find("log_file_test"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace morvane::log
