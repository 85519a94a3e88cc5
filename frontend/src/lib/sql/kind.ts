// The three database kinds the interface writes SQL for, read once from a
// connection's driver text.

export type DbKind = "mysql" | "postgres" | "sqlite";

// "mysql" covers MariaDB; "sqlite3" is the name SQLite pools are opened
// under. Unknown text answers undefined so that the caller picks its fallback.
export function dbKind(driver: string | null | undefined): DbKind | undefined {
  switch (driver) {
    case "mysql":
      return "mysql";
    case "postgres":
      return "postgres";
    case "sqlite":
    case "sqlite3":
      return "sqlite";
    default:
      return undefined;
  }
}
