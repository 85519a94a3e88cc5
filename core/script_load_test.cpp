// The sample databases' scripts, and fresh dumps made by the kinds' own dump
// tools, run through RunQuery and by each kind's own client (mariadb,
// psql -f, sqlite3) into fresh databases: both must leave the same objects,
// definitions and row counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "core/engine.hpp"
#include "testing/source_dir.hpp"
#include "testing/test_servers.hpp"

namespace morvane {
namespace {

// A variable that is set but empty counts as unset, so both cases fall back to testing/data under
// the source directory.
std::string DataDir() {
  const char* env = std::getenv("MORVANE_SAMPLE_DATA");
  return env && *env ? env : (testing::SourceDir() / "testing" / "data").string();
}

// A file that cannot be opened gives an empty string and no error, so a caller that needs the file
// has to check for emptiness. Binary mode keeps the script's bytes as they are.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary that closes at the end of the statement, so the text is on disk before
// a client started next reads it.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Quotes an argument for a POSIX shell. A single quote cannot be escaped inside single quotes, so
// each one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command with its output in log; false (and the log's tail
// reported) when it fails to start or exits non-zero.
bool Shell(const std::string& command, const std::string& log) {
  // The redirections are appended to the command text, so they bind to its last simple command. A
  // command with a redirection of its own needs parentheses around it, as in Dump.
  int status = std::system((command + " >" + Quoted(log) + " 2>&1").c_str());
  if (status == 0) return true;
  std::string text = ReadFile(log);
  // Reports without ending the test. The number is what std::system answers, on POSIX a wait
  // status, so an exit code of 1 shows as 256. At most the last 2000 bytes of the log follow: a
  // log of 5000 bytes is shown from byte 3000.
  ADD_FAILURE() << command << " exited with " << status << ":\n"
                << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
  return false;
}

// Turns a cell into text for comparing, not for display. Times all become the word "time", so a
// time that differs between two loads does not count as a difference; a NULL reads the same as the
// text NULL.
std::string Text(const db::Value& v) {
  switch (v.kind()) {
    case db::Value::Kind::kNull: return "NULL";
    case db::Value::Kind::kBool: return v.AsBool() ? "true" : "false";
    case db::Value::Kind::kInt: return std::to_string(v.AsInt());
    case db::Value::Kind::kDouble: return std::to_string(v.AsDouble());
    case db::Value::Kind::kBytes: return std::string(v.AsBytes());
    case db::Value::Kind::kTime: return "time";
  }
  return "";
}

// Each row of the query as its cells joined by " | ", prefixed.
void Collect(db::Pool& pool, const std::string& prefix, const std::string& sql,
             std::vector<std::string>& out) {
  // The assertions here return from this helper alone. A caller goes on after a failed query, with
  // the lines gathered so far still in out.
  auto rows = pool.Query(db::CancelToken(), sql);
  ASSERT_TRUE(rows) << sql << ": " << rows.error().message;
  while (rows->Next()) {
    std::string line = prefix;
    // With the prefix "rows payment" and one cell 16044 the line is "rows payment | 16044". With
    // an empty prefix it starts with the separator, " | film", which the inventories cut off again
    // to get a bare table name.
    for (size_t c = 0; c < rows->Columns().size(); ++c) line += " | " + Text(rows->Get(c));
    out.push_back(line);
  }
  // Next answers false both at the end and after an error, so Err has to be asked, or a broken
  // read would pass as a short result.
  ASSERT_FALSE(rows->Err()) << sql << ": " << rows->Err()->message;
}

std::shared_ptr<db::Pool> OpenPool(const std::string& driver, db::ConnectParams params) {
  return db::Pool::Open(*db::DriverKindNamed(driver), params);
}

// The same lines in both, or a failure naming the lines one side lacks.
void ExpectSame(const std::vector<std::string>& ours, const std::vector<std::string>& theirs,
                const std::string& what) {
  // Multisets, because the catalog queries name no order and a line may rightly occur twice: order
  // is ignored, the number of copies is not.
  std::multiset<std::string> a(ours.begin(), ours.end()), b(theirs.begin(), theirs.end());
  if (a == b) return;
  std::string only_ours, only_theirs;
  // The loop visits each copy of a line, so one that occurs three times here and once on the other
  // side is listed three times, not twice.
  for (const auto& line : a)
    if (b.count(line) < a.count(line)) only_ours += "  " + line + "\n";
  for (const auto& line : b)
    if (a.count(line) < b.count(line)) only_theirs += "  " + line + "\n";
  ADD_FAILURE() << what << ": the loads differ.\nOnly through RunQuery:\n"
                << only_ours << "Only through the client:\n" << only_theirs;
}

size_t CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  // Searching backwards from position 0 can match only at the start, so this is a starts-with
  // test. A prefix may reach into the cells: "object | trigger" counts the lines whose first cell
  // begins with trigger.
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
    return l.rfind(prefix, 0) == 0;
  }));
}

// Compares whole lines, so a row count must match exactly: "rows film | 1000" is not found in
// "rows film | 10000".
bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Runs a script through the engine on a new session of config.
void RunOurs(Engine& engine, const DBConfig& config, const std::string& script) {
  // Each call has a session of its own, so a database chosen by one script does not carry over to
  // the next call. The checks ask only that RunQuery answered with at least one result; the effect
  // of single statements is judged later, by comparing inventories.
  auto session = engine.CreateSession(config);
  ASSERT_TRUE(session) << session.error().message;
  auto results = engine.RunQuery(session->session_id, script);
  ASSERT_TRUE(results) << results.error().message;
  ASSERT_FALSE(results->empty());
  ASSERT_TRUE(engine.CloseSession(session->session_id));
}

// ---- MySQL

class MysqlLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = testing::MysqlParams();
    // The client tools take the password from the environment, which keeps it out of the command
    // line and so out of the message Shell prints on failure. The variable is set for the whole
    // test process.
    setenv("MYSQL_PWD", p.password.c_str(), 1);
    // The client accepts --no-defaults only as its first option; it keeps the machine's option
    // files from changing the run. Without the TCP protocol named, the host localhost would mean
    // the local socket and the port would be ignored.
    client_ = "mariadb --no-defaults --protocol=TCP --host=" + p.host +
              " --port=" + std::to_string(p.port) + " --user=" + p.user;
    admin_ = OpenPool("mysql", p);
  }
  void TearDown() override {
    // Runs after a failed test too, hence the check of admin_. A listed name may never have become
    // a database, if the script that makes it failed early, hence IF EXISTS.
    for (const auto& name : databases_) {
      if (admin_) (void)admin_->Exec(db::CancelToken(), "DROP DATABASE IF EXISTS `" + name + "`");
    }
    (void)engine_.CloseAll();
  }

  // A database name this test drops at its end.
  std::string Database(const std::string& prefix) {
    // The name is listed before anything is created under it, so a test that stops halfway still
    // has its database dropped.
    databases_.push_back(testing::UniqueName(prefix));
    return databases_.back();
  }
  void Create(const std::string& name) {
    ASSERT_TRUE(admin_->Exec(db::CancelToken(), "CREATE DATABASE `" + name + "`"));
  }

  // An empty db suits scripts that make and choose their own database; a dump needs the name of
  // one that exists.
  DBConfig Config(const std::string& db) {
    auto p = testing::MysqlParams();
    return {.driver = "mysql", .host = p.host, .port = p.port, .user = p.user,
            .pass = p.password, .db = db};
  }

  // Runs the script with the client, continuing after errors and sending
  // comments along, as RunQuery does.
  void RunClient(const std::string& script, const std::string& db = "") {
    std::string path = dir_.File("client.sql");
    WriteFile(path, script);
    Shell(client_ + " --force --comments" + (db.empty() ? "" : " --database=" + db) + " <" + Quoted(path),
          dir_.File("client.log"));
  }

  // Describes a database as lines of text: its tables, columns, indexes, routines, triggers and
  // views, then the row count of each base table. It reads through admin_ with the schema named in
  // each query, so neither load's own session takes part.
  std::vector<std::string> Inventory(const std::string& db) {
    std::vector<std::string> out;
    const std::string in = "'" + db + "'";
    Collect(*admin_, "object",
            "SELECT TABLE_NAME, TABLE_TYPE, ENGINE FROM information_schema.TABLES "
            "WHERE TABLE_SCHEMA = " + in, out);
    Collect(*admin_, "column",
            "SELECT TABLE_NAME, COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_DEFAULT "
            "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = " + in, out);
    Collect(*admin_, "index",
            "SELECT TABLE_NAME, INDEX_NAME, INDEX_TYPE, COLUMN_NAME, SEQ_IN_INDEX "
            "FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = " + in, out);
    Collect(*admin_, "routine",
            "SELECT ROUTINE_TYPE, ROUTINE_NAME, ROUTINE_DEFINITION FROM information_schema.ROUTINES "
            "WHERE ROUTINE_SCHEMA = " + in, out);
    Collect(*admin_, "trigger",
            "SELECT TRIGGER_NAME, EVENT_MANIPULATION, ACTION_STATEMENT "
            "FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = " + in, out);
    Collect(*admin_, "view",
            "SELECT TABLE_NAME, VIEW_DEFINITION FROM information_schema.VIEWS "
            "WHERE TABLE_SCHEMA = " + in, out);
    std::vector<std::string> tables;
    Collect(*admin_, "",
            "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_TYPE = 'BASE TABLE' "
            "AND TABLE_SCHEMA = " + in, tables);
    // Rows are counted one table at a time, since the row figure in information_schema is only an
    // estimate for InnoDB. substr(3) removes the " | " that Collect puts before the name.
    for (const auto& t : tables) {
      std::string name = t.substr(3);
      Collect(*admin_, "rows " + name, "SELECT COUNT(*) FROM `" + db + "`.`" + name + "`", out);
    }
    // Definitions name their database; the two loads' databases differ.
    for (auto& line : out) line = std::regex_replace(line, std::regex(db), "DB");
    return out;
  }

  testing::TempDir dir_;
  Engine engine_;
  std::string client_;
  std::shared_ptr<db::Pool> admin_;
  std::vector<std::string> databases_;
};

// Loads the schema and data both ways and compares, then dumps our load, loads that dump both ways
// and compares again. The fixed counts matter beside the comparisons: two loads that both came out
// empty would be equal.
TEST_F(MysqlLoad, SakilaThenItsDump) {
  ASSERT_TRUE(admin_);
  const std::string schema = ReadFile(DataDir() + "/sakila/mysql/sakila-schema.sql");
  const std::string data = ReadFile(DataDir() + "/sakila/mysql/sakila-data.sql");
  ASSERT_FALSE(schema.empty());
  // The scripts make and use their own database: give each load its own name.
  const std::regex name("\\bsakila\\b");
  const std::string ours = Database("sakila_ours"), theirs = Database("sakila_client");
  // The pattern matches whole words, and an underscore counts as part of a word, so a name such as
  // sakila_x would be left alone. Schema and data run in two sessions here but in one client run
  // below.
  RunOurs(engine_, Config(""), std::regex_replace(schema, name, ours));
  RunOurs(engine_, Config(""), std::regex_replace(data, name, ours));
  RunClient(std::regex_replace(schema, name, theirs) + std::regex_replace(data, name, theirs));
  auto loaded = Inventory(ours);
  ExpectSame(loaded, Inventory(theirs), "sakila");
  EXPECT_EQ(CountPrefix(loaded, "routine"), 6u);
  EXPECT_EQ(CountPrefix(loaded, "trigger"), 6u);
  EXPECT_EQ(CountPrefix(loaded, "view"), 7u);
  EXPECT_TRUE(Has(loaded, "rows payment | 16044"));
  EXPECT_TRUE(Has(loaded, "rows address | 603"));

  // The dump tool's output: headers of executable comments, DELIMITER ;;
  // around triggers and routines.
  std::string dump_path = dir_.File("dump.sql");
  // The dump goes to a file of its own through --result-file, so the log holds only the tool's
  // messages.
  Shell("mariadb-dump --no-defaults --protocol=TCP --host=" + testing::MysqlParams().host +
            " --port=" + std::to_string(testing::MysqlParams().port) +
            " --user=" + testing::MysqlParams().user + " --routines --triggers --events " + ours +
            " --result-file=" + Quoted(dump_path),
        dir_.File("dump.log"));
  const std::string dump = ReadFile(dump_path);
  // Makes sure the dump really contains the client-side DELIMITER lines this part is meant to
  // exercise.
  ASSERT_NE(dump.find("DELIMITER ;;"), std::string::npos);
  const std::string ours_again = Database("dump_ours"), theirs_again = Database("dump_client");
  // A dump of a single named database neither creates nor chooses one, so both targets are made
  // first and chosen when connecting.
  Create(ours_again);
  Create(theirs_again);
  RunOurs(engine_, Config(ours_again), dump);
  RunClient(dump, theirs_again);
  auto reloaded = Inventory(ours_again);
  ExpectSame(reloaded, Inventory(theirs_again), "sakila dump");
  // The comparison before this one would miss something both loads of the dump lost alike; this
  // one holds the result against the first load. It works across databases because Inventory
  // replaces their names with DB.
  ExpectSame(reloaded, loaded, "sakila dump against sakila");
}

TEST_F(MysqlLoad, Chinook) {
  ASSERT_TRUE(admin_);
  const std::string script = ReadFile(DataDir() + "/chinook/mysql/Chinook_MySql.sql");
  ASSERT_FALSE(script.empty());
  const std::string ours = Database("chinook_ours"), theirs = Database("chinook_client");
  // The backquotes in the pattern limit the change to the quoted identifier; the word Chinook
  // elsewhere in the script stays.
  RunOurs(engine_, Config(""), std::regex_replace(script, std::regex("`Chinook`"), "`" + ours + "`"));
  RunClient(std::regex_replace(script, std::regex("`Chinook`"), "`" + theirs + "`"));
  auto loaded = Inventory(ours);
  ExpectSame(loaded, Inventory(theirs), "chinook");
  EXPECT_TRUE(Has(loaded, "rows Track | 3503"));
  EXPECT_TRUE(Has(loaded, "rows PlaylistTrack | 8715"));
}

// ---- PostgreSQL

class PostgresLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = testing::PostgresParams();
    setenv("PGPASSWORD", p.password.c_str(), 1);
    connection_ = "--host=" + p.host + " --port=" + std::to_string(p.port) + " --username=" + p.user;
    admin_ = OpenPool("postgres", p);
  }
  // PostgreSQL refuses to drop a database that others are connected to. The inventory pools and
  // the engine's sessions are therefore let go first, and FORCE ends connections that remain.
  void TearDown() override {
    pools_.clear();
    (void)engine_.CloseAll();
    for (const auto& name : databases_) {
      if (admin_)
        (void)admin_->Exec(db::CancelToken(),
                           "DROP DATABASE IF EXISTS \"" + name + "\" WITH (FORCE)");
    }
  }

  // With create false the name is only listed for dropping, for a script that makes the database
  // itself. A failed creation is reported with EXPECT, since a fatal assertion cannot be used in a
  // function that returns a value.
  std::string Database(const std::string& prefix, bool create = true) {
    databases_.push_back(testing::UniqueName(prefix));
    if (create) {
      auto made = admin_->Exec(db::CancelToken(), "CREATE DATABASE \"" + databases_.back() + "\"");
      EXPECT_TRUE(made) << made.error().message;
    }
    return databases_.back();
  }

  DBConfig Config(const std::string& db) {
    auto p = testing::PostgresParams();
    return {.driver = "postgres", .host = p.host, .port = p.port, .user = p.user,
            .pass = p.password, .db = db};
  }

  void RunClient(const std::string& script, const std::string& db) {
    std::string path = dir_.File("client.sql");
    WriteFile(path, script);
    // -X keeps a personal psqlrc out of the run. psql goes on after a failing statement in a file
    // and still exits with 0, so such errors do not fail Shell; they show only as differences
    // between the inventories.
    Shell("psql -X -q " + connection_ + " --dbname=" + db + " --file=" + Quoted(path),
          dir_.File("client.log"));
  }

  std::vector<std::string> Inventory(const std::string& db) {
    // A PostgreSQL connection sees the catalogs of one database, so this opens a pool on the
    // database to describe, which admin_ cannot stand in for. The pool is kept in pools_ until
    // TearDown.
    auto p = testing::PostgresParams();
    p.database = db;
    auto pool = OpenPool("postgres", p);
    if (!pool) return {};
    pools_.push_back(pool);
    std::vector<std::string> out;
    const std::string user_schemas =
        "n.nspname NOT IN ('pg_catalog', 'information_schema') AND n.nspname NOT LIKE 'pg_toast%'";
    Collect(*pool, "relation",
            "SELECT n.nspname, c.relname, c.relkind FROM pg_class c "
            "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE " + user_schemas, out);
    // Numbers above 0 leave out the system columns, and dropped columns are skipped because they
    // stay in pg_attribute.
    Collect(*pool, "column",
            "SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull, "
            "pg_get_expr(d.adbin, d.adrelid) FROM pg_attribute a "
            "JOIN pg_class c ON c.oid = a.attrelid JOIN pg_namespace n ON n.oid = c.relnamespace "
            "LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
            "WHERE a.attnum > 0 AND NOT a.attisdropped AND " + user_schemas, out);
    // The body is compared by its md5, which keeps a long function to one short line; a difference
    // then names the function but does not show what changed.
    Collect(*pool, "function",
            "SELECT p.proname, p.prokind, md5(p.prosrc) FROM pg_proc p "
            "JOIN pg_namespace n ON n.oid = p.pronamespace WHERE " + user_schemas, out);
    // Internal triggers are those PostgreSQL makes for constraints. Their names contain object
    // ids, which would differ between two equal loads.
    Collect(*pool, "trigger",
            "SELECT tgrelid::regclass::text, tgname FROM pg_trigger WHERE NOT tgisinternal", out);
    // Only enums and domains are listed; the row type that each table brings with it is left out.
    Collect(*pool, "type",
            "SELECT t.typname, t.typtype FROM pg_type t JOIN pg_namespace n "
            "ON n.oid = t.typnamespace WHERE t.typtype IN ('e', 'd') AND " + user_schemas, out);
    Collect(*pool, "rule", "SELECT tablename, rulename, md5(definition) FROM pg_rules "
                           "WHERE schemaname NOT IN ('pg_catalog')", out);
    Collect(*pool, "view", "SELECT viewname, md5(definition) FROM pg_views "
                           "WHERE schemaname NOT IN ('pg_catalog', 'information_schema')", out);
    std::vector<std::string> tables;
    Collect(*pool, "",
            "SELECT format('%I.%I', n.nspname, c.relname) FROM pg_class c JOIN pg_namespace n "
            "ON n.oid = c.relnamespace WHERE c.relkind IN ('r', 'p') AND " + user_schemas, tables);
    for (const auto& t : tables) {
      std::string name = t.substr(3);
      // ONLY counts the rows a table holds itself. Without it a parent's count would include the
      // rows of its children, and rows landing in the wrong one of them would not change it.
      Collect(*pool, "rows " + name, "SELECT count(*) FROM ONLY " + name, out);
    }
    return out;
  }

  testing::TempDir dir_;
  Engine engine_;
  std::string connection_;
  std::shared_ptr<db::Pool> admin_;
  std::vector<std::shared_ptr<db::Pool>> pools_;
  std::vector<std::string> databases_;
};

// Follows the same path as the MySQL test: both loads of the scripts, then both loads of a dump of
// ours, with fixed counts as a guard against two equally incomplete loads. Here the databases
// exist beforehand and the scripts are not renamed.
TEST_F(PostgresLoad, SakilaThenItsDump) {
  ASSERT_TRUE(admin_);
  const std::string schema = ReadFile(DataDir() + "/sakila/postgres/postgres-sakila-schema.sql");
  const std::string data =
      ReadFile(DataDir() + "/sakila/postgres/postgres-sakila-insert-data-using-copy.sql");
  ASSERT_FALSE(schema.empty());
  const std::string ours = Database("sakila_ours"), theirs = Database("sakila_client");
  RunOurs(engine_, Config(ours), schema);
  RunOurs(engine_, Config(ours), data);
  RunClient(schema + data, theirs);
  auto loaded = Inventory(ours);
  ExpectSame(loaded, Inventory(theirs), "sakila");
  EXPECT_EQ(CountPrefix(loaded, "trigger"), 15u);
  EXPECT_EQ(CountPrefix(loaded, "function"), 10u);
  // Without superuser rights DISABLE TRIGGER ALL fails, and the tables whose
  // rows break foreign keys stay empty in both loads.
  EXPECT_TRUE(Has(loaded, "rows public.film | 1000"));
  EXPECT_TRUE(Has(loaded, "rows public.film_actor | 5462"));

  // pg_dump's plain output: psql lines, COPY data, dollar-quoted bodies.
  std::string dump_path = dir_.File("dump.sql");
  // --no-owner leaves out the statements that set owners, so the dump does not depend on the role
  // that made it.
  Shell("pg_dump " + connection_ + " --dbname=" + ours + " --no-owner --file=" + Quoted(dump_path),
        dir_.File("dump.log"));
  const std::string dump = ReadFile(dump_path);
  // Makes sure the dump carries its rows as COPY blocks with inline data, which the loader has to
  // tell apart from statements.
  ASSERT_NE(dump.find("FROM stdin;"), std::string::npos);
  const std::string ours_again = Database("dump_ours"), theirs_again = Database("dump_client");
  RunOurs(engine_, Config(ours_again), dump);
  RunClient(dump, theirs_again);
  auto reloaded = Inventory(ours_again);
  ExpectSame(reloaded, Inventory(theirs_again), "sakila dump");
  ExpectSame(reloaded, loaded, "sakila dump against sakila");
}

TEST_F(PostgresLoad, Chinook) {
  ASSERT_TRUE(admin_);
  const std::string script = ReadFile(DataDir() + "/chinook/postgres/Chinook_PostgreSql.sql");
  ASSERT_FALSE(script.empty());
  // The script makes a database of its own and moves there with psql's \c,
  // which RunQuery refuses: its tables land in the session's database.
  const std::regex name("\\bchinook\\b");
  // Our run involves two databases: the session's, created here and filled with the tables, and
  // the one the script creates, which is listed only so that it is dropped. The client needs one
  // name, as psql does follow \c.
  const std::string ours = Database("chinook_ours");
  const std::string ours_made = Database("chinook_made", false);
  const std::string theirs = Database("chinook_client", false);
  RunOurs(engine_, Config(ours), std::regex_replace(script, name, ours_made));
  // psql starts in the server's usual test database, because the target does not exist until the
  // script creates it.
  RunClient(std::regex_replace(script, name, theirs), testing::PostgresParams().database);
  auto loaded = Inventory(ours);
  ExpectSame(loaded, Inventory(theirs), "chinook");
  EXPECT_TRUE(Has(loaded, "rows public.track | 3503"));
}

// ---- SQLite

class SqliteLoad : public ::testing::Test {
 protected:
  void TearDown() override { (void)engine_.CloseAll(); }

  DBConfig Config(const std::string& file) { return {.driver = "sqlite", .db = file}; }

  // Calls std::system directly because Shell would turn a non-zero exit into a test failure, and a
  // script with failing statements is still to be compared.
  void RunClient(const std::string& script, const std::string& file) {
    std::string path = dir_.File("client.sql");
    WriteFile(path, script);
    // Errors are reported and the shell goes on, as RunQuery does.
    std::system(("sqlite3 " + Quoted(file) + " <" + Quoted(path) + " >/dev/null 2>&1").c_str());
  }

  // sqlite_master holds the text that created each object, so comparing that text covers columns
  // and constraints without separate queries. Names starting with sqlite_ belong to SQLite itself
  // and are skipped.
  std::vector<std::string> Inventory(const std::string& file) {
    auto pool = OpenPool("sqlite3", db::ConnectParams{.database = file});
    if (!pool) return {};
    std::vector<std::string> out;
    // SQLite keeps an index's text up to its ';', blanks before it included;
    // the text sent without the ';' is the same but for those blanks.
    Collect(*pool, "object",
            "SELECT type, name, tbl_name, rtrim(sql, ' ' || char(9, 10, 13)) FROM sqlite_master "
            "WHERE name NOT LIKE 'sqlite_%'",
            out);
    std::vector<std::string> tables;
    Collect(*pool, "",
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'",
            tables);
    for (const auto& t : tables) {
      std::string name = t.substr(3);
      Collect(*pool, "rows " + name, "SELECT count(*) FROM \"" + name + "\"", out);
    }
    return out;
  }

  // Loads the script both ways; answers our load's inventory.
  std::vector<std::string> Load(const std::string& script, const std::string& what) {
    // The name decides the files: "sakila" gives sakila-ours.db and sakila-client.db. A name must
    // be new within the test, or the script would run into a database already filled.
    const std::string ours = dir_.File(what + "-ours.db"), theirs = dir_.File(what + "-client.db");
    RunOurs(engine_, Config(ours), script);
    RunClient(script, theirs);
    auto loaded = Inventory(ours);
    ExpectSame(loaded, Inventory(theirs), what);
    (void)engine_.CloseAll();
    return loaded;
  }

  // Dumps the file our load left, so Load must have run before with the same name.
  std::string Dump(const std::string& what) {
    std::string path = dir_.File(what + "-dump.sql");
    // The parentheses keep the two outputs apart. Shell adds its own redirection at the end, and
    // without them that later one would win and send the dump to the log.
    Shell("(sqlite3 " + Quoted(dir_.File(what + "-ours.db")) + " .dump >" + Quoted(path) + ")",
          dir_.File("dump.log"));
    return ReadFile(path);
  }

  // Declared before the engine and so destroyed after it: the directory with the database files
  // outlives whatever may still have them open.
  testing::TempDir dir_;
  Engine engine_;
};

TEST_F(SqliteLoad, SakilaChinookAndTheirDumps) {
  const std::string sakila = ReadFile(DataDir() + "/sakila/sqlite/sqlite-sakila-schema.sql");
  const std::string chinook = ReadFile(DataDir() + "/chinook/sqlite/Chinook_Sqlite.sql");
  ASSERT_FALSE(sakila.empty());
  ASSERT_FALSE(chinook.empty());
  auto loaded = Load(sakila, "sakila");
  EXPECT_EQ(CountPrefix(loaded, "object | trigger"), 30u);
  EXPECT_EQ(CountPrefix(loaded, "object | view"), 5u);
  auto chinook_loaded = Load(chinook, "chinook");
  EXPECT_TRUE(Has(chinook_loaded, "rows Track | 3503"));
  // The inner Load compares the dump's two loads with each other, and ExpectSame then holds ours
  // against the load the dump was made from. The new name gives the reload fresh files beside the
  // dumped one.
  ExpectSame(Load(Dump("sakila"), "sakila-dump"), loaded, "sakila dump against sakila");
  ExpectSame(Load(Dump("chinook"), "chinook-dump"), chinook_loaded, "chinook dump against chinook");
}

}  // namespace
}  // namespace morvane
