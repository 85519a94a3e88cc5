// The SQL dialect of a tab's connection, and the dialect's word lists that
// completion offers.
import { MariaSQL, MySQL, PostgreSQL, SQLite, StandardSQL, type SQLDialect } from "@codemirror/lang-sql";

export function dialectFor(driver: string | null | undefined): SQLDialect {
  switch ((driver ?? "").toLowerCase()) {
    case "mysql":
      return MySQL;
    case "mariadb":
      return MariaSQL;
    case "postgres":
    case "postgresql":
      return PostgreSQL;
    case "sqlite":
    case "sqlite3":
      return SQLite;
    default:
      return StandardSQL;
  }
}

export interface DialectWords {
  keywords: readonly string[];
  builtin: readonly string[];
  types: readonly string[];
}

const split = (words: string | undefined) => (words ? words.split(/\s+/).filter(Boolean) : []);
const cache = new WeakMap<SQLDialect, DialectWords>();

// The dialect's own lists, as its definition gives them; the standard
// dialect defines none.
export function dialectWords(dialect: SQLDialect): DialectWords {
  let words = cache.get(dialect);
  if (!words) {
    words = { keywords: split(dialect.spec.keywords), builtin: split(dialect.spec.builtin), types: split(dialect.spec.types) };
    cache.set(dialect, words);
  }
  return words;
}
