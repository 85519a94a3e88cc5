// How the MySQL catalogue reads a column's default and EXTRA text, so that
// the same table answers the same record on MariaDB and on MySQL 8, and a
// default read back and written again through the DDL generators keeps its
// meaning. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvane {

enum class MysqlFlavor { kMysql, kMariadb };

// The flavor a VERSION() text names ("10.11.6-MariaDB-..." or "8.0.36").
MysqlFlavor MysqlFlavorOf(std::string_view version);

// The default as the user wrote it, from COLUMN_DEFAULT (nullopt for SQL
// NULL) and the server's raw EXTRA text:
// - no default at all answers nullopt (MariaDB reports that as the text
//   NULL);
// - a literal answers its value without quotes or escapes (MariaDB reports
//   'it''s', MySQL 8 it's);
// - the current time answers CURRENT_TIMESTAMP or CURRENT_TIMESTAMP(n)
//   (MariaDB reports current_timestamp()), any other expression its text.
std::optional<std::string> MysqlColumnDefault(std::optional<std::string_view> column_default,
                                              std::string_view raw_extra, MysqlFlavor flavor);

// EXTRA without what the user never writes and in one spelling on both
// servers: MySQL 8's DEFAULT_GENERATED marker is dropped and
// "on update current_timestamp()" becomes "on update CURRENT_TIMESTAMP".
// Other texts come back unchanged.
std::string MysqlColumnExtra(std::string_view raw_extra);

}  // namespace morvane
