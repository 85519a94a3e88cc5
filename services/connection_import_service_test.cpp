// Importing connections from real files in a home folder of the test's own
// into a real local store, with the passwords in a real keyring (run
// through scripts/with-keyring.sh; the parts that need it skip without),
// and connecting to the real test server with what was imported.
#include "services/connection_import_service.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "services/service_test_support.hpp"
#include "store/test_db.hpp"

namespace morvane::services {
namespace {

namespace fs = std::filesystem;
using morvane::testing::KeyringRunning;
using morvane::testing::TestPassword;

// Registered while statics are initialised, before the tests run. gtest takes ownership of the
// environment, so it is not deleted here; the constant exists to make the call happen.
const auto* const kNoPasswordInLogs =
    ::testing::AddGlobalTestEnvironment(new morvane::testing::NoPasswordInLogs);

// A pgpass field: ":" and "\" escaped.
std::string Escaped(const std::string& s) {
  // "a:b\c" becomes "a\:b\\c". Unescaped, a colon in the test server's password would end the
  // field early and a backslash would be taken as an escape.
  std::string out;
  for (char c : s) {
    if (c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The order of the members matters: connections_ uses the engine, store and credentials above it,
// and imports_ uses connections_. They are built in that order and destroyed in reverse.
class ConnectionImportTest : public ::testing::Test {
 protected:
  // Variables set on the machine running the tests would send the reads to files outside the
  // test's home folder.
  void SetUp() override {
    ::unsetenv("PGPASSFILE");
    ::unsetenv("PGSERVICEFILE");
  }
  void TearDown() override { (void)engine_->CloseAll(); }

  // The stream is a temporary, so the text is flushed and the file closed before chmod. The mode
  // is set explicitly because the one a new file gets depends on the umask. Writing a name again
  // replaces its contents.
  fs::path Write(const std::string& name, const std::string& text, unsigned mode = 0600) {
    fs::path p = home_.path() / name;
    std::ofstream(p) << text;
    chmod(p.c_str(), mode);
    return p;
  }

  // Puts an entry's name and its two flags in one string, so that a single comparison covers
  // content and order, as in "app@host:5432/db (exists) (password)".
  static std::vector<std::string> Names(const models::ImportScan& scan) {
    std::vector<std::string> out;
    for (const auto& e : scan.entries) {
      out.push_back(e.name + (e.exists ? " (exists)" : "") + (e.has_password ? " (password)" : ""));
    }
    return out;
  }

  morvane::testing::TempDir home_;
  store::TestDb store_;
  std::shared_ptr<platform::CredentialStore> credentials_ = platform::NewCredentialStore();
  std::shared_ptr<Engine> engine_ = std::make_shared<Engine>();
  ConnectionService connections_{engine_, store_.db, credentials_};
  // Stands in for UserHome, so the default files are looked for in the temporary folder and not in
  // the home of whoever runs the tests.
  ConnectionImportService imports_{connections_, [this]() -> Result<fs::path> { return home_.path(); }};
};

TEST_F(ConnectionImportTest, PgpassEntriesAreImportedWithTheirPasswordsAndConnect) {
  const auto pg = morvane::testing::PostgresParams();
  // Four lines: a comment, the real server, an entry with "*" for port and database, and one that
  // does not parse. The scan below expects the stars as port 5432 and database postgres, which is
  // why the connection added next counts as the same one.
  Write(".pgpass", "# test server\n" + pg.host + ":" + std::to_string(pg.port) + ":" + pg.database +
                       ":" + Escaped(pg.user) + ":" + Escaped(pg.password) +
                       "\nother.example.com:*:*:app:secret\nbroken line\n");
  // One of them is in the workspace already.
  auto existing = connections_.Add(morvane::testing::Request(
      DBConfig{.driver = "postgres", .host = "other.example.com", .port = 5432, .user = "app",
               .db = "postgres"},
      false, "w1"));
  ASSERT_TRUE(existing) << existing.error().message;

  // An empty path with PGPASSFILE unset leads to .pgpass in the home folder.
  auto scan = imports_.ScanImportFile("pgpass", "", "w1");
  ASSERT_TRUE(scan) << scan.error().message;
  EXPECT_EQ(scan->path, (home_.path() / ".pgpass").string());
  EXPECT_EQ(Names(*scan),
            (std::vector<std::string>{
                pg.user + "@" + pg.host + ":" + std::to_string(pg.port) + "/" + pg.database + " (password)",
                "app@other.example.com:5432/postgres (exists) (password)"}));
  // The comment line counts too, so the broken line is number 4.
  EXPECT_EQ(scan->warnings, std::vector<std::string>{"line 4: expected host:port:database:user:password"});
  // What crosses the bridge says a password was found, never which.
  const std::string json = models::Json(*scan).dump();
  EXPECT_EQ(json.find(pg.password), std::string::npos);
  // "secret" is the password of the second entry, which is not imported but is still part of the
  // scan.
  EXPECT_EQ(json.find("secret"), std::string::npos);

  // Only the first entry's key is passed, so exactly one connection may result although the file
  // holds two.
  auto imported = imports_.ImportConnections("pgpass", "", "w1", {scan->entries[0].key});
  ASSERT_TRUE(imported) << imported.error().message;
  ASSERT_EQ(imported->connections.size(), 1u);
  const models::Connection& c = imported->connections[0];
  EXPECT_EQ(c.workspace_id, "w1");
  EXPECT_TRUE(c.save_password);
  // Reads the row itself, to check what was stored and not just what was returned. The columns are
  // joined with "|" into one value, and the final 1 is save_password.
  EXPECT_EQ(store_.Column("SELECT name || '|' || host || '|' || port || '|' || database || '|' || "
                          "username || '|' || save_password FROM connections WHERE id = ?",
                          {c.id}),
            std::vector<std::string>{c.name + "|" + pg.host + "|" + std::to_string(pg.port) + "|" +
                                     pg.database + "|" + pg.user + "|1"});

  // The skip stands here and not at the top, so that the scan and the stored row are checked even
  // without a keyring.
  if (!KeyringRunning()) GTEST_SKIP() << "the keyring part needs scripts/with-keyring.sh";
  EXPECT_TRUE(imported->warnings.empty());
  EXPECT_EQ(credentials_->Get(kCredentialService, c.id).value_or(""), pg.password);
  // A new process on the same store and keyring connects with it.
  auto engine = std::make_shared<Engine>();
  // The new engine has no connections open from before, and ConnectByID gets nothing but the id,
  // so settings and password have to come from the store and the keyring.
  ConnectionService restarted(engine, store_.db, credentials_);
  auto connected = restarted.ConnectByID(c.id);
  ASSERT_TRUE(connected) << connected.error().message;
  (void)engine->CloseAll();
}

TEST_F(ConnectionImportTest, AFileChangedSinceItWasReadRefusesTheImport) {
  Write(".pg_service.conf", "[shop]\nhost=h\nuser=u\n");
  auto scan = imports_.ScanImportFile("pg_service", "", "default");
  ASSERT_TRUE(scan) << scan.error().message;
  ASSERT_EQ(scan->entries.size(), 1u);
  // Same line, same name, other host: the key's host part goes from "h" to "elsewhere", so the key
  // from the scan matches nothing any more.
  Write(".pg_service.conf", "[shop]\nhost=elsewhere\nuser=u\n");
  auto refused = imports_.ImportConnections("pg_service", "", "default", {scan->entries[0].key});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            (home_.path() / ".pg_service.conf").string() + " has changed since it was read: read it again");
  // No row at all shows that the refusal came before anything was stored.
  EXPECT_EQ(store_.Column("SELECT count(*) FROM connections"), std::vector<std::string>{"0"});
}

TEST_F(ConnectionImportTest, PermissionsAndUnreadableFilesAreSaid) {
  // libpq's own warning for a password file others may read; read anyway.
  Write(".pgpass", "h:5432:d:u:p\n", 0644);
  // Mode 0644 lets group and others read the file, yet its entry must still come back beside the
  // warning.
  auto pgpass = imports_.ScanImportFile("pgpass", "", "default");
  ASSERT_TRUE(pgpass) << pgpass.error().message;
  EXPECT_EQ(pgpass->entries.size(), 1u);
  EXPECT_EQ(pgpass->warnings, std::vector<std::string>{
                                  "password file \"" + (home_.path() / ".pgpass").string() +
                                  "\" has group or world access; permissions should be u=rw (0600) or less"});
  // The variable libpq reads names another file.
  const fs::path elsewhere = Write("pgpass-elsewhere", "x:1:d:u:p\n");
  ::setenv("PGPASSFILE", elsewhere.c_str(), 1);
  // The .pgpass written above is still in the home folder, so the path checked below shows that
  // the variable takes precedence over it.
  auto named = imports_.ScanImportFile("pgpass", "", "default");
  ::unsetenv("PGPASSFILE");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->path, elsewhere.string());

  Write(".my.cnf", "[client]\nuser=u\n", 0666);
  auto mycnf = imports_.ScanImportFile("my_cnf", "", "default");
  ASSERT_TRUE(mycnf);
  ASSERT_EQ(mycnf->warnings.size(), 1u);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(mycnf->warnings[0].rfind("World-writable config file '", 0), 0u) << mycnf->warnings[0];

  fs::create_directory(home_.path() / "folder");
  struct Refusal {
    const char* source;
    std::string path;
    std::string error;
  } refusals[] = {
      {"my_cnf", (home_.path() / "absent.cnf").string(),
       "cannot read " + (home_.path() / "absent.cnf").string() + ": no such file or directory"},
      {"morvane", (home_.path() / "folder").string(),
       "cannot read " + (home_.path() / "folder").string() + ": not a file"},
      {"morvane", "", "choose a file to import"},
      {"registry", "", "unknown import source: registry"},
      {"morvane", Write("broken.json", "{\n  \"version\": 1,\n  oops\n}").string(),
       (home_.path() / "broken.json").string() +
           ": not valid JSON: parse error at line 3, column 3: syntax error while parsing object key - "
           "invalid literal; expected string literal"},
  };
  for (const Refusal& r : refusals) {
    // The parentheses make a std::string first; without them two character pointers would be
    // added, which does not compile.
    SCOPED_TRACE(r.source + (" " + r.path));
    auto scan = imports_.ScanImportFile(r.source, r.path, "default");
    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error().message, r.error);
  }
}

// An export holds no password, is private to the user, and imports back
// into another workspace as the same connections.
TEST_F(ConnectionImportTest, AnExportImportsBackWithoutPasswords) {
  // The password is a string that occurs nowhere else in the data, so finding it in the export
  // could have only one cause.
  DBConfig tls{.driver = "mysql", .host = "db.example.com", .port = 3307, .user = "app",
               .pass = "do-not-export", .db = "shop", .ssl = true, .ssl_mode = "verify-full",
               .ssl_ca = "/etc/ca.pem"};
  auto a = connections_.Add(morvane::testing::Request(tls, true, "w1"));
  // One connection in w1, one global and one in w2: the first two can be exported from w1, the
  // third is not listed there.
  auto b = connections_.Add(morvane::testing::Request(DBConfig{.driver = "sqlite", .db = "/data/a.db"}, false, "global"));
  auto other = connections_.Add(morvane::testing::Request(DBConfig{.driver = "sqlite", .db = "/x.db"}, false, "w2"));
  ASSERT_TRUE(a && b && other);

  const fs::path file = home_.path() / "export.json";
  // The first id is valid and the second is not, so the missing file shows that a partly good list
  // writes nothing.
  auto refused = imports_.ExportConnections("w1", {a->connection.id, other->connection.id}, file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "connection not found: " + other->connection.id);
  EXPECT_FALSE(fs::exists(file));

  // The ids are given in the opposite order to that in which the connections were added, so the
  // order of the file can only come from the request.
  ASSERT_TRUE(imports_.ExportConnections("w1", {b->connection.id, a->connection.id}, file));
  // Masking with perms::all leaves just the permission bits, which must be exactly read and write
  // for the owner.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("do-not-export"), std::string::npos) << text;

  auto scan = imports_.ScanImportFile("morvane", file.string(), "w3");
  ASSERT_TRUE(scan) << scan.error().message;
  // The file lists them in the order asked for; w3 sees the global one.
  EXPECT_EQ(Names(*scan), (std::vector<std::string>{"test sqlite (exists)", "test mysql"}));
  std::vector<std::string> keys;
  // The key of the entry marked as existing is passed as well: the mark informs the user and does
  // not stop the import, so w3 gets a copy of its own.
  for (const auto& e : scan->entries) keys.push_back(e.key);
  auto imported = imports_.ImportConnections("morvane", file.string(), "w3", keys);
  ASSERT_TRUE(imported) << imported.error().message;
  ASSERT_EQ(imported->connections.size(), 2u);
  // Results follow the file, where the sqlite connection comes first, so index 1 is the mysql one.
  models::Connection back = imported->connections[1];
  EXPECT_EQ(back.workspace_id, "w3");
  // It was saved with a password originally, but the export carries none, and an import asks for
  // saving only when the file gives one.
  EXPECT_FALSE(back.save_password);
  EXPECT_EQ(back.host + "|" + std::to_string(back.port) + "|" + back.user + "|" + back.db + "|" +
                back.ssl_mode + "|" + back.ssl_ca,
            "db.example.com|3307|app|shop|verify-full|/etc/ca.pem");
  EXPECT_EQ(imported->connections[0].workspace_id, "w3");  // into the workspace, not global
}

}  // namespace
}  // namespace morvane::services
