import { describe, expect, it } from "vitest";
import { describeUrl, looksLikeUrl, parseConnectionUrl, type UrlFields } from "./connectionUrl";

const none = { host: "", user: "", pass: "", db: "", tls: "off", ssl_ca: "", ssl_cert: "", ssl_key: "" } as const;

describe("parseConnectionUrl", () => {
  it.each<[string, string, Partial<UrlFields>, string[]?]>([
    ["libpq's form", "postgresql://app:s3cret@db.example.com:6543/shop",
      { driver: "postgres", host: "db.example.com", port: "6543", user: "app", pass: "s3cret", db: "shop" }],
    ["postgres:// with the default port", "postgres://app@db/shop", { driver: "postgres", port: "5432", user: "app", db: "shop" }],
    ["escapes in user, password and database", "postgres://us%40er:p%3Aw%2F%20d@h/my%20db",
      { user: "us@er", pass: "p:w/ d", db: "my db" }],
    ["a password with unescaped @ and /", "mysql://root:p@ss/w@h:3307/d", { user: "root", pass: "p@ss/w", host: "h", port: "3307", db: "d" }],
    ["an IPv6 address", "postgres://[::1]:5433/d", { host: "::1", port: "5433" }],
    ["no database", "mysql://root@127.0.0.1", { driver: "mysql", host: "127.0.0.1", port: "3306", db: "" }],
    ["mariadb://", "mariadb://u:p@h/d", { driver: "mysql", user: "u", pass: "p", db: "d" }],
    ["a socket folder as an escaped host", "postgresql://%2Fvar%2Frun%2Fpostgresql/shop", { host: "/var/run/postgresql", db: "shop" }],
    ["a socket folder as the host option", "postgresql:///shop?host=/var/run/postgresql&port=5433",
      { host: "/var/run/postgresql", port: "5433", db: "shop" }],
    ["MariaDB's socket option", "mysql://root@localhost/d?socket=%2Frun%2Fmysqld%2Fmysqld.sock", { host: "/run/mysqld/mysqld.sock" }],
    ["libpq's TLS options", "postgres://h/d?sslmode=verify-full&sslrootcert=/ca.pem&sslcert=/c.pem&sslkey=/k.pem",
      { tls: "verify-full", ssl_ca: "/ca.pem", ssl_cert: "/c.pem", ssl_key: "/k.pem" }],
    ["sslmode=prefer asks for TLS", "postgres://h/d?sslmode=prefer", { tls: "require" }],
    ["sslmode=disable", "postgres://h/d?sslmode=disable", { tls: "off" }],
    ["MySQL's ssl-mode", "mysql://h/d?ssl-mode=VERIFY_IDENTITY&ssl-ca=/ca.pem", { tls: "verify-full", ssl_ca: "/ca.pem" }],
    ["MySQL's ssl-mode with underscores", "mysql://h/d?ssl_mode=verify_ca", { tls: "verify-ca" }],
    ["ssl=true", "mysql://h/d?ssl=true", { tls: "require" }],
    ["the Go driver's tls=true checks everything", "mysql://h/d?tls=true", { tls: "verify-full" }],
    ["tls=skip-verify only encrypts", "mysql://h/d?tls=skip-verify", { tls: "require" }],
    ["options the dialog has no field for are named", "postgres://h/d?application_name=x&connect_timeout=5",
      { host: "h" }, ["application_name", "connect_timeout"]],
    ["a fragment is left out", "postgres://h/d#part", { db: "d" }],
    ["sqlite:/// path", "sqlite:///home/me/shop.db", { driver: "sqlite", ...none, port: "", db: "/home/me/shop.db" }],
    ["sqlite: path", "sqlite:/data/a.sqlite", { db: "/data/a.sqlite" }],
    ["sqlite: relative path", "sqlite:shop.db", { db: "shop.db" }],
    ["file:// with localhost", "file://localhost/tmp/my%20file.db", { driver: "sqlite", db: "/tmp/my file.db" }],
    ["file: with an option", "file:/tmp/a.db?mode=ro", { db: "/tmp/a.db" }, ["mode"]],
    ["a drive letter", "sqlite:///C:/data/a.db", { db: "C:/data/a.db" }],
    ["the scheme in capitals", "PostgreSQL://h/d", { driver: "postgres", host: "h" }],
    ["spaces around", "  mysql://h/d \n", { host: "h", db: "d" }],
  ])("%s", (_name, url, want, ignored = []) => {
    const r = parseConnectionUrl(url);
    expect(r).toMatchObject({ ok: true, fields: want, ignored });
  });

  it.each([
    ["no scheme", "db.example.com:5432", "not a connection URL: it must start with postgres://, mysql://, sqlite: or file:"],
    ["another scheme", "http://h/d", '"http:" URLs are not supported: use postgres://, postgresql://, mysql://, mariadb://, sqlite: or file:'],
    ["no slashes", "postgres:h/d", '"postgres:" must be followed by "//"'],
    ["a port that is not a number", "mysql://h:abc/d", 'the port "abc" is not a number from 1 to 65535'],
    ["a port out of range", "postgres://h:70000/d", 'the port "70000" is not a number from 1 to 65535'],
    ["port zero", "postgres://h:0/d", 'the port "0" is not a number from 1 to 65535'],
    ["several hosts", "postgres://a:5432,b:5433/d", "several hosts in one URL are not supported: name one"],
    ["an unclosed address", "postgres://[::1/d", 'the address in "[" has no closing "]"'],
    ["a bad escape", "postgres://u:%zz@h/d", 'the password has a bad %-escape: "%zz"'],
    ["a path in the database", "mysql://h/a/b", 'the database name "a/b" cannot contain "/"'],
    ["an unknown sslmode", "postgres://h/d?sslmode=strict",
      'sslmode="strict" is not one of disable, allow, prefer, require, verify-ca, verify-full'],
    ["ssl that is not a flag", "mysql://h/d?ssl=maybe", 'ssl="maybe" is neither true nor false'],
    ["a file of another computer", "file://server/share/a.db", 'a file on another computer ("server") cannot be opened: give a local path'],
    ["no file", "sqlite:", '"sqlite:" names no file'],
  ])("refuses %s", (_name, url, error) => {
    expect(parseConnectionUrl(url)).toEqual({ ok: false, error });
  });
});

describe("looksLikeUrl and describeUrl", () => {
  it.each([
    ["postgres://h/d", true], ["mariadb://h", true], ["sqlite:/a.db", true], ["FILE:/a", true],
    ["localhost", false], ["/var/run/postgresql", false], ["db.example.com:5432", false], ["http://h", false],
  ])("%s is a URL: %s", (text, want) => expect(looksLikeUrl(text)).toBe(want));

  it("says what was read without the password", () => {
    const r = parseConnectionUrl("postgres://app:secret@[::1]:5433/shop");
    expect(r.ok && describeUrl(r.fields)).toBe("postgres://app@[::1]:5433/shop");
  });
});
