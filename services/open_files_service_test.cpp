/*
 * Runs the service against real files in a temporary folder and a test database, through a real
 * ConnectionService. The tests cover which files are accepted, when an opening reuses a stored
 * connection, and the order of the queue. Counting rows in the connections table shows whether an
 * opening stored something, which the returned connection alone can't tell.
 */
#include "services/open_files_service.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "store/test_db.hpp"
#include "testing/test_servers.hpp"

namespace morvane::services {
namespace {

namespace fs = std::filesystem;

// The members are built in the order they are declared: connections_ takes engine_ and store_.db,
// and service_ takes connections_, so that order must stay.
class OpenFilesTest : public ::testing::Test {
 protected:
  // A real SQLite database with one table, made by SQLite itself.
  fs::path MakeDatabase(const std::string& name) {
    const fs::path path = dir_.path() / name;
    db::ConnectParams p;
    p.database = path.string();
    auto pool = db::Pool::Open(db::DriverKind::kSqlite, p);
    // Creating a table makes SQLite write the header. Merely opening a new database can leave an
    // empty file, which would be refused under a name without an extension.
    EXPECT_TRUE(pool->Exec(db::CancelToken(), "CREATE TABLE t (x)"));
    return path;
  }
  fs::path MakeFile(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Counts the rows of every workspace, as the query has no filter.
  size_t Stored() {
    auto rows = store_.db->Query(db::CancelToken(), "SELECT count(*) FROM connections");
    EXPECT_TRUE(rows && rows->Next());
    return static_cast<size_t>(*store::cells::Int(rows->Get(0), "count"));
  }

  morvane::testing::TempDir dir_;
  store::TestDb store_;
  std::shared_ptr<Engine> engine_ = std::make_shared<Engine>();
  ConnectionService connections_{engine_, store_.db, platform::NewCredentialStore()};
  OpenFilesService service_{connections_};
};

TEST_F(OpenFilesTest, OnlySqliteDatabasesAreTaken) {
  struct Case {
    std::string name;
    fs::path path;
    std::string error;  // "" when taken
  };
  // Each refusal reaches a different check. The text file is longer than 16 bytes and first
  // differs from the header at the "2", so its content is refused, not its length. The short file
  // has only 6 bytes but isn't empty, so its .db name doesn't help it.
  const Case cases[] = {
      {"a database without an extension (its header tells)", MakeDatabase("notes"), ""},
      {"an empty .db file (SQLite's empty database)", MakeFile("empty.db", ""), ""},
      {"an empty file of another name", MakeFile("empty.txt", ""), "not a SQLite database: "},
      {"a text file named .sqlite", MakeFile("fake.sqlite", "SQLite format 2, honest\n"),
       "not a SQLite database: "},
      {"a file shorter than the header", MakeFile("short.db", "SQLite"), "not a SQLite database: "},
      {"a folder", dir_.path(), "not a SQLite database: "},
      {"a missing file", dir_.path() / "absent.sqlite", "cannot open "},
  };
  for (const Case& c : cases) {
    auto opened = service_.OpenDatabaseFile(c.path.string(), "default");
    if (c.error.empty()) {
      ASSERT_TRUE(opened) << c.name << ": " << opened.error().message;
      EXPECT_EQ(opened->driver, "sqlite") << c.name;
      // The service stores the canonical path, so this holds as long as the temporary folder's own
      // path contains no links.
      EXPECT_EQ(opened->db, c.path.string()) << c.name;
      EXPECT_EQ(opened->name, c.path.filename().string()) << c.name;
    } else {
      ASSERT_FALSE(opened) << c.name;
      // rfind from position 0 tests for a prefix, leaving out the system's cause that follows the
      // path of a missing file.
      EXPECT_EQ(opened.error().message.rfind(c.error + c.path.string(), 0), 0u)
          << c.name << ": " << opened.error().message;
    }
  }
  EXPECT_EQ(Stored(), 2u);  // the refused ones stored nothing

  // A file called "notes" was made above and accepted by its full path, so only the relative form
  // is refused here.
  auto relative = service_.OpenDatabaseFile("notes", "default");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().message, "the path must be absolute: notes");
}

TEST_F(OpenFilesTest, OneFileIsOneConnectionPerWorkspace) {
  const fs::path file = MakeDatabase("shop.sqlite");
  // The folder must exist, because canonical resolves "sub/.." through the file system and fails
  // on a missing part.
  fs::create_directories(dir_.path() / "sub");
  fs::create_symlink(file, dir_.path() / "link.sqlite");

  auto first = service_.OpenDatabaseFile(file.string(), "default");
  ASSERT_TRUE(first) << first.error().message;
  // Another spelling of the same file, and a link to it: the same one.
  for (const fs::path& other : {dir_.path() / "sub" / ".." / "shop.sqlite", dir_.path() / "link.sqlite"}) {
    auto again = service_.OpenDatabaseFile(other.string(), "default");
    ASSERT_TRUE(again) << again.error().message;
    // Equal ids show that the stored connection was reused, where equal paths could also come from
    // a second record.
    EXPECT_EQ(again->id, first->id) << other;
  }
  // Another workspace gets its own; a global one is found from every
  // workspace.
  EXPECT_EQ(Stored(), 1u);
  auto elsewhere = service_.OpenDatabaseFile(file.string(), "5b0c7d4e-other");
  ASSERT_TRUE(elsewhere) << elsewhere.error().message;
  EXPECT_NE(elsewhere->id, first->id);
  EXPECT_EQ(elsewhere->workspace_id, "5b0c7d4e-other");
  EXPECT_EQ(Stored(), 2u);

  // The row is changed directly in the database, behind the service, so the next opening must read
  // the store again to see it.
  store_.Exec("UPDATE connections SET workspace_id = 'global' WHERE id = ?", {first->id});
  auto from_global = service_.OpenDatabaseFile(file.string(), "third");
  ASSERT_TRUE(from_global) << from_global.error().message;
  // Workspace "third" has no connection of its own, so the match can only come from the global
  // row. The count staying at 2 confirms that nothing was added for it.
  EXPECT_EQ(from_global->id, first->id);
  EXPECT_EQ(Stored(), 2u);

  // The stored connection works.
  auto connected = connections_.ConnectByID(first->id);
  ASSERT_TRUE(connected) << connected.error().message;
}

// The paths need not exist, since queuing and taking never look at the files.
TEST_F(OpenFilesTest, QueuedFilesAreTakenOnceInOrder) {
  service_.Queue({"/a.sqlite", "/b.db"});
  service_.Queue({"/c.sqlite3"});
  // Two Queue calls come back as one list, the later call's file last.
  EXPECT_EQ(service_.Take(), (std::vector<std::string>{"/a.sqlite", "/b.db", "/c.sqlite3"}));
  EXPECT_TRUE(service_.Take().empty());
}

}  // namespace
}  // namespace morvane::services
