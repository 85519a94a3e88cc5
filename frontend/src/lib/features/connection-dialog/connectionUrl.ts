// Connection URLs pasted into the connection dialog: what each kind's own
// tools write (postgres:// and postgresql:// as libpq reads them, mysql://
// and mariadb:// with the options of the common drivers, sqlite: and file:
// paths), read into the dialog's fields. Anything the dialog cannot hold is
// named back, so nothing is dropped silently.

export type TlsMode = "off" | "require" | "verify-ca" | "verify-full";

export interface UrlFields {
  driver: "mysql" | "postgres" | "sqlite";
  host: string;
  port: string;
  user: string;
  pass: string;
  db: string;
  tls: TlsMode;
  ssl_ca: string;
  ssl_cert: string;
  ssl_key: string;
}

export type UrlParse =
  | { ok: true; fields: UrlFields; ignored: string[] }
  | { ok: false; error: string };

const schemes: Record<string, UrlFields["driver"]> = {
  postgres: "postgres",
  postgresql: "postgres",
  mysql: "mysql",
  mariadb: "mysql",
  sqlite: "sqlite",
  sqlite3: "sqlite",
  file: "sqlite",
};

export const defaultPorts = { mysql: "3306", postgres: "5432" } as const;

// Whether text is meant as a URL of a kind the dialog knows (a pasted host
// name or path is not).
export function looksLikeUrl(text: string): boolean {
  const m = /^\s*([a-z][a-z0-9+.-]*):/i.exec(text);
  return m !== null && m[1].toLowerCase() in schemes;
}

class UrlError extends Error {}

function decode(text: string, what: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    throw new UrlError(`the ${what} has a bad %-escape: "${text}"`);
  }
}

function checkPort(text: string): string {
  if (!/^\d+$/.test(text) || Number(text) < 1 || Number(text) > 65535) {
    throw new UrlError(`the port "${text}" is not a number from 1 to 65535`);
  }
  return String(Number(text));
}

const pgModes: Record<string, TlsMode> = {
  disable: "off",
  allow: "off",
  prefer: "require",
  require: "require",
  "verify-ca": "verify-ca",
  "verify-full": "verify-full",
};
const mysqlModes: Record<string, TlsMode> = {
  disabled: "off",
  preferred: "require",
  required: "require",
  verify_ca: "verify-ca",
  verify_identity: "verify-full",
  ...pgModes,
};
const yes = new Set(["true", "1", "yes", "on"]);
const no = new Set(["false", "0", "no", "off"]);

function flag(key: string, value: string): boolean {
  const v = value.toLowerCase();
  if (yes.has(v)) return true;
  if (no.has(v)) return false;
  throw new UrlError(`${key}="${value}" is neither true nor false`);
}

function mode(key: string, value: string, modes: Record<string, TlsMode>): TlsMode {
  const m = modes[value.toLowerCase()];
  if (!m) throw new UrlError(`${key}="${value}" is not one of ${Object.keys(modes).join(", ")}`);
  return m;
}

// The query options each kind's URL may carry, applied to the fields.
function applyOption(f: UrlFields, key: string, value: string, ignored: string[]): void {
  const pg = f.driver === "postgres";
  switch (pg ? key : key.toLowerCase().replaceAll("_", "-")) {
    case "host":
    case "socket":
      f.host = value;
      return;
    case "port":
      f.port = checkPort(value);
      return;
    case "user":
      f.user = value;
      return;
    case "password":
      f.pass = value;
      return;
    case "dbname":
    case "database":
      f.db = value;
      return;
    case "sslmode":
    case "ssl-mode":
      f.tls = mode(key, value, pg ? pgModes : mysqlModes);
      return;
    case "ssl":
    case "usessl":
      if (pg) break;
      f.tls = flag(key, value) ? (f.tls === "off" ? "require" : f.tls) : "off";
      return;
    case "tls":
      if (pg) break;
      // The Go driver's values: true checks the certificate and its name.
      if (value.toLowerCase() === "skip-verify" || value.toLowerCase() === "preferred") f.tls = "require";
      else f.tls = flag(key, value) ? "verify-full" : "off";
      return;
    case "sslrootcert":
    case "ssl-ca":
    case "sslca":
      f.ssl_ca = value;
      return;
    case "sslcert":
    case "ssl-cert":
      f.ssl_cert = value;
      return;
    case "sslkey":
    case "ssl-key":
      f.ssl_key = value;
      return;
  }
  ignored.push(key);
}

function parseServer(rest: string, driver: "mysql" | "postgres", scheme: string): UrlParse {
  if (!rest.startsWith("//")) throw new UrlError(`"${scheme}:" must be followed by "//"`);
  rest = rest.slice(2);
  const hash = rest.indexOf("#");
  if (hash >= 0) rest = rest.slice(0, hash);
  const queryAt = rest.indexOf("?");
  const query = queryAt >= 0 ? rest.slice(queryAt + 1) : "";
  if (queryAt >= 0) rest = rest.slice(0, queryAt);
  // A password with an unescaped "/" still ends at the last "@".
  const slash = rest.indexOf("/", rest.lastIndexOf("@") + 1);
  const authority = slash >= 0 ? rest.slice(0, slash) : rest;
  const path = slash >= 0 ? rest.slice(slash + 1) : "";

  const f: UrlFields = {
    driver, host: "", port: defaultPorts[driver], user: "", pass: "", db: "",
    tls: "off", ssl_ca: "", ssl_cert: "", ssl_key: "",
  };
  const at = authority.lastIndexOf("@");
  const hostPart = at >= 0 ? authority.slice(at + 1) : authority;
  if (at >= 0) {
    const userinfo = authority.slice(0, at);
    const colon = userinfo.indexOf(":");
    f.user = decode(colon >= 0 ? userinfo.slice(0, colon) : userinfo, "user name");
    if (colon >= 0) f.pass = decode(userinfo.slice(colon + 1), "password");
  }
  if (hostPart.includes(",")) throw new UrlError("several hosts in one URL are not supported: name one");
  let host = hostPart;
  let port = "";
  if (host.startsWith("[")) {
    const end = host.indexOf("]");
    if (end < 0) throw new UrlError('the address in "[" has no closing "]"');
    port = host.slice(end + 1);
    host = host.slice(1, end);
    if (port !== "" && !port.startsWith(":")) throw new UrlError(`unexpected "${port}" after the address`);
    port = port.slice(1);
  } else {
    const colon = host.lastIndexOf(":");
    if (colon >= 0) {
      port = host.slice(colon + 1);
      host = host.slice(0, colon);
    }
  }
  f.host = decode(host, "host");
  if (port !== "") f.port = checkPort(port);
  if (path.includes("/")) throw new UrlError(`the database name "${decode(path, "database name")}" cannot contain "/"`);
  f.db = decode(path, "database name");

  const ignored: string[] = [];
  for (const pair of query.split("&")) {
    if (pair === "") continue;
    const eq = pair.indexOf("=");
    const key = decode(eq >= 0 ? pair.slice(0, eq) : pair, "option name");
    const value = decode(eq >= 0 ? pair.slice(eq + 1) : "", `value of ${key}`);
    applyOption(f, key, value, ignored);
  }
  return { ok: true, fields: f, ignored };
}

function parseFile(rest: string, scheme: string): UrlParse {
  let path = rest;
  const ignored: string[] = [];
  const queryAt = path.search(/[?#]/);
  if (queryAt >= 0) {
    const query = path.slice(queryAt + 1);
    path = path.slice(0, queryAt);
    for (const pair of query.split(/[&#]/)) if (pair !== "") ignored.push(decode(pair.split("=")[0], "option name"));
  }
  if (path.startsWith("//")) {
    const slash = path.indexOf("/", 2);
    const host = slash >= 0 ? path.slice(2, slash) : path.slice(2);
    if (host !== "" && host.toLowerCase() !== "localhost") {
      throw new UrlError(`a file on another computer ("${host}") cannot be opened: give a local path`);
    }
    path = slash >= 0 ? path.slice(slash) : "";
  }
  path = decode(path, "file path");
  // sqlite:///C:/data.db: a drive letter after the slash.
  if (/^\/[A-Za-z]:[/\\]/.test(path)) path = path.slice(1);
  if (path === "") throw new UrlError(`"${scheme}:" names no file`);
  return {
    ok: true,
    fields: {
      driver: "sqlite", host: "", port: "", user: "", pass: "", db: path,
      tls: "off", ssl_ca: "", ssl_cert: "", ssl_key: "",
    },
    ignored,
  };
}

// Reads a connection URL; a malformed one answers what is wrong with it.
export function parseConnectionUrl(text: string): UrlParse {
  const url = text.trim();
  const m = /^([a-z][a-z0-9+.-]*):/i.exec(url);
  const notUrl = { ok: false, error: "not a connection URL: it must start with postgres://, mysql://, sqlite: or file:" } as const;
  if (!m) return notUrl;
  const scheme = m[1].toLowerCase();
  const driver = schemes[scheme];
  if (!driver) {
    // "host:port" is not a URL of another kind.
    if (!url.startsWith("//", m[0].length)) return notUrl;
    return { ok: false, error: `"${m[1]}:" URLs are not supported: use postgres://, postgresql://, mysql://, mariadb://, sqlite: or file:` };
  }
  const rest = url.slice(m[0].length);
  try {
    return driver === "sqlite" ? parseFile(rest, scheme) : parseServer(rest, driver, scheme);
  } catch (e) {
    if (e instanceof UrlError) return { ok: false, error: e.message };
    throw e;
  }
}

// The URL again without its password, to say what was read.
export function describeUrl(f: UrlFields): string {
  if (f.driver === "sqlite") return f.db;
  const user = f.user ? `${f.user}@` : "";
  const host = f.host.includes(":") ? `[${f.host}]` : f.host;
  return `${f.driver}://${user}${host}:${f.port}/${f.db}`;
}
