// Pieces shared by the DDL generators of all kinds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/model/foreign_key.hpp"
#include "dbal/pool.hpp"

namespace morvane::ddl {

// Separator between the clauses of a table body or an ALTER TABLE.
inline constexpr std::string_view kClauseSeparator = ",\n  ";

std::string Join(const std::vector<std::string>& parts, std::string_view separator);

// The quoted column names joined by ", ".
std::string ColumnList(db::DriverKind kind, const std::vector<std::string>& columns);

// "CONSTRAINT n FOREIGN KEY (c) REFERENCES t(r)" with the referential
// actions: ON DELETE, then ON UPDATE, each unless empty or "NO ACTION".
std::string ForeignKeyConstraint(db::DriverKind kind, const ForeignKey& key);

}  // namespace morvane::ddl
