// The configuration files connections are imported from, as case tables:
// what each file's lines become, and what is skipped with which warning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/import/connection_file.hpp"
#include "services/import/my_cnf.hpp"
#include "services/import/pg_service_file.hpp"
#include "services/import/pgpass.hpp"

namespace morvane::import {
namespace {

// One connection as a line: "name|line|driver|user:pass@host:port/db|tls mode ca cert key".
std::string Describe(const FoundConnection& f) {
  // The line shows every value the cases compare, so a field missing here, such as read_only, can
  // change without a case failing.
  const DBConfig& c = f.config;
  // An empty ssl_mode with ssl on is how SetTlsMode stores "require", so it is spelled out here.
  // With ssl off the text is "off", whatever ssl_mode holds.
  std::string tls = c.ssl ? (c.ssl_mode.empty() ? "require" : c.ssl_mode) : "off";
  for (const std::string* file : {&c.ssl_ca, &c.ssl_cert, &c.ssl_key}) {
    // Paths are added whatever the mode, so a CA kept beside disabled TLS shows as "off /ca.pem".
    // Empty ones leave no gap: a lone key path would look the same as a lone CA path.
    if (!file->empty()) tls += " " + *file;
  }
  // Separators stay when their fields are empty: no user and no password gives
  // ":@localhost:5432/postgres".
  return f.name + "|" + std::to_string(f.line) + "|" + c.driver.name() + "|" + c.user + ":" + c.pass +
         "@" + c.host + ":" + std::to_string(c.port) + "/" + c.db + "|" + tls;
}

// One row of a table: the file's text and the full outcome expected from it. Connections are
// written as Describe prints them, and both lists are compared in order.
struct Case {
  const char* what;
  const char* text;
  std::vector<std::string> connections;
  std::vector<std::string> warnings;
};

// Runs one reader over a table. The pointer's type fits readers that return FoundConnections
// directly; ReadConnectionFile returns a Result, which can fail as a whole, and so has tests of
// its own.
void Check(FoundConnections (*read)(std::string_view), const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Adds the row's description to any failure below, since all rows share the same two
    // expectations.
    SCOPED_TRACE(c.what);
    FoundConnections found = read(c.text);
    std::vector<std::string> got;
    for (const auto& f : found.connections) got.push_back(Describe(f));
    // Whole lists are compared, so an extra connection fails the row just as a missing or
    // reordered one does.
    EXPECT_EQ(got, c.connections);
    EXPECT_EQ(found.warnings, c.warnings);
  }
}

TEST(ConfigFiles, Pgpass) {
  Check(ReadPgpass, {
      {"a line per account", "db.example.com:5433:shop:app:s3cret\n127.0.0.1:5432:postgres:admin:pw\n",
       {"app@db.example.com:5433/shop|1|postgres|app:s3cret@db.example.com:5433/shop|off",
        "admin@127.0.0.1:5432/postgres|2|postgres|admin:pw@127.0.0.1:5432/postgres|off"},
       {}},
      {"wildcards: localhost, 5432, postgres", "*:*:*:me:pw",
       {"me@localhost:5432/postgres|1|postgres|me:pw@localhost:5432/postgres|off"}, {}},
      {"escaped colons and backslashes", "h:5432:d:u:p\\:a\\\\ss\\:",
       {"u@h:5432/d|1|postgres|u:p:a\\ss:@h:5432/d|off"}, {}},
      {"comments, blank lines and CRLF", "# mine\n\n  \nh:1:d:u:p\r\n",
       {"u@h:1/d|4|postgres|u:p@h:1/d|off"}, {}},
      {"a socket folder as the host", "/var/run/postgresql:5432:d:u:p",
       {"u@/var/run/postgresql:5432/d|1|postgres|u:p@/var/run/postgresql:5432/d|off"}, {}},
      {"too few fields, a bad port, any user", "h:5432:d\nh:x:d:u:p\nh:99999:d:u:p\n*:*:*:*:pw\nok:1:d:u:p",
       {"u@ok:1/d|5|postgres|u:p@ok:1/d|off"},
       {"line 1: expected host:port:database:user:password",
        "line 2: the port \"x\" is not a number from 1 to 65535",
        "line 3: the port \"99999\" is not a number from 1 to 65535",
        "line 4: a password for any user names no account: skipped"}},
      {"an empty file", "", {}, {}},
  });
}

// A service's line is that of its [name] header, which is why "local" is on 8. Without dbname the
// database takes the user's name ("me"), and without a user as well it is "postgres". An sslmode
// given in the file decides even when a CA is present: disable with sslrootcert stays off but
// keeps the path, while the CA alone gives verify-ca. A bad port or sslmode costs the whole
// service, whereas a malformed line costs only itself, so [d] is still read after "[c" and
// "nonsense".
TEST(ConfigFiles, PgServiceFile) {
  Check(ReadPgServiceFile, {
      {"services with libpq's defaults",
       "# services\n[shop]\nhost=db.example.com\nport=6432\ndbname=shop\nuser=app\n\n[local]\nuser=me\n",
       {"shop|2|postgres|app:@db.example.com:6432/shop|off", "local|8|postgres|me:@localhost:5432/me|off"},
       {}},
      {"TLS settings and a password", "[secure]\nhost = h\nsslmode=verify-full\nsslrootcert=/ca.pem\nsslcert=/c.pem\nsslkey=/k.pem\npassword=pw\n",
       {"secure|1|postgres|:pw@h:5432/postgres|verify-full /ca.pem /c.pem /k.pem"}, {}},
      {"prefer asks for TLS, disable does not", "[a]\nsslmode=prefer\n[b]\nsslmode=disable\nsslrootcert=/ca.pem\n",
       {"a|1|postgres|:@localhost:5432/postgres|require", "b|3|postgres|:@localhost:5432/postgres|off /ca.pem"}, {}},
      {"a CA without sslmode checks the server", "[c]\nsslrootcert=/ca.pem\n",
       {"c|1|postgres|:@localhost:5432/postgres|verify-ca /ca.pem"}, {}},
      {"keywords without a field are named", "[x]\nhost=h\napplication_name=a\nconnect_timeout=5\n",
       {"x|1|postgres|:@h:5432/postgres|off"}, {"line 1: service \"x\": not used: application_name, connect_timeout"}},
      {"bad lines name themselves; a service with a bad value is skipped",
       "host=early\n[a]\nport=abc\n[b]\nsslmode=strict\n[c\nnonsense\n[d]\nuser=u\n",
       {"d|8|postgres|u:@localhost:5432/u|off"},
       {"line 1: a setting before the first [service]",
        "line 3: the port \"abc\" is not a number from 1 to 65535; service \"a\" skipped",
        "line 5: sslmode \"strict\" is not one of disable, allow, prefer, require, verify-ca, verify-full; service \"b\" skipped",
        "line 6: a section must read [name]", "line 7: expected [service] or keyword=value"}},
  });
}

TEST(ConfigFiles, MyCnf) {
  Check(ReadMyCnf, {
      {"the [client] group", "[client]\nuser=root\npassword=\"s3 cr#et\"\nhost=db.example.com\nport=3307\n",
       {"root@db.example.com|1|mysql|root:s3 cr#et@db.example.com:3307/|off"}, {}},
      {"[client-server] and [client-mariadb] merge into it, later values winning",
       "[client]\nuser=a\nhost=h\n[mysqld]\nport=1\n[client-mariadb]\nuser=b\ndatabase=d\n",
       {"b@h|1|mysql|b:@h:3306/d|off"}, {}},
      {"suffixed groups start from [client]",
       "[client]\nuser=base\npassword=pw\n[client_prod]\nhost=prod.example.com\n[client-staging]\nhost=st\nuser=st_user\n",
       {"base@localhost|1|mysql|base:pw@localhost:3306/|off", "prod|4|mysql|base:pw@prod.example.com:3306/|off",
        "staging|6|mysql|st_user:pw@st:3306/|off"},
       {}},
      {"the socket for localhost, not for another host",
       "[client]\nsocket=/run/mysqld/mysqld.sock\n[client_tcp]\nhost=127.0.0.1\n",
       {"/run/mysqld/mysqld.sock|1|mysql|:@/run/mysqld/mysqld.sock:3306/|off", "tcp|3|mysql|:@127.0.0.1:3306/|off"}, {}},
      {"TLS by ssl-mode, by the host check, by a CA, by ssl",
       "[client_a]\nssl-mode=VERIFY_IDENTITY\nssl-ca=/ca.pem\n[client_b]\nssl_verify_server_cert\n[client_c]\nssl-ca=/ca.pem\n"
       "[client_d]\nssl\nssl-cert=/c.pem\nssl-key=/k.pem\n[client_e]\nskip-ssl\nssl-ca=/ca.pem\n[client_f]\nloose-ssl-mode=REQUIRED\n",
       {"a|1|mysql|:@localhost:3306/|verify-full /ca.pem", "b|4|mysql|:@localhost:3306/|verify-full",
        "c|6|mysql|:@localhost:3306/|verify-ca /ca.pem", "d|8|mysql|:@localhost:3306/|require /c.pem /k.pem",
        "e|12|mysql|:@localhost:3306/|off /ca.pem", "f|15|mysql|:@localhost:3306/|require"},
       {}},
      {"quotes, escapes and comments: a bad line is skipped, the rest read",
       "; a comment\n[client]\nuser = 'o''brien' # who\npassword=a\\sb\\\\c # comment\nhost=h\n",
       {"h|2|mysql|:a b\\c@h:3306/|off"}, {"line 3: text after the closing quote"}},
      {"a quoted value keeps its # and blanks", "[client]\nuser=\" a # b \" # note\n",
       {" a # b @localhost|1|mysql| a # b :@localhost:3306/|off"}, {}},
      {"a password without value asks: none kept", "[client]\nuser=u\npassword\n",
       {"u@localhost|1|mysql|u:@localhost:3306/|off"}, {}},
      {"!include is not followed, other options are named",
       "!includedir /etc/mysql/conf.d/\n[client]\nuser=u\ndefault-character-set=utf8mb4\ncompress\n",
       {"u@localhost|2|mysql|u:@localhost:3306/|off"},
       {"line 1: !includedir is not followed: import that file on its own",
        "line 2: [client]: not used: default-character-set, compress"}},
      {"bad values name their line",
       "[client]\nuser=u\n[client_x]\nport=abc\n[client_y]\nssl-mode=STRICT\n[client_z]\npassword=\"open\n",
       {"u@localhost|1|mysql|u:@localhost:3306/|off", "z|7|mysql|u:@localhost:3306/|off"},
       {"line 8: the quote is not closed", "line 4: the port \"abc\" is not a number from 1 to 65535",
        "line 6: ssl-mode \"STRICT\" is not one of DISABLED, PREFERRED, REQUIRED, VERIFY_CA, VERIFY_IDENTITY"}},
      {"no client group", "[mysqld]\nport=3306\n", {}, {"no [client] group: nothing to import"}},
  });
}

// Writes two records and reads the text back, so the writer and reader must agree on field names.
// The first record has TLS and an SSH hop with a password; the second is a database file without
// host, port or user, to show that such gaps survive the trip.
TEST(ConfigFiles, ConnectionFileRoundTripsWithoutSecrets) {
  models::Connection pg{.id = "i1", .workspace_id = "global", .name = "Shop", .driver = "postgres",
                        .host = "db", .port = 5432, .db = "shop", .user = "app", .ssl = true,
                        .ssl_mode = "verify-full", .ssl_ca = "/ca.pem", .save_password = true};
  pg.ssh.enabled = true;
  pg.ssh.hop.host = "bastion";
  pg.ssh.hop.password = "ssh-secret";  // must never be written
  models::Connection file{.id = "i2", .workspace_id = "w", .name = "File", .driver = "sqlite",
                          .db = "/data/a.db"};
  const std::string text = WriteConnectionFile({pg, file});
  // Checks the text itself, not just what is read back: the reader strips SSH secrets too, so
  // reading alone would not reveal a password that had been written.
  EXPECT_EQ(text.find("ssh-secret"), std::string::npos) << text;
  // The quotes are part of the search, so only a key or value that is exactly "id" matches, not a
  // longer name that ends in it.
  EXPECT_EQ(text.find("\"id\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"version\": 1"), std::string::npos) << text;

  auto read = ReadConnectionFile(text);
  // Stops the test on failure, because the lines below dereference the result and index its list.
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_EQ(read->connections.size(), 2u);
  // The number after the name is the entry's place in the list, not a text line, so the two
  // records show 1 and 2.
  EXPECT_EQ(Describe(read->connections[0]), "Shop|1|postgres|app:@db:5432/shop|verify-full /ca.pem");
  EXPECT_TRUE(read->connections[0].config.ssh.enabled);
  EXPECT_EQ(read->connections[0].config.ssh.hop.host, "bastion");
  EXPECT_EQ(read->connections[0].config.ssh.hop.password, "");
  // Empty user, password and host and port 0 leave ":@:0", and the double slash is Describe's
  // separator followed by the absolute path.
  EXPECT_EQ(Describe(read->connections[1]), "File|2|sqlite|:@:0//data/a.db|off");
  EXPECT_TRUE(read->warnings.empty());
}

// First the texts refused as a whole, then a file in which single entries are skipped. The rows
// follow the reader's order of checks: JSON syntax, version present, format, version type, version
// number, list type. A row must pass all earlier checks to reach its own message, so the "other"
// format row needs a version too.
TEST(ConfigFiles, ConnectionFileRefusals) {
  struct Refusal {
    const char* text;
    const char* error;
  } refusals[] = {
      {"{\n  \"version\": 1,\n  \"connections\": [\n    {\"name\": \"a\",}\n  ]\n}",
       "not valid JSON: parse error at line 4, column 18: syntax error while parsing object key - "
       "unexpected '}'; expected string literal"},
      {"{\"version\": 1, \"port\": 88e888}", "not valid JSON: number overflow parsing '88e888'"},
      {"[]", "not a Morvane connections file: it has no \"version\""},
      {"{\"connections\": []}", "not a Morvane connections file: it has no \"version\""},
      {"{\"format\": \"other\", \"version\": 1}", "not a Morvane connections file: its format is \"other\""},
      {"{\"version\": \"1\"}", "\"version\" is not a number: \"1\""},
      {"{\"version\": 2, \"connections\": []}",
       "written by a newer version of Morvane (file version 2); this one reads version 1"},
      {"{\"version\": 1, \"connections\": {}}", "\"connections\" is not a list"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.text);
    auto read = ReadConnectionFile(r.text);
    // Ends the whole test if a text is accepted, since error() is read next; the remaining rows
    // then do not run.
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, r.error);
  }

  // Entries that cannot be read are skipped, each named by its place.
  auto partly = ReadConnectionFile(
      R"({"version": 1, "connections": [{"name": "ok", "driver": "mysql", "host": "h", "port": 3306},)"
      R"( {"name": "bad", "port": "3306"}, {"name": "odd", "driver": "oracle"}]})");
  ASSERT_TRUE(partly) << partly.error().message;
  // Of the three entries only the first is kept: the second has its port as a string, the third a
  // driver that is not known.
  ASSERT_EQ(partly->connections.size(), 1u);
  EXPECT_EQ(partly->connections[0].name, "ok");
  ASSERT_EQ(partly->warnings.size(), 2u);
  // Only the start is compared, because the rest of the message comes from the record decoder.
  EXPECT_EQ(partly->warnings[0].rfind("connection 2: ", 0), 0u) << partly->warnings[0];
  // This entry decodes without error and is turned down by the reader's own driver check, so the
  // full text can be compared. It is numbered 3 although the entry before it was skipped.
  EXPECT_EQ(partly->warnings[1], "connection 3: unknown driver \"oracle\"");
}

}  // namespace
}  // namespace morvane::import
