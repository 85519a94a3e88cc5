/*
 * Feeds SQL scripts to the splitter and compares what comes out with literal expected lists.
 * Pieces turns the stream of pieces into comparable strings, and Split uses it to demand the same
 * result for several chunk sizes before it hands back the plain statement list. The table-driven
 * tests loop over cases through these two helpers, while tests that need offsets, buffer sizes or
 * a late terminator drive a splitter by hand. The calls keep one order throughout: Feed, then Next
 * until it answers false, and after the last chunk Finish followed by Next again. Any text that
 * must outlive the next call is copied out of the piece first.
 */
#include "core/statement_splitter.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace morvane {
namespace {

using Statements = std::vector<std::string>;
using db::DriverKind;

// The shared-rule cases run once per entry, so a script in that table must split the same way
// under all three dialects.
constexpr DriverKind kKinds[] = {DriverKind::kMysql, DriverKind::kPostgres, DriverKind::kSqlite};

// Used only in failure messages. Anything that is neither MySQL nor PostgreSQL prints as "sqlite",
// so a new kind would be mislabelled until it gets a branch here.
const char* Name(DriverKind kind) {
  return kind == DriverKind::kMysql ? "mysql" : kind == DriverKind::kPostgres ? "postgres" : "sqlite";
}

// Every piece of a script fed in chunks of `chunk` bytes (0: whole), as
// one text per piece: "kind|line|text|error" with COPY data joined up. With
// `refused`, every piece is answered as a COPY that did not run.
std::vector<std::string> Pieces(std::string_view script, DriverKind kind, size_t chunk = 0,
                                bool refused = false) {
  StatementSplitter splitter(kind);
  std::vector<std::string> out;
  // COPY data may arrive as one piece or several depending on where chunks fall. It is gathered
  // here and written out as a single entry at kCopyEnd, which keeps the result comparable between
  // chunk sizes.
  std::string copy_data;
  uint64_t last_end = 0;
  ScriptPiece piece;
  // Runs after each Feed and again after Finish. It has to empty the splitter each time because
  // the next Feed invalidates the last piece.
  auto drain = [&] {
    while (splitter.Next(piece)) {
      // Equal ends are accepted, since a piece may consume nothing: the kCopyEnd of a refused COPY
      // without a data block leaves the script right after the COPY.
      EXPECT_GE(piece.end, last_end) << "offsets go back";
      last_end = piece.end;
      switch (piece.kind) {
        case ScriptPiece::Kind::kStatement:
          // The piece's text is a view that dies at the next call on the splitter, so it is copied
          // into an owned string here.
          out.push_back("sql|" + std::to_string(piece.line) + "|" + std::string(piece.text));
          break;
        case ScriptPiece::Kind::kCopyIn:
          out.push_back("copy|" + std::to_string(piece.line) + "|" + std::string(piece.text));
          break;
        case ScriptPiece::Kind::kCopyData:
          // Data pieces carry their own line feeds, so plain concatenation restores the block byte
          // for byte.
          copy_data += piece.text;
          break;
        case ScriptPiece::Kind::kCopyEnd:
          // The prefix records whether the data was closed: "COPY t FROM stdin;\n1\n2" gives
          // "unended|1\n2", while a block closed by "\." gives "data|" and its lines.
          out.push_back(std::string(piece.complete ? "data|" : "unended|") + copy_data);
          copy_data.clear();
          break;
        case ScriptPiece::Kind::kClientCommand:
          out.push_back("client|" + std::to_string(piece.line) + "|" + std::string(piece.text) +
                        "|" + std::string(piece.error));
          break;
      }
      // This must come after the switch, which still reads the piece's views, and before the loop
      // condition calls Next again. It also follows pieces that are not a COPY, which checks that
      // the call has no effect there.
      if (refused) splitter.CopyRefused();
    }
  };
  if (chunk == 0) chunk = std::max<size_t>(script.size(), 1);
  // An empty script never enters the loop, so its first Next comes after Finish.
  for (size_t at = 0; at < script.size(); at += chunk) {
    // substr shortens the last chunk by itself: 10 bytes in chunks of 3 are fed as 3, 3, 3 and 1.
    splitter.Feed(script.substr(at, chunk));
    drain();
  }
  splitter.Finish();
  drain();
  return out;
}

// The statements of the script, and the same pieces whatever the chunks.
Statements Split(std::string_view script, DriverKind kind) {
  // The whole-script run is the reference for the chunked runs. It shows only that chunking
  // changes nothing; whether the split is right is decided by the caller's comparison with its
  // expected list.
  const auto whole = Pieces(script, kind);
  for (size_t chunk : {1, 2, 3, 5, 8, 13}) {
    EXPECT_EQ(Pieces(script, kind, chunk), whole) << Name(kind) << ", chunks of " << chunk
                                                  << ": " << script;
  }
  // The result comes from SplitStatements rather than from the pieces above, so the convenience
  // function is tested along with the streaming class.
  return SplitStatements(script, kind);
}

// The splitting rules every kind shares.
TEST(SplitStatements, EveryKind) {
  struct Case {
    std::string script;
    // The expected text is exact, including comments and inner blanks. In "-- note\n; SELECT 1"
    // only the ';' disappears, which leaves the line feed and the space after it: "-- note\n
    // SELECT 1".
    Statements want;
  } cases[] = {
      {"SELECT 1; SELECT 2", {"SELECT 1", "SELECT 2"}},
      {"SELECT 1;;; SELECT 2;", {"SELECT 1", "SELECT 2"}},
      {"SELECT ';' AS a; SELECT 2", {"SELECT ';' AS a", "SELECT 2"}},
      // A comment-only piece leads the next statement; its ';' is dropped.
      {"-- note\n; SELECT 1", {"-- note\n SELECT 1"}},
      {"/* a */;\n-- b\n;SELECT 1", {"/* a */\n-- b\nSELECT 1"}},
      {"SELECT 1; -- done", {"SELECT 1"}},
      {"SELECT 1 -- done", {"SELECT 1 -- done"}},
      {"SELECT 1 --x; y\n; SELECT 2", {"SELECT 1 --x; y", "SELECT 2"}},
      {"/* a; b */ SELECT 1; /* c */", {"/* a; b */ SELECT 1"}},
      // Doubled quotes close and reopen the string: the ';' stays inside.
      {"SELECT 'a'';b'; SELECT 2", {"SELECT 'a'';b'", "SELECT 2"}},
      {"SELECT \"x;\" FROM `t;t`; SELECT 2", {"SELECT \"x;\" FROM `t;t`", "SELECT 2"}},
      // One kind of quote inside another does not toggle it.
      {"SELECT \"it's\"; SELECT '`'; SELECT 3", {"SELECT \"it's\"", "SELECT '`'", "SELECT 3"}},
      {"SELECT 1;\r\nSELECT 2;\r\n", {"SELECT 1", "SELECT 2"}},
      // Unterminated at the end: the rest is the last statement.
      {"SELECT 1 /* unterminated; comment", {"SELECT 1 /* unterminated; comment"}},
      {"SELECT 'unterminated; string", {"SELECT 'unterminated; string"}},
      {"  \n\t ", {}},
      {"-- only a comment", {}},
      {"/* only a comment", {}},
      {";;;", {}},
      {"", {}},
      // Blanks that are not line breaks or spaces are still no statement.
      {"\f", {}},
      {"SELECT 1;\f", {"SELECT 1"}},
      {"\f;\v; SELECT 1", {"SELECT 1"}},
      {"SELECT 1;\n\f\n", {"SELECT 1"}},
      {"SELECT 1\u00a0;\u3000SELECT 2", {"SELECT 1", "SELECT 2"}},
      {"SELECT 'é€😀;'; SELECT 2", {"SELECT 'é€😀;'", "SELECT 2"}},
  };
  for (DriverKind kind : kKinds) {
    for (const Case& c : cases) {
      EXPECT_EQ(Split(c.script, kind), c.want) << Name(kind) << ": " << c.script;
    }
  }
}

// Covers backslash escapes, executable comments, DELIMITER and routine bodies. "SELECT 'C:\';
// SELECT 2" is one statement here because the backslash escapes the closing quote and the string
// never ends; the PostgreSQL and SQLite tables expect two from the same script.
TEST(SplitStatements, Mysql) {
  struct Case {
    std::string script;
    // In the long function case only the END that matches the outer BEGIN finishes the statement.
    // END IF, END WHILE, END LOOP and END REPEAT leave the body open, and each CASE, whether
    // statement or expression, pairs with its own END. Ending too early would show up as extra
    // entries in this list.
    Statements want;
  } cases[] = {
      // '#' comments and backslash escapes in every quote.
      {"SELECT 1 # x; y\n; SELECT 2", {"SELECT 1 # x; y", "SELECT 2"}},
      {"SELECT 'It\\'s'; SELECT 2", {"SELECT 'It\\'s'", "SELECT 2"}},
      {"SELECT `a\\`;b`; SELECT \"\\\";\"", {"SELECT `a\\`;b`", "SELECT \"\\\";\""}},
      {"SELECT 'C:\\'; SELECT 2", {"SELECT 'C:\\'; SELECT 2"}},
      {"SELECT 'trailing backslash\\", {"SELECT 'trailing backslash\\"}},
      // No dollar quotes here.
      {"SELECT $$a;b$$", {"SELECT $$a", "b$$"}},
      // Executable comments are statement text: the ';' after one ends it.
      {"/*!40101 SET @a=1 */;\n/*!40101 SET @b=2 */;",
       {"/*!40101 SET @a=1 */", "/*!40101 SET @b=2 */"}},
      {"/*M!100100 SET @a=1 */;SELECT 1", {"/*M!100100 SET @a=1 */", "SELECT 1"}},
      {"/*!50610 SET @@default_storage_engine = 'InnoDB'*/;\nCREATE TABLE t (a INT);",
       {"/*!50610 SET @@default_storage_engine = 'InnoDB'*/", "CREATE TABLE t (a INT)"}},
      {"INSERT INTO a VALUES (1,/*!50705 0x01,*/ 2);", {"INSERT INTO a VALUES (1,/*!50705 0x01,*/ 2)"}},
      // DELIMITER lines change the terminator and are not sent.
      {"DELIMITER ;;\nSELECT 1; SELECT 2;;\nDELIMITER ;\nSELECT 3;",
       {"SELECT 1; SELECT 2", "SELECT 3"}},
      {"delimiter //\nCREATE PROCEDURE p() BEGIN SELECT 1; END//\ndelimiter ;\nSELECT 2",
       {"CREATE PROCEDURE p() BEGIN SELECT 1; END", "SELECT 2"}},
      {"DELIMITER $$\nSELECT '$$'$$ SELECT 2 $$", {"SELECT '$$'", "SELECT 2"}},
      {"-- dump\nDELIMITER ;;\n/*!50003 CREATE*/ /*!50003 TRIGGER t BEFORE INSERT ON a FOR EACH "
       "ROW BEGIN SET NEW.x = 1; END */;;\nDELIMITER ;",
       {"/*!50003 CREATE*/ /*!50003 TRIGGER t BEFORE INSERT ON a FOR EACH ROW BEGIN SET NEW.x = "
        "1; END */"}},
      // DELIMITER only as a line of its own between statements.
      {"SELECT 1\nDELIMITER ;;\n;", {"SELECT 1\nDELIMITER"}},
      {"DELETE FROM t; DELIMITERS;", {"DELETE FROM t", "DELIMITERS"}},
      // Routines with a BEGIN ... END body, without DELIMITER.
      {"CREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END; SELECT 3",
       {"CREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END", "SELECT 3"}},
      {"CREATE DEFINER=`root`@`localhost` FUNCTION f(x INT) RETURNS INT BEGIN\n"
       "  IF x > 0 THEN RETURN 1; END IF;\n"
       "  CASE x WHEN 0 THEN RETURN 0; ELSE BEGIN END; END CASE;\n"
       "  WHILE x < 5 DO SET x = x + 1; END WHILE;\n"
       "  lbl: LOOP LEAVE lbl; END LOOP lbl;\n"
       "  REPEAT SET x = x - 1; UNTIL x < 0 END REPEAT;\n"
       "  RETURN CASE WHEN x THEN 1 ELSE 2 END;\n"
       "END;\nSELECT f(1);",
       {"CREATE DEFINER=`root`@`localhost` FUNCTION f(x INT) RETURNS INT BEGIN\n"
        "  IF x > 0 THEN RETURN 1; END IF;\n"
        "  CASE x WHEN 0 THEN RETURN 0; ELSE BEGIN END; END CASE;\n"
        "  WHILE x < 5 DO SET x = x + 1; END WHILE;\n"
        "  lbl: LOOP LEAVE lbl; END LOOP lbl;\n"
        "  REPEAT SET x = x - 1; UNTIL x < 0 END REPEAT;\n"
        "  RETURN CASE WHEN x THEN 1 ELSE 2 END;\n"
        "END",
        "SELECT f(1)"}},
      {"CREATE DEFINER = root@localhost TRIGGER t AFTER INSERT ON a FOR EACH ROW BEGIN "
       "INSERT INTO b VALUES (1); END; SELECT 1",
       {"CREATE DEFINER = root@localhost TRIGGER t AFTER INSERT ON a FOR EACH ROW BEGIN INSERT "
        "INTO b VALUES (1); END",
        "SELECT 1"}},
      {"CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO BEGIN DELETE FROM a; DELETE FROM b; END;",
       {"CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO BEGIN DELETE FROM a; DELETE FROM b; END"}},
      // A one-statement body ends at its ';'.
      {"CREATE TRIGGER t BEFORE INSERT ON a FOR EACH ROW SET NEW.d = NOW(); SELECT 1",
       {"CREATE TRIGGER t BEFORE INSERT ON a FOR EACH ROW SET NEW.d = NOW()", "SELECT 1"}},
      // Other CREATE statements and BEGIN elsewhere are plain.
      {"CREATE TABLE t (a INT); BEGIN; SELECT 1; COMMIT;",
       {"CREATE TABLE t (a INT)", "BEGIN", "SELECT 1", "COMMIT"}},
      // An unterminated body: the rest is one statement.
      {"CREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2;", {"CREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2;"}},
  };
  // Each case gets a fresh splitter, so a DELIMITER left changed by one script cannot leak into
  // the next.
  for (const Case& c : cases) {
    EXPECT_EQ(Split(c.script, DriverKind::kMysql), c.want) << c.script;
  }
}

TEST(SplitStatements, Postgres) {
  struct Case {
    std::string script;
    // The standard_conforming_strings case depends on statement order within one script. After
    // "off", 'a\';' is one string holding a ';'; after "on", 'C:\' closes at its second quote
    // again.
    Statements want;
  } cases[] = {
      // '#' is an operator here, not a comment.
      {"SELECT 5 # 3; SELECT 2", {"SELECT 5 # 3", "SELECT 2"}},
      // Backslashes escape only in E'...' strings.
      {"SELECT 'C:\\'; SELECT 2", {"SELECT 'C:\\'", "SELECT 2"}},
      {"SELECT E'it\\'s;'; SELECT 2", {"SELECT E'it\\'s;'", "SELECT 2"}},
      {"SELECT e'\\''; SELECT 2", {"SELECT e'\\''", "SELECT 2"}},
      {"SELECT CASE WHEN x THEN 'a\\' ELSE'b\\' END; SELECT 2",
       {"SELECT CASE WHEN x THEN 'a\\' ELSE'b\\' END", "SELECT 2"}},
      {"SELECT \"a\\\"; SELECT 2", {"SELECT \"a\\\"", "SELECT 2"}},
      // ... and in every '...' after standard_conforming_strings is off.
      {"SET standard_conforming_strings = off; SELECT 'a\\';'; SET standard_conforming_strings TO "
       "on; SELECT 'C:\\'; SELECT 2",
       {"SET standard_conforming_strings = off", "SELECT 'a\\';'",
        "SET standard_conforming_strings TO on", "SELECT 'C:\\'", "SELECT 2"}},
      // Dollar quotes.
      {"SELECT $$a;b$$; SELECT 2", {"SELECT $$a;b$$", "SELECT 2"}},
      {"CREATE FUNCTION f() RETURNS int AS $_$ BEGIN RETURN 1; END; $_$ LANGUAGE plpgsql; SELECT 2",
       {"CREATE FUNCTION f() RETURNS int AS $_$ BEGIN RETURN 1; END; $_$ LANGUAGE plpgsql",
        "SELECT 2"}},
      {"SELECT $a$ $$; $b$ ' $a$; SELECT 2", {"SELECT $a$ $$; $b$ ' $a$", "SELECT 2"}},
      {"SELECT $1; SELECT a$b$c; SELECT 2", {"SELECT $1", "SELECT a$b$c", "SELECT 2"}},
      {"SELECT $$unterminated; SELECT 2", {"SELECT $$unterminated; SELECT 2"}},
      // Block comments nest.
      {"/* a /* b; */ c; */ SELECT 1; SELECT 2", {"/* a /* b; */ c; */ SELECT 1", "SELECT 2"}},
      {"SELECT 1 /* a /* b */; c", {"SELECT 1 /* a /* b */; c"}},
      // ';' inside parentheses does not end the statement.
      {"CREATE RULE r AS ON INSERT TO t DO INSTEAD (INSERT INTO a VALUES (1); INSERT INTO b "
       "VALUES (2)); SELECT 1",
       {"CREATE RULE r AS ON INSERT TO t DO INSTEAD (INSERT INTO a VALUES (1); INSERT INTO b "
        "VALUES (2))",
        "SELECT 1"}},
      // SQL-standard function bodies.
      {"CREATE OR REPLACE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT "
       "CASE WHEN true THEN 2 END; END; SELECT 3",
       {"CREATE OR REPLACE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT "
        "CASE WHEN true THEN 2 END; END",
        "SELECT 3"}},
      {"BEGIN; SELECT 1; END;", {"BEGIN", "SELECT 1", "END"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Split(c.script, DriverKind::kPostgres), c.want) << c.script;
  }
}

// The trigger cases turn on which END closes the body. In "select case when 1 then 2 end;\nend\n;"
// the first end follows a value and belongs to the CASE; the second follows a ';' and is itself
// followed by one, so it closes the trigger.
TEST(SplitStatements, Sqlite) {
  struct Case {
    std::string script;
    Statements want;
  } cases[] = {
      {"SELECT 'C:\\'; SELECT 2", {"SELECT 'C:\\'", "SELECT 2"}},
      {"SELECT [a;b] FROM t; SELECT 2", {"SELECT [a;b] FROM t", "SELECT 2"}},
      {"SELECT 5 # 3; SELECT 2", {"SELECT 5 # 3", "SELECT 2"}},
      {"CREATE TRIGGER t AFTER INSERT ON a BEGIN UPDATE a SET x = 1; DELETE FROM b; END; SELECT 1",
       {"CREATE TRIGGER t AFTER INSERT ON a BEGIN UPDATE a SET x = 1; DELETE FROM b; END",
        "SELECT 1"}},
      {"create temp trigger t after insert on a begin\n  select case when 1 then 2 end;\nend\n;"
       "select 1",
       {"create temp trigger t after insert on a begin\n  select case when 1 then 2 end;\nend",
        "select 1"}},
      {"CREATE TRIGGER IF NOT EXISTS t BEFORE DELETE ON a BEGIN SELECT RAISE(ABORT, 'no;'); END;",
       {"CREATE TRIGGER IF NOT EXISTS t BEFORE DELETE ON a BEGIN SELECT RAISE(ABORT, 'no;'); END"}},
      {"CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT 1; SELECT 2;",
       {"CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT 1; SELECT 2;"}},
      {"CREATE TABLE t (a); BEGIN; END;", {"CREATE TABLE t (a)", "BEGIN", "END"}},
  };
  for (const Case& c : cases) {
    // "BEGIN; END;" outside a trigger must stay two statements, so body tracking may start only
    // after CREATE TRIGGER.
    EXPECT_EQ(Split(c.script, DriverKind::kSqlite), c.want) << c.script;
  }
}

// Pieces that are not plain statements: client commands and COPY data, with
// the line each statement's content starts on.
TEST(StatementSplitter, PiecesAndLines) {
  struct Case {
    DriverKind kind;
    std::string script;
    std::vector<std::string> want;
  } cases[] = {
      {DriverKind::kPostgres,
       "\\restrict abc\nCREATE DATABASE x;\n  \\c x\nSELECT 1;\n",
       {"client|1|\\restrict abc|\\restrict is a psql command, which this program does not run",
        "sql|2|CREATE DATABASE x",
        "client|3|\\c x|\\c is a psql command, which this program does not run", "sql|4|SELECT 1"}},
      // A backslash inside a statement is the statement's.
      {DriverKind::kPostgres, "SELECT 1\n\\gset\n;", {"sql|1|SELECT 1\n\\gset"}},
      {DriverKind::kPostgres,
       "-- data\nCOPY public.t (a, b) FROM stdin;\n1\tx\n2\t\\N\n\\.\nSELECT 1;",
       {"copy|2|-- data\nCOPY public.t (a, b) FROM stdin", "data|1\tx\n2\t\\N\n", "sql|6|SELECT 1"}},
      {DriverKind::kPostgres, "COPY t FROM STDIN WITH (FORMAT csv);\r\na,b\r\n\\.\r\n",
       {"copy|1|COPY t FROM STDIN WITH (FORMAT csv)", "data|a,b\r\n"}},
      {DriverKind::kPostgres, "COPY t FROM stdin;\n\\.", {"copy|1|COPY t FROM stdin", "data|"}},
      // Data that never ends.
      {DriverKind::kPostgres, "COPY t FROM stdin;\n1\n2", {"copy|1|COPY t FROM stdin", "unended|1\n2"}},
      {DriverKind::kPostgres, "COPY t FROM stdin", {"copy|1|COPY t FROM stdin", "unended|"}},
      // Not COPY FROM STDIN.
      {DriverKind::kPostgres, "COPY (SELECT * FROM stdin) TO STDOUT;\nSELECT 1;",
       {"sql|1|COPY (SELECT * FROM stdin) TO STDOUT", "sql|2|SELECT 1"}},
      {DriverKind::kMysql, "COPY t FROM stdin;\n1\n", {"sql|1|COPY t FROM stdin", "sql|2|1"}},
      {DriverKind::kMysql, "SELECT 1;\nDELIMITER\nSELECT 2;\nDELIMITER \\\\\nSELECT 3;",
       {"sql|1|SELECT 1",
        "client|2|DELIMITER|DELIMITER must be followed by a delimiter character or string",
        "sql|3|SELECT 2",
        "client|4|DELIMITER \\\\|DELIMITER cannot contain a backslash character",
        "sql|5|SELECT 3"}},
      {DriverKind::kMysql, "\n\n/* c\n */ SELECT\n1;", {"sql|4|/* c\n */ SELECT\n1"}},
      {DriverKind::kSqlite, "SELECT 1;\n\\c x\n;", {"sql|1|SELECT 1", "sql|2|\\c x"}},
  };
  for (const Case& c : cases) {
    // Pieces is used instead of Split because SplitStatements leaves out the client commands and
    // COPY data checked here.
    EXPECT_EQ(Pieces(c.script, c.kind), c.want) << c.script;
    // Small chunks separate the backslash from the dot in "\." and the carriage return from its
    // line feed, so the end of the data has to be recognised across feeds.
    for (size_t chunk : {1, 2, 3, 7}) {
      EXPECT_EQ(Pieces(c.script, c.kind, chunk), c.want) << "chunks of " << chunk << ": " << c.script;
    }
  }
}

// A COPY that did not run steps over its data block, the lines up to "\.",
// and only over that: without one (the script ends, or another COPY starts
// first) the statements after it are statements. Calls after other pieces
// change nothing.
TEST(StatementSplitter, RefusedCopy) {
  struct Case {
    DriverKind kind;
    std::string script;
    std::vector<std::string> want;
  } cases[] = {
      {DriverKind::kPostgres, "COPY t FROM stdin WITH (FORMAT bogus);\n1\ta\nSELECT 2;\n\\.\nSELECT 1;",
       {"copy|1|COPY t FROM stdin WITH (FORMAT bogus)", "data|1\ta\nSELECT 2;\n", "sql|5|SELECT 1"}},
      {DriverKind::kPostgres, "COPY missing FROM stdin;\nSELECT 1;\r\nSELECT 2;",
       {"copy|1|COPY missing FROM stdin", "unended|", "sql|2|SELECT 1", "sql|3|SELECT 2"}},
      {DriverKind::kPostgres,
       "COPY missing FROM stdin; SELECT 1;\nSELECT 2;\n  copy t FROM stdin;\n1\n\\.\nSELECT 3;",
       {"copy|1|COPY missing FROM stdin", "unended|", "sql|1|SELECT 1", "sql|2|SELECT 2",
        "copy|3|copy t FROM stdin", "data|1\n", "sql|6|SELECT 3"}},
      // Other forms of COPY that the server refused.
      {DriverKind::kPostgres, "COPY t FROM STDOUT;\nINSERT INTO t VALUES (1);\n\\.\nSELECT 1;",
       {"sql|1|COPY t FROM STDOUT", "data|INSERT INTO t VALUES (1);\n", "sql|4|SELECT 1"}},
      {DriverKind::kPostgres, "COPY t TO '/nowhere';\nSELECT 1;\n",
       {"sql|1|COPY t TO '/nowhere'", "unended|", "sql|2|SELECT 1"}},
      {DriverKind::kPostgres, "COPY t FROM stdin", {"copy|1|COPY t FROM stdin", "unended|"}},
      {DriverKind::kPostgres, "SELECT 1;\n1\n\\.\n", {"sql|1|SELECT 1", "sql|2|1\n\\."}},
      {DriverKind::kMysql, "COPY t FROM stdin;\n1\n", {"sql|1|COPY t FROM stdin", "sql|2|1"}},
  };
  for (const Case& c : cases) {
    // Zero feeds the whole script at once. With the other sizes the splitter must decide between
    // data and statements before it has seen the rest of the script.
    for (size_t chunk : {0, 1, 2, 5}) {
      // The last argument refuses each piece, including the SELECT and MySQL ones, whose expected
      // lists match those of a normal run.
      EXPECT_EQ(Pieces(c.script, c.kind, chunk, true), c.want) << "chunks of " << chunk << ": " << c.script;
    }
  }
}

// Looking for the end of a refused COPY's data holds a bounded window: a
// longer block is data.
TEST(StatementSplitter, RefusedCopyHoldsABoundedWindow) {
  StatementSplitter splitter(DriverKind::kPostgres);
  // Each fed line is 1000 bytes plus a line feed. It neither ends the data nor starts another
  // COPY, so nothing in the content settles what the block is.
  const std::string line(1000, 'x');
  ScriptPiece piece;
  splitter.Feed("COPY t FROM stdin;\n");
  ASSERT_TRUE(splitter.Next(piece));
  // The COPY is refused before any line after it has been fed, so the search for the end of its
  // data starts with an empty remainder.
  splitter.CopyRefused();
  size_t data = 0, most = 0;
  bool ended = false;
  // Up to 20,020,000 bytes go in without a terminator. The loop stops early if a kCopyEnd appears,
  // which would mean the splitter had given up on the block being data.
  for (int i = 0; i < 20000 && !ended; ++i) {
    splitter.Feed(line + "\n");
    while (splitter.Next(piece)) {
      if (piece.kind == ScriptPiece::Kind::kCopyData) data += piece.text.size();
      if (piece.kind == ScriptPiece::Kind::kCopyEnd) ended = true;
    }
    // Measured after the inner loop, so it shows what is held back while undecided and not what
    // was merely waiting to be taken.
    most = std::max(most, splitter.buffered());
  }
  // The terminator arrives only now, long after the window has filled, with a statement behind it
  // to show that normal scanning resumes.
  splitter.Feed("\\.\nSELECT 1;");
  splitter.Finish();
  std::vector<std::string> after;
  while (splitter.Next(piece)) {
    // Lines still held when the loop ended come out here and must be added, or the byte total
    // below would fall short.
    if (piece.kind == ScriptPiece::Kind::kCopyData) data += piece.text.size();
    if (piece.kind == ScriptPiece::Kind::kStatement) after.emplace_back(piece.text);
  }
  EXPECT_FALSE(ended);
  // 20000 lines of 1001 bytes each: the total matches only if no line is lost or delivered twice
  // when the held window is released.
  EXPECT_EQ(data, 20000u * 1001);
  // The limit is 17,825,792 bytes, less than the 20,020,000 fed, so holding the block until its
  // terminator would fail.
  EXPECT_LT(most, 17u << 20);
  EXPECT_EQ(after, std::vector<std::string>{"SELECT 1"});
}

// Each statement's place in the script, [start, stop): its content past
// leading comments and blanks, without its terminator, whatever the chunks.
TEST(StatementSplitter, PlacesInTheScript) {
  struct Case {
    DriverKind kind;
    std::string script;
    // Offsets count bytes of the script. In the first case SELECT 1 is [0, 8) and SELECT 2 is [30,
    // 38), past the first ';', the note and the leading comment. In the second, SELECT 'ü' is [10,
    // 21), because ü takes two bytes.
    std::vector<std::string> want;
  } cases[] = {
      {DriverKind::kSqlite, "SELECT 1;  -- note\n/* lead */ SELECT 2 ;\n", {"SELECT 1", "SELECT 2"}},
      // Terminators of comment-only pieces are dropped from the text, not
      // from the script.
      {DriverKind::kSqlite, ";; -- c\n;\tSELECT 'ü';SELECT 3", {"SELECT 'ü'", "SELECT 3"}},
      {DriverKind::kMysql, "DELIMITER //\nCREATE PROCEDURE p() BEGIN SELECT 1; END//\nDELIMITER ;\n# c\nSELECT 2",
       {"CREATE PROCEDURE p() BEGIN SELECT 1; END", "SELECT 2"}},
      {DriverKind::kPostgres, "  \\c x\nSELECT $$a;b$$;\n\n  VALUES (1)\n", {"\\c x", "SELECT $$a;b$$", "VALUES (1)"}},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {0, 1, 2, 5}) {
      StatementSplitter splitter(c.kind);
      std::vector<std::string> got;
      ScriptPiece piece;
      auto drain = [&] {
        while (splitter.Next(piece)) {
          // These checks guard the substr below: a reversed range would wrap around in the
          // unsigned subtraction, and a start past the end would throw. A failed ASSERT leaves
          // only the lambda, so the loop around it goes on.
          ASSERT_LE(piece.from, piece.to);
          ASSERT_LE(piece.to, c.script.size());
          // The text is cut from the original script and not taken from the piece, so a wrong
          // offset shows even when the piece's own text is right.
          got.push_back(c.script.substr(piece.from, piece.to - piece.from));
        }
      };
      const size_t step = chunk == 0 ? c.script.size() : chunk;
      for (size_t at = 0; at < c.script.size(); at += step) {
        splitter.Feed(std::string_view(c.script).substr(at, step));
        drain();
      }
      splitter.Finish();
      drain();
      EXPECT_EQ(got, c.want) << "chunks of " << chunk << ": " << c.script;
    }
  }
}

// A piece whose only content is a blank that trimming removes (a form feed
// after a comment) keeps its content offset inside its text (found by
// fuzzing: the UTF-8 check counted lines past the text's end).
TEST(StatementSplitter, ContentOffsetStaysInsideTheText) {
  for (DriverKind kind : {DriverKind::kMysql, DriverKind::kPostgres, DriverKind::kSqlite}) {
    for (std::string script : {"-- c\xff\n\f;SELECT 1;", "# b'\xff\xe7;;\n\f;'", "/* c */\v;"}) {
      StatementSplitter splitter(kind);
      splitter.Feed(script);
      // The script goes in whole with no Next before Finish, so the end of input is already known
      // when the first piece is scanned.
      splitter.Finish();
      ScriptPiece piece;
      while (splitter.Next(piece)) {
        EXPECT_LE(piece.content, piece.text.size()) << piece.text;
      }
    }
  }
}

TEST(SplitStatements, InvalidUtf8ReadsAsReplacementCharacter) {
  // 0xC3 opens a two-byte sequence, but the quote after it is no continuation byte. The quote must
  // survive and close the string; if it were swallowed, SELECT 2 would end up inside the literal.
  EXPECT_EQ(SplitStatements("SELECT '\xff\xc3'; SELECT 2"),
            (Statements{"SELECT '\xEF\xBF\xBD\xEF\xBF\xBD'", "SELECT 2"}));
  // Overlong and surrogate encodings are invalid too.
  EXPECT_EQ(SplitStatements("\xc0\xaf"), (Statements{"\xEF\xBF\xBD\xEF\xBF\xBD"}));
  // A surrogate encoded in three bytes gives three replacement characters, one per byte, not one
  // for the whole sequence.
  EXPECT_EQ(SplitStatements("\xed\xa0\x80"),
            (Statements{"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}));
}

TEST(FindInvalidUtf8, NamesTheFirstBadBytes) {
  struct Case {
    std::string text;
    size_t offset;
    // Expected are the consecutive bad bytes from the first one on: "\xff\xfe!" yields both bytes
    // and stops at the '!'. Valid text yields an empty string.
    std::string bytes;
  } cases[] = {
      {"plain ASCII text, long enough for the fast path", 0, ""},
      {"é€😀", 0, ""},
      {"caf\xe9 au lait", 3, "\xe9"},
      {"0123456789abcdef\xff\xfe!", 16, "\xff\xfe"},
      {"x\xc3", 1, "\xc3"},
      {"\xed\xa0\x80", 0, "\xed\xa0\x80"},
  };
  for (const Case& c : cases) {
    InvalidUtf8 bad = FindInvalidUtf8(c.text);
    EXPECT_EQ(bad.bytes, c.bytes) << c.text;
    // The offset says something only when bytes were found, so the zeros in the valid rows are not
    // compared.
    if (!c.bytes.empty()) {
      EXPECT_EQ(bad.offset, c.offset) << c.text;
    }
  }
}

// Each line is 33 bytes, so the script has 6,600,000 bytes against a floor of 6,291,456. Each line
// also holds two semicolons, one of them quoted, so a splitter that ignored quotes would return
// far more than 200000 statements.
TEST(SplitStatements, LargeScript) {
  std::string script;
  for (int i = 0; i < 200000; ++i) script += "INSERT INTO t VALUES (1, 'a;b');\n";
  EXPECT_GT(script.size(), 6u << 20);
  auto statements = SplitStatements(script);
  // The count is asserted, not just expected, because back() on an empty vector is undefined.
  ASSERT_EQ(statements.size(), 200000u);
  EXPECT_EQ(statements.back(), "INSERT INTO t VALUES (1, 'a;b')");
}

// Fed in chunks, the splitter holds only what the current statement needs.
TEST(StatementSplitter, MemoryStaysWithTheLongestStatement) {
  StatementSplitter splitter(DriverKind::kPostgres);
  std::string chunk;
  // One round is 1000 pairs of 41 bytes, 41,000 bytes in all. Its final "-- note" line has no
  // statement after it yet, so it has to wait for the next chunk.
  for (int i = 0; i < 1000; ++i) chunk += "INSERT INTO t VALUES (1, 'a;b');\n-- note\n";
  size_t statements = 0;
  ScriptPiece piece;
  splitter.Feed("COPY t FROM stdin;\n");
  for (int i = 0; i < 200; ++i) splitter.Feed("1\tdata line\n");
  splitter.Feed("\\.\n");
  // The COPY pieces are thrown away, which empties the buffer before the first size check and
  // leaves the statement count at zero.
  while (splitter.Next(piece)) {
  }
  for (int round = 0; round < 200; ++round) {
    splitter.Feed(chunk);
    while (splitter.Next(piece)) statements += piece.kind == ScriptPiece::Kind::kStatement;
    // After draining, at most one chunk and 100 bytes may remain. Text kept from finished
    // statements would add up over the rounds and break this limit.
    ASSERT_LT(splitter.buffered(), chunk.size() + 100);
  }
  splitter.Finish();
  while (splitter.Next(piece)) statements += piece.kind == ScriptPiece::Kind::kStatement;
  EXPECT_EQ(statements, 200000u);
  EXPECT_EQ(piece.line, 400201u);
}

// A word runs to the next blank, so "(SELECT" and "SELECT(1)" come back with their parentheses,
// and letter case is kept. Callers that compare with a keyword have to allow for both. The
// function takes no kind, so '#' starts a comment whatever the dialect.
TEST(FirstExecutableWord, Cases) {
  struct Case {
    std::string statement;
    std::string word;
  } cases[] = {
      {"SELECT 1", "SELECT"},
      {"/* header */ select 1", "select"},
      {"-- c\n  show tables", "show"},
      {"# c\nWITH x AS (SELECT 1) SELECT * FROM x", "WITH"},
      {"SEL/*x*/ECT 1", "SELECT"},
      {"SEL--x\nECT 1", "SELECT"},
      {"pragma table_info(t)", "pragma"},
      {"Explain SELECT 1", "Explain"},
      {"DESCRIBE t", "DESCRIBE"},
      {"DESC t", "DESC"},
      {"(SELECT 1)", "(SELECT"},
      {"SELECT(1)", "SELECT(1)"},
      {"VALUES (1)", "VALUES"},
      {"TABLE t", "TABLE"},
      {"INSERT INTO t VALUES (1)", "INSERT"},
      {"\tupdate t set a=1", "update"},
      {"-- only a comment", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    // A statement holding only a comment has no word and answers an empty string, the same as
    // empty input.
    EXPECT_EQ(FirstExecutableWord(c.statement), c.word) << c.statement;
  }
}

TEST(TrimSpace, UnicodeBlanks) {
  // The blanks at the ends take one to three bytes each, so trimming has to go by whole
  // characters. The space between x and y stays.
  EXPECT_EQ(TrimSpace("\u00a0 x y \u2003\n"), "x y");
  // A byte that is not valid UTF-8 is not a blank, so trimming stops at it and leaves it for the
  // UTF-8 functions to deal with.
  EXPECT_EQ(TrimSpace("\xff "), "\xff");
  EXPECT_EQ(TrimSpace(""), "");
}

}  // namespace
}  // namespace morvane
