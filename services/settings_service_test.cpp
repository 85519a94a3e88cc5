/*
 * Runs the settings service on real files in temporary folders and compares both the decoded
 * record and the exact bytes on disk. The cases follow the ways a load can go: no file, a file
 * that decodes, one that does not, and one that cannot be read. The last tests race loads against
 * saves from a second service and check how the file's folder is chosen.
 */
#include "services/settings_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/test_servers.hpp"

namespace morvane::services {
namespace {

using models::Settings;

// Binary mode keeps every byte as it is on disk, which the exact comparisons need. A file that
// cannot be opened reads as empty text.
std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Spit(const std::filesystem::path& p, const std::string& text) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the service reads it.
  std::ofstream(p, std::ios::binary) << text;
}

// Only two groups appear, although Settings also has tabs, sessions and safety: those are not
// written while they hold their default values.
const char kDefaultsFile[] =
    "{\n"
    "  \"appearance\": {\n"
    "    \"theme\": \"system\",\n"
    "    \"sidebar_collapsed\": false\n"
    "  },\n"
    "  \"editor\": {\n"
    "    \"font_size\": 12,\n"
    "    \"tab_size\": 4,\n"
    "    \"word_wrap\": true,\n"
    "    \"auto_autocomplete\": true,\n"
    "    \"editor_theme\": \"default\"\n"
    "  }\n"
    "}";

class SettingsServiceTest : public ::testing::Test {
 protected:
  // dir_ is declared before service_ because the path is taken from it here; swapping the two
  // would read a folder that does not exist yet.
  SettingsServiceTest() : service_(dir_.path() / "settings.json") {}
  std::filesystem::path file() const { return service_.file_path(); }

  morvane::testing::TempDir dir_;
  SettingsService service_;
};

TEST_F(SettingsServiceTest, MissingFileIsCreatedWithTheDefaultsByteForByte) {
  auto loaded = service_.LoadSettings();
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(*loaded, SettingsService::GetDefaultSettings());
  EXPECT_EQ(Slurp(file()), kDefaultsFile);
  // No temporary file is left beside it, and only its owner may read it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
  // The mask drops the special bits, leaving owner read and write, which is mode 0600.
  EXPECT_EQ(std::filesystem::status(file()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // This load takes the other path: the file now exists and is decoded, and must give the same
  // record.
  auto again = service_.LoadSettings();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, SettingsService::GetDefaultSettings());
}

TEST_F(SettingsServiceTest, SaveWritesWhatItIsGivenAndLoadReadsItBack) {
  Settings s = SettingsService::GetDefaultSettings();
  s.appearance.theme = "dark";
  s.appearance.sidebar_collapsed = true;
  s.editor.font_size = 0;  // nothing is corrected
  s.editor.tab_size = -3;
  s.editor.word_wrap = false;
  // A quote that JSON must escape, characters that some encoders rewrite for HTML, and the two
  // UTF-8 bytes of one accented letter.
  s.editor.editor_theme = "quo\"te <&> \xc3\xa9";
  s.tabs.ask_before_close = false;
  s.safety.confirm_destructive_everywhere = true;
  ASSERT_TRUE(service_.SaveSettings(s));
  std::string text = Slurp(file());
  // A zero in the editor group is written out and not left out as if it were unset.
  EXPECT_NE(text.find("\"font_size\": 0,"), std::string::npos) << text;
  EXPECT_NE(text.back(), '\n');
  auto loaded = service_.LoadSettings();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, s);
  EXPECT_EQ(Slurp(file()), text);  // a load does not rewrite a good file
}

// Files that decode: missing keys read as empty, zero or false (not the
// defaults), and the file is left as it was.
TEST_F(SettingsServiceTest, DecodableFilesLoadAsWrittenAndStayUnchanged) {
  // The expected records start from a plain Settings, not from GetDefaultSettings, so a font size
  // missing from the file must not come back as 12.
  Settings dark_only;
  dark_only.appearance.theme = "dark";
  Settings reordered;
  reordered.editor.tab_size = 8;
  reordered.appearance.sidebar_collapsed = true;
  Settings never_close;
  never_close.sessions.close_idle_after_minutes = 0;
  Settings no_close_question;
  no_close_question.tabs.ask_before_close = false;
  Settings ask_everywhere;
  ask_everywhere.safety.confirm_destructive_everywhere = true;
  struct Case {
    const char* text;
    Settings want;
  } cases[] = {
      {R"({"appearance": {"theme": "dark"}})", dark_only},
      {"null", Settings{}},
      {"{}", Settings{}},
      {R"({"appearance": null, "editor": null})", Settings{}},
      {R"({"sessions": {"close_idle_after_minutes": 0}})", never_close},
      {R"({"sessions": {"close_idle_after_minutes": null}})", Settings{}},
      {R"({"editor": {"tab_size": 8, "unknown": [1]}, "extra": 1,
           "appearance": {"sidebar_collapsed": true}})",
       reordered},
      // Asking before closing is the default: only "false" turns it off.
      {R"({"tabs": {"ask_before_close": false}})", no_close_question},
      {R"({"tabs": {}})", Settings{}},
      {R"({"safety": {"confirm_destructive_everywhere": true}})", ask_everywhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Spit(file(), c.text);
    auto loaded = service_.LoadSettings();
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(*loaded, c.want);
    EXPECT_EQ(Slurp(file()), c.text);
  }
}

// Files that do not decode are replaced by the defaults, which are answered.
TEST_F(SettingsServiceTest, UndecodableFilesAreReplacedByTheDefaults) {
  // Wrong types come first, then an array in place of an object, an object without its closing
  // brace, empty text and plain words.
  const char* cases[] = {
      R"({"editor": {"font_size": "14"}})",
      R"({"editor": {"font_size": 12.5}})",
      R"({"editor": {"word_wrap": 1}})",
      R"({"appearance": {"theme": 3}})",
      R"({"appearance": []})",
      R"([1, 2])",
      R"({"appearance": {"theme": "dark")",
      "",
      "not json",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // Each load replaces the file with the defaults, so the bad text has to be written again for
    // every case.
    Spit(file(), text);
    auto loaded = service_.LoadSettings();
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(*loaded, SettingsService::GetDefaultSettings());
    EXPECT_EQ(Slurp(file()), kDefaultsFile);
  }
}

TEST_F(SettingsServiceTest, UnreadableOrUnwritableFileAnswersTheSystemError) {
  // A directory is not reported as missing, so the load goes on to the read and fails there
  // instead of creating defaults.
  std::filesystem::create_directory(file());  // exists, but cannot be read as a file
  auto loaded = service_.LoadSettings();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, "read " + file().string() + ": is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(file()));  // not replaced

  // With the parent folder absent the file counts as missing. The load then tries to create the
  // defaults, and the failed write becomes its error.
  SettingsService nowhere(dir_.path() / "missing" / "settings.json");
  auto created = nowhere.LoadSettings();
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().message.find("no such file or directory"), std::string::npos)
      << created.error().message;
  EXPECT_FALSE(nowhere.SaveSettings(SettingsService::GetDefaultSettings()));
}

// Two services on one file (as two processes would be): a load racing a
// save sees the old or the new settings, never a partial file that it would
// replace with the defaults.
TEST_F(SettingsServiceTest, LoadsNeverSeeAPartlyWrittenFile) {
  Settings a = SettingsService::GetDefaultSettings();
  a.appearance.theme = "dark";
  a.editor.editor_theme = std::string(100000, 'a');  // a write of several blocks
  // The two records differ in theme and in the long filler, so a mixture of both equals neither.
  Settings b = a;
  b.appearance.theme = "light";
  b.editor.editor_theme = std::string(100000, 'b');
  ASSERT_TRUE(service_.SaveSettings(a));

  // This service has a mutex of its own, so the lock does not keep the two apart; only the atomic
  // replacement of the file does.
  SettingsService writer(file());
  std::atomic<bool> done{false};
  std::thread saver([&] {
    // Even rounds write b and odd rounds write a. The file starts as a, so each save changes its
    // content.
    for (int i = 0; i < 60; ++i) EXPECT_TRUE(writer.SaveSettings(i % 2 ? a : b));
    done = true;
  });
  int loads = 0;
  bool torn = false;
  // Loads go on until the saver is done and at least 10 have run, so a fast saver cannot end the
  // test without any loads.
  while (!torn && (!done || loads < 10)) {
    auto loaded = service_.LoadSettings();
    // The defaults have the theme "system" and so match neither record, which means a load that
    // fell back to them counts as torn too.
    torn = !loaded || !(*loaded == a || *loaded == b);
    ++loads;
  }
  // The thread uses writer and done by reference, and destroying a std::thread that was not joined
  // ends the program, so the join comes before the check.
  saver.join();
  EXPECT_FALSE(torn) << "a load saw a partly written file after " << loads << " loads";
}

TEST(SettingsServiceNew, UsesSettingsJsonInTheAppDataFolderOrYieldsNone) {
  morvane::testing::TempDir dir;
  auto service = SettingsService::New([&]() -> Result<std::filesystem::path> { return dir.path(); });
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->file_path(), dir.path() / "settings.json");

  // A folder function that fails must give a null service, so callers of New have to check the
  // pointer.
  EXPECT_EQ(SettingsService::New([]() -> Result<std::filesystem::path> { return Fail("no home"); }),
            nullptr);
}

}  // namespace
}  // namespace morvane::services
