/*
 * Turns a table diff into one SQL script, as text; nothing here runs it. SqliteAlterTableScript
 * picks one of two paths: separate ALTER TABLE and index statements, or, as soon as one change
 * needs it, a Rebuild that takes the whole diff. Rebuild combines the parsed CREATE TABLE text
 * with the catalogue's columns: PlanColumns settles the column order, whether the primary key
 * changes and which foreign keys go, and the later steps read that state, so it has to run before
 * them. A rebuilt table keeps its old column names until rows, indexes, triggers and views are
 * back; only then are the renames written.
 */
#include "core/metadata/sqlite_alter_table.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>

#include "core/metadata/ddl_common.hpp"
#include "core/metadata/sqlite_table_definition.hpp"
#include "core/sql_quote.hpp"

namespace morvane {
namespace {

using sqlite::ClauseKind;
using sqlite::ColumnClause;
using sqlite::ColumnDefinition;
using sqlite::ConstraintKind;
using sqlite::SameName;
using sqlite::TableConstraint;

constexpr db::DriverKind kKind = db::DriverKind::kSqlite;

std::string Name(std::string_view name) { return QuoteIdentifier(kKind, name); }
std::string Text(std::string_view text) { return QuoteLiteral(kKind, text); }

// For indexes that come from the design. An index the diff leaves alone gets its stored SQL back
// in a rebuild, so parts this form cannot express are kept.
std::string CreateIndexStatement(std::string_view table, const Index& index) {
  return std::string("CREATE ") + (index.is_unique ? "UNIQUE " : "") + "INDEX " +
         Name(index.name) + " ON " + Name(table) + " (" + ddl::ColumnList(kKind, index.columns) +
         ");\n";
}

bool Contains(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return SameName(n, name); });
}

// Order counts: (a, b) and (b, a) differ. The size test has to come first, because this form of
// std::equal reads as many elements from b as a has.
bool SameNames(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), SameName);
}

// A type as compared: without blanks, upper case ("numeric(10, 2)" and
// "NUMERIC(10,2)" are the same type).
std::string TypeKey(std::string_view type) {
  std::string out;
  for (char c : type) {
    // The casts matter: isspace and toupper are undefined for a negative char, which a byte
    // outside ASCII can be.
    if (!std::isspace(static_cast<unsigned char>(c))) {
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

// The pointer reaches into the caller's vector and holds only while that vector is unchanged; null
// means no such column.
const Column* FindColumn(const std::vector<Column>& columns, std::string_view name) {
  for (const Column& c : columns) {
    if (SameName(c.name, name)) return &c;
  }
  return nullptr;
}

// Whether the modified column differs from the column as read in more than
// its name.
bool DefinitionChanges(const ModifiedColumn& modified, const Column* current) {
  // A move counts as a change even when `after` is empty, which means first. A column the
  // catalogue does not have counts too, as there is nothing to compare it with.
  if (modified.after.has_value() || current == nullptr) return true;
  const Column& c = modified.column;
  // An empty collation in the design means none was stated, so it is no difference. The default is
  // compared as exact text, unlike the type.
  return TypeKey(c.data_type) != TypeKey(current->data_type) || c.nullable != current->nullable ||
         c.default_value != current->default_value || c.is_primary != current->is_primary ||
         c.is_auto_increment != current->is_auto_increment ||
         (!c.collation.empty() && !SameName(c.collation, current->collation));
}

// The catalogue's name for foreign key `id` of a table.
std::string ForeignKeyName(std::string_view table, int64_t id) {
  // Key 0 of table Track becomes fk_Track_0. The diff's key names are looked up in exactly this
  // form, so a name spelled otherwise finds no key.
  return "fk_" + std::string(table) + "_" + std::to_string(id);
}

// One foreign key gathered from its rows. `from` and `to` are in row order, and `to` stays empty
// when the rows give no parent columns.
struct KeyShape {
  std::vector<std::string> from;
  std::string table;
  std::vector<std::string> to;
};

// The keys the catalogue reports, by their catalogue name.
std::map<std::string, KeyShape> KeyShapes(const SqliteTableSchema& table) {
  // Grouped by id first, because the rows of a key with several columns each add one column to the
  // same shape.
  std::map<int64_t, KeyShape> by_id;
  for (const auto& row : table.foreign_keys) {
    KeyShape& shape = by_id[row.id];
    shape.table = row.table;
    shape.from.push_back(row.from);
    if (!row.to.empty()) shape.to.push_back(row.to);
  }
  std::map<std::string, KeyShape> out;
  for (auto& [id, shape] : by_id) out[ForeignKeyName(table.name, id)] = std::move(shape);
  return out;
}

// Whether a key written as (from) REFERENCES table(to) is one of `removed`.
bool IsRemovedKey(const std::map<std::string, KeyShape>& shapes,
                  const std::vector<std::string>& removed, const std::vector<std::string>& from,
                  std::string_view referenced, const std::vector<std::string>& to) {
  for (const std::string& name : removed) {
    auto it = shapes.find(name);
    if (it == shapes.end()) continue;
    const KeyShape& shape = it->second;
    // The parsed text carries no catalogue name, so a key is recognised by its shape. Parent
    // columns are compared only when both sides give them: REFERENCES cust matches a key reported
    // as cust(id).
    if (SameNames(shape.from, from) && SameName(shape.table, referenced) &&
        (to.empty() || shape.to.empty() || SameNames(shape.to, to))) {
      return true;
    }
  }
  return false;
}

// One column of the rebuilt table.
struct Planned {
  // Either `definition` or `added` is set, not both; `modified` and `current` go only with
  // `definition`. All four point into data owned elsewhere, which has to outlive the plan.
  const ColumnDefinition* definition = nullptr;  // null for an added column
  const ModifiedColumn* modified = nullptr;
  const Column* added = nullptr;
  const Column* current = nullptr;  // as the catalogue read it

  // The name in the rebuilt table: renames come after the rebuild.
  std::string BuildName() const {
    if (added) return added->name;
    return definition->name;
  }
  // The name the user sees once the script has run.
  std::string FinalName() const {
    if (added) return added->name;
    if (modified) return modified->column.name;
    return definition->name;
  }
  // The key as it will be after the script: the design decides for added and modified columns, the
  // catalogue for untouched ones. IsAutoIncrement follows the same order.
  bool IsPrimary() const {
    if (added) return added->is_primary;
    if (modified) return modified->column.is_primary;
    return current && current->is_primary;
  }
  bool IsAutoIncrement() const {
    if (added) return added->is_auto_increment;
    if (modified) return modified->column.is_auto_increment;
    return current && current->is_auto_increment;
  }
};

// Keeps references to its three inputs, so they must outlive it. Script appends to the planned
// columns, so an object is good for one call.
class Rebuild {
 public:
  Rebuild(const SqliteTableSchema& table, const TableSchemaDiff& diff,
          const sqlite::TableDefinition& definition)
      : table_(table), diff_(diff), definition_(definition) {}

  std::string Script(std::string_view final_table);

 private:
  void PlanColumns();
  std::string ColumnText(const Planned& column) const;
  std::vector<std::string> Body() const;
  std::string FreeName() const;
  // DROP TABLE removes the table's own triggers with it. They therefore need no DROP statement,
  // only to be made again.
  bool IsOwnTrigger(const SqliteTableSchema::Object& object) const {
    return object.type == "trigger" && SameName(object.table, table_.name);
  }
  // The views and triggers to drop before the old table goes and to make
  // again after: those that name it, and those that name them.
  std::vector<const SqliteTableSchema::Object*> Dependents() const;

  const SqliteTableSchema& table_;
  const TableSchemaDiff& diff_;
  const sqlite::TableDefinition& definition_;
  std::vector<Planned> columns_;
  bool primary_changes_ = false;
  std::vector<std::string> removed_keys_;
  std::map<std::string, KeyShape> shapes_;
};

void Rebuild::PlanColumns() {
  for (const ColumnDefinition& definition : definition_.columns) {
    // A dropped column gets no plan, which keeps it out of the new table's body and out of the
    // copied column list alike.
    if (Contains(diff_.dropped_columns, definition.name)) continue;
    Planned planned{.definition = &definition,
                    .current = FindColumn(table_.columns, definition.name)};
    for (const ModifiedColumn& modified : diff_.modified_columns) {
      if (SameName(modified.original_name, definition.name)) planned.modified = &modified;
    }
    columns_.push_back(planned);
  }
  // Added columns go to the end before the moves are made, so a moved column can be placed after
  // an added one.
  for (const Column& added : diff_.added_columns) columns_.push_back(Planned{.added = &added});

  // Moves, top to bottom as the design lists them: each column goes after
  // the one it names, or first.
  for (const ModifiedColumn& modified : diff_.modified_columns) {
    if (!modified.after.has_value()) continue;
    // Found by the address of its modification, since earlier moves may have shifted its position.
    // A modification without a planned column is passed over.
    auto from = std::find_if(columns_.begin(), columns_.end(),
                             [&](const Planned& p) { return p.modified == &modified; });
    if (from == columns_.end()) continue;
    Planned moving = *from;
    columns_.erase(from);
    auto to = columns_.begin();
    if (!modified.after->empty()) {
      // The target is looked up after the erase, which invalidates earlier iterators, and by final
      // name, as the design uses new names. With a, b, c and c to go after a: erasing c leaves a,
      // b, and inserting behind a gives a, c, b. An unknown target puts the column last.
      to = std::find_if(columns_.begin(), columns_.end(),
                        [&](const Planned& p) { return SameName(p.FinalName(), *modified.after); });
      to = to == columns_.end() ? columns_.end() : to + 1;
    }
    columns_.insert(to, moving);
  }

  // Each key column becomes its lower-case name, with "+" for AUTOINCREMENT, so losing
  // AUTOINCREMENT turns "id+" into "id" and counts as a change. The planned side uses build names,
  // so a mere rename does not. As these are sets, the order of key columns is not compared.
  std::set<std::string> before;
  std::set<std::string> after;
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const Column& c : table_.columns) {
    if (c.is_primary) before.insert(lower(c.name) + (c.is_auto_increment ? "+" : ""));
  }
  for (const Planned& p : columns_) {
    if (p.IsPrimary()) after.insert(lower(p.BuildName()) + (p.IsAutoIncrement() ? "+" : ""));
  }
  primary_changes_ = before != after;

  // A modified key is treated as a removal and an addition: its old text is left out here, and
  // Body writes the new one.
  removed_keys_ = diff_.dropped_foreign_keys;
  for (const ModifiedForeignKey& key : diff_.modified_foreign_keys) {
    removed_keys_.push_back(key.original_name);
  }
  shapes_ = KeyShapes(table_);
}

std::string Rebuild::ColumnText(const Planned& p) const {
  if (p.added) {
    const Column& c = *p.added;
    std::string out = Name(c.name) + " " + c.data_type;
    // The key is written inline only when this is its one column. SQLite accepts a single PRIMARY
    // KEY per table, so Body writes a key of several columns as a table constraint.
    const bool sole_primary =
        c.is_primary && std::count_if(columns_.begin(), columns_.end(),
                                      [](const Planned& q) { return q.IsPrimary(); }) == 1;
    if (sole_primary) out += c.is_auto_increment ? " PRIMARY KEY AUTOINCREMENT" : " PRIMARY KEY";
    if (!c.nullable) out += " NOT NULL";
    // As for a column added in place: the default is a text.
    if (c.default_value) out += " DEFAULT " + Text(*c.default_value);
    return out;
  }

  const ColumnDefinition& d = *p.definition;
  // A REFERENCES clause on a column is a key of that column alone, so it is matched with a
  // one-name list, under the old name the catalogue also reports.
  auto removed_reference = [&](const ColumnClause& clause) {
    return clause.kind == ClauseKind::kReferences &&
           IsRemovedKey(shapes_, removed_keys_, {d.name}, clause.referenced_table,
                        clause.referenced_columns);
  };
  const bool drops_reference = std::any_of(d.clauses.begin(), d.clauses.end(), removed_reference);
  const bool sole_primary =
      p.IsPrimary() && std::count_if(columns_.begin(), columns_.end(),
                                     [](const Planned& q) { return q.IsPrimary(); }) == 1;
  const bool had_inline_primary =
      std::any_of(d.clauses.begin(), d.clauses.end(),
                  [](const ColumnClause& c) { return c.kind == ClauseKind::kPrimaryKey; });

  // A column that is only renamed takes this branch too: its text keeps the old name and Script
  // renames it later.
  if (!p.modified || !DefinitionChanges(*p.modified, p.current)) {
    // Kept as written unless its key constraint or a reference goes.
    if (!drops_reference && !(primary_changes_ && (had_inline_primary || sole_primary))) {
      return d.text;
    }
    std::string out = d.name_text;
    if (!d.type.empty()) out += " " + d.type;
    if (primary_changes_ && sole_primary) {
      out += p.IsAutoIncrement() ? " PRIMARY KEY AUTOINCREMENT" : " PRIMARY KEY";
    }
    for (const ColumnClause& clause : d.clauses) {
      if (removed_reference(clause)) continue;
      // The old inline key is left out because the changed key is written either just above or in
      // Body; keeping it could give the table two.
      if (primary_changes_ && clause.kind == ClauseKind::kPrimaryKey) continue;
      out += " " + clause.text;
    }
    return out;
  }

  // A changed column: name (renamed later), type, key, nullability and
  // default from the design; its other constraints as written.
  const Column& c = p.modified->column;
  // For example, total NUMERIC(10,2) DEFAULT 0 CHECK (total >= 0), changed to NUMERIC(12,2) and
  // not nullable, becomes total NUMERIC(12,2) NOT NULL DEFAULT 0 CHECK (total >= 0).
  std::string out = d.name_text;
  if (!c.data_type.empty()) out += " " + c.data_type;
  if (sole_primary) {
    auto kept = std::find_if(d.clauses.begin(), d.clauses.end(), [](const ColumnClause& x) {
      return x.kind == ClauseKind::kPrimaryKey;
    });
    // An unchanged key stays as written, inline or as the table's
    // constraint (kept below).
    if (!primary_changes_ && kept != d.clauses.end()) {
      out += " " + kept->text;
    } else if (primary_changes_) {
      out += c.is_auto_increment ? " PRIMARY KEY AUTOINCREMENT" : " PRIMARY KEY";
    }
  }
  if (!c.nullable) out += " NOT NULL";
  // Read from the file, a default is an expression and goes back as one.
  if (c.default_value) out += " DEFAULT " + *c.default_value;
  for (const ColumnClause& clause : d.clauses) {
    // The first four kinds were settled above from the design, and repeating them would duplicate
    // or contradict it. A written COLLATE stays only when the design names no collation. Whatever
    // else the column had is kept, except a removed reference.
    switch (clause.kind) {
      case ClauseKind::kPrimaryKey:
      case ClauseKind::kNotNull:
      case ClauseKind::kNull:
      case ClauseKind::kDefault:
        continue;
      case ClauseKind::kCollate:
        if (!c.collation.empty()) continue;
        break;
      default:
        if (removed_reference(clause)) continue;
        break;
    }
    out += " " + clause.text;
  }
  if (!c.collation.empty()) out += " COLLATE " + c.collation;
  return out;
}

std::vector<std::string> Rebuild::Body() const {
  std::vector<std::string> body;
  // Columns have to come first: SQLite does not accept a column definition after a table
  // constraint.
  for (const Planned& p : columns_) body.push_back(ColumnText(p));
  for (const TableConstraint& constraint : definition_.constraints) {
    if (primary_changes_ && constraint.kind == ConstraintKind::kPrimaryKey) continue;
    if (constraint.kind == ConstraintKind::kForeignKey &&
        IsRemovedKey(shapes_, removed_keys_, constraint.columns, constraint.referenced_table,
                     constraint.referenced_columns)) {
      continue;
    }
    body.push_back(constraint.text);
  }
  std::vector<std::string> primary;
  for (const Planned& p : columns_) {
    if (p.IsPrimary()) primary.push_back(p.BuildName());
  }
  // A single key column already has its key inline from ColumnText, and with none there is nothing
  // to write. The key lists its columns in the order of the planned table.
  if (primary_changes_ && primary.size() >= 2) {
    body.push_back("PRIMARY KEY (" + ddl::ColumnList(kKind, primary) + ")");
  }
  // New keys name columns by their names after the script; in the rebuilt
  // table a renamed column still has its old name.
  auto build_name = [&](const std::string& final_name) {
    // If total is being renamed to amount, a new key on amount is written on total, and the later
    // RENAME COLUMN carries it along. A name that no planned column has comes back unchanged.
    for (const Planned& p : columns_) {
      if (SameName(p.FinalName(), final_name)) return p.BuildName();
    }
    return final_name;
  };
  auto add_key = [&](ForeignKey key) {
    key.column = build_name(key.column);
    // A key to the table itself may use its old or its new name. Both become the old one, which
    // the rebuilt table takes before any final rename, and the parent column needs the same
    // translation as the child column.
    if (SameName(key.referenced_table, diff_.table_name) ||
        SameName(key.referenced_table, diff_.new_table_name)) {
      key.referenced_table = table_.name;
      key.referenced_column = build_name(key.referenced_column);
    }
    body.push_back(ddl::ForeignKeyConstraint(kKind, key));
  };
  for (const ModifiedForeignKey& key : diff_.modified_foreign_keys) add_key(key.foreign_key);
  for (const ForeignKey& key : diff_.added_foreign_keys) add_key(key);
  return body;
}

std::string Rebuild::FreeName() const {
  // For cust this tries cust_new, then cust_new2, cust_new3 and so on until the schema has no such
  // table.
  std::string name = table_.name + "_new";
  for (int n = 2; Contains(table_.tables, name); ++n) {
    name = table_.name + "_new" + std::to_string(n);
  }
  return name;
}

std::vector<const SqliteTableSchema::Object*> Rebuild::Dependents() const {
  // Grows as views are found, so later passes also catch what names those views. If b reads view a
  // and is listed before it, the first pass takes a, the second b, and the third finds nothing and
  // ends the loop. Triggers are taken but not added, as no other object can read from one.
  std::vector<std::string> names{table_.name};
  std::vector<bool> taken(table_.objects.size(), false);
  // Until no more are found: a view naming a view that names the table
  // breaks as well.
  for (bool found = true; found;) {
    found = false;
    for (size_t i = 0; i < table_.objects.size(); ++i) {
      const auto& object = table_.objects[i];
      if (taken[i] || IsOwnTrigger(object)) continue;
      if (!sqlite::MentionsAny(object.sql, names)) continue;
      taken[i] = true;
      found = true;
      if (object.type == "view") names.push_back(object.name);
    }
  }
  // Collected in schema order, not in the order of discovery, because Script relies on it for
  // dropping and making again. The pointers reach into table_.objects.
  std::vector<const SqliteTableSchema::Object*> out;
  for (size_t i = 0; i < table_.objects.size(); ++i) {
    if (taken[i]) out.push_back(&table_.objects[i]);
  }
  return out;
}

std::string Rebuild::Script(std::string_view final_table) {
  PlanColumns();
  const std::string old_table = Name(table_.name);
  const std::string new_table = Name(FreeName());
  const std::vector<const SqliteTableSchema::Object*> dependents = Dependents();

  std::string out;
  out += "-- SQLite changes this table by rebuilding it: a new table with the new definition\n";
  out += "-- takes the rows, replaces the old one, and gets its indexes and triggers back.\n";
  out += "PRAGMA foreign_keys=off;\n";
  out += "BEGIN TRANSACTION;\n\n";

  if (!dependents.empty()) {
    out += "-- Views and triggers that name the table, made again below.\n";
    // Last made, first dropped: a trigger on a view goes before its view, whose DROP would
    // otherwise take the trigger along and make the trigger's own DROP fail.
    for (auto it = dependents.rbegin(); it != dependents.rend(); ++it) {
      out += std::string((*it)->type == "view" ? "DROP VIEW " : "DROP TRIGGER ") +
             Name((*it)->name) + ";\n";
    }
    out += "\n";
  }

  out += "CREATE TABLE " + new_table + " (\n  " + ddl::Join(Body(), ddl::kClauseSeparator) + "\n)";
  // Options such as WITHOUT ROWID are part of the definition and would be lost if they were not
  // repeated.
  if (!definition_.options.empty()) out += " " + definition_.options;
  out += ";\n\n";

  std::vector<std::string> copied;
  for (const Planned& p : columns_) {
    // Added columns have no source and take their default or NULL. SQLite computes generated
    // columns and refuses values for them. Old and new table share the build names, so one list
    // serves both sides of the copy.
    if (!p.added && !p.definition->IsGenerated()) copied.push_back(p.BuildName());
  }
  if (!copied.empty()) {
    const std::string list = ddl::ColumnList(kKind, copied);
    out += "INSERT INTO " + new_table + " (" + list + ")\n  SELECT " + list + " FROM " +
           old_table + ";\n";
  }
  // The old table must be gone before the new one can take its name.
  out += "DROP TABLE " + old_table + ";\n";
  out += "ALTER TABLE " + new_table + " RENAME TO " + old_table + ";\n";

  std::vector<std::string> removed_indexes = diff_.dropped_indexes;
  for (const ModifiedIndex& index : diff_.modified_indexes) {
    removed_indexes.push_back(index.original_name);
  }
  std::string remade;
  for (const auto& index : table_.indexes) {
    // Constraint indexes, which have no SQL, come back with CREATE TABLE itself. Modified indexes
    // are skipped here and made from the design after the renames.
    if (index.sql.empty() || Contains(removed_indexes, index.name)) continue;
    // An index of a dropped column goes with it.
    if (std::any_of(index.columns.begin(), index.columns.end(),
                    [&](const std::string& c) { return Contains(diff_.dropped_columns, c); })) {
      continue;
    }
    // Stored SQL names the old columns, so it has to run before the column renames, which SQLite
    // then carries into it.
    remade += index.sql + ";\n";
  }
  // In the order they were first made, which is an order that works.
  for (const auto& object : table_.objects) {
    // Compares addresses, which works because `dependents` points into this same vector. Objects
    // that are neither dependent nor on the table were not dropped and are left alone.
    const bool dependent = std::find(dependents.begin(), dependents.end(), &object) != dependents.end();
    if (dependent || IsOwnTrigger(object)) remade += object.sql + ";\n";
  }
  // SQLite makes a view without reading it: one that uses a dropped column
  // would fail only when read.
  for (const auto* object : dependents) {
    // LIMIT 0 returns no rows, yet SQLite must still resolve the view's columns. If view big
    // selects note and note is dropped, this fails with "no such column" before COMMIT, while the
    // rebuild can still be rolled back.
    if (object->type == "view") remade += "SELECT * FROM " + Name(object->name) + " LIMIT 0;\n";
  }
  if (!remade.empty()) out += "\n" + remade;

  std::string after;
  for (const Planned& p : columns_) {
    // Compared exactly, so a change of letter case alone is still written as a rename.
    if (p.modified && p.modified->column.name != p.modified->original_name) {
      after += "ALTER TABLE " + old_table + " RENAME COLUMN " + Name(p.modified->original_name) +
               " TO " + Name(p.modified->column.name) + ";\n";
    }
  }
  if (final_table != table_.name) {
    after += "ALTER TABLE " + old_table + " RENAME TO " + Name(final_table) + ";\n";
  }
  // New and modified indexes use the design's names, so they come after the renames: an index on
  // amount cannot be made while the column is still total.
  for (const ModifiedIndex& index : diff_.modified_indexes) {
    after += CreateIndexStatement(final_table, index.index);
  }
  for (const Index& index : diff_.added_indexes) after += CreateIndexStatement(final_table, index);
  if (!after.empty()) out += "\n" + after;

  out += "\nPRAGMA foreign_key_check(" + Text(final_table) + ");\n";
  // Rows in other tables can lose their parent when this table changes, so those tables are
  // checked too. A reference to itself is covered by the check above.
  for (const std::string& other : table_.referencing_tables) {
    if (!SameName(other, table_.name)) out += "PRAGMA foreign_key_check(" + Text(other) + ");\n";
  }
  out += "COMMIT;\n";
  out += "PRAGMA foreign_keys=on;\n";
  return out;
}

// Whether a dropped column is free of keys and indexes, so that SQLite can
// drop it in place.
bool DropsInPlace(const SqliteTableSchema& table, const TableSchemaDiff& diff,
                  std::string_view column) {
  const Column* current = FindColumn(table.columns, column);
  // An unknown column gives false and so leads to a rebuild; SQLite itself refuses to drop a
  // primary key column in place.
  if (current == nullptr || current->is_primary) return false;
  for (const auto& index : table.indexes) {
    // An index the diff drops or replaces is no obstacle, since its DROP INDEX is written before
    // the DROP COLUMN.
    const bool going = Contains(diff.dropped_indexes, index.name) ||
                       std::any_of(diff.modified_indexes.begin(), diff.modified_indexes.end(),
                                   [&](const ModifiedIndex& m) {
                                     return SameName(m.original_name, index.name);
                                   });
    // An index without SQL belongs to a constraint and cannot be dropped by itself, so it blocks
    // in any case. A column code TEXT UNIQUE needs a rebuild, while memo goes in place if its
    // index ix_memo is dropped in the same diff.
    if ((!going || index.sql.empty()) && Contains(index.columns, column)) return false;
  }
  for (const auto& key : table.foreign_keys) {
    if (SameName(key.from, column)) return false;
  }
  return true;
}

}  // namespace

Result<std::string> SqliteAlterTableScript(const SqliteTableSchema& table, TableSchemaDiff diff) {
  std::string rename;
  std::string final_table = diff.table_name;
  if (!diff.new_table_name.empty() && diff.new_table_name != diff.table_name) {
    rename = "ALTER TABLE " + Name(diff.table_name) + " RENAME TO " + Name(diff.new_table_name) +
             ";\n";
    final_table = diff.new_table_name;
  }
  // When the diff reports no changes, the script is the rename alone, or empty if the name stays.
  if (diff.HasNoChanges()) return rename;

  // SQLite has no ALTER TABLE form that adds, changes or drops a foreign key constraint.
  bool rebuild = !diff.added_foreign_keys.empty() || !diff.modified_foreign_keys.empty() ||
                 !diff.dropped_foreign_keys.empty();
  for (const Column& column : diff.added_columns) {
    // AUTOINCREMENT and a key belong to a table as it is made.
    if (column.is_auto_increment || column.is_primary) rebuild = true;
  }
  for (const ModifiedColumn& modified : diff.modified_columns) {
    if (DefinitionChanges(modified, FindColumn(table.columns, modified.original_name))) {
      rebuild = true;
    }
  }
  for (const std::string& column : diff.dropped_columns) {
    if (!DropsInPlace(table, diff, column)) rebuild = true;
  }

  if (rebuild) {
    // Tested only on this path, because the in-place statements do not need the table's
    // definition.
    if (table.sql.empty()) return Fail("table \"" + diff.table_name + "\" was not found");
    auto definition = sqlite::ParseCreateTable(table.sql);
    if (!definition) {
      return Fail("cannot rebuild table \"" + diff.table_name + "\": " +
                  definition.error().message);
    }
    // Rebuild takes the table's name, and the foreign key names made from it, from this copy, so
    // they follow the diff's spelling. The copy has to live until Script returns, as Rebuild only
    // refers to it.
    SqliteTableSchema named = table;
    named.name = diff.table_name;
    return Rebuild(named, diff, *definition).Script(final_table);
  }

  // In place: the renames first (SQLite carries them into indexes,
  // triggers and views), then the index drops, so that a dropped index no
  // longer holds its column.
  std::string out = rename;
  // The table rename comes first in the script, so every later statement has to use the final
  // name.
  const std::string t = Name(final_table);
  for (const ModifiedColumn& modified : diff.modified_columns) {
    if (modified.column.name != modified.original_name) {
      out += "ALTER TABLE " + t + " RENAME COLUMN " + Name(modified.original_name) + " TO " +
             Name(modified.column.name) + ";\n";
    }
  }
  for (const std::string& index : diff.dropped_indexes) {
    out += "DROP INDEX IF EXISTS " + Name(index) + ";\n";
  }
  for (const ModifiedIndex& modified : diff.modified_indexes) {
    out += "DROP INDEX IF EXISTS " + Name(modified.original_name) + ";\n";
  }
  for (const std::string& column : diff.dropped_columns) {
    // Dropped before the additions, so a new column may take a dropped column's name.
    out += "ALTER TABLE " + t + " DROP COLUMN " + Name(column) + ";\n";
  }
  for (const Column& column : diff.added_columns) {
    out += "ALTER TABLE " + t + " ADD COLUMN " + Name(column.name) + " " + column.data_type;
    if (!column.nullable) out += " NOT NULL";
    // A default of 1 is written as '1', just as ColumnText does for an added column, so both paths
    // define the column alike.
    if (column.default_value) out += " DEFAULT " + Text(*column.default_value);
    out += ";\n";
  }
  // Indexes come last because they may name columns that were renamed or added above.
  for (const ModifiedIndex& modified : diff.modified_indexes) {
    out += CreateIndexStatement(final_table, modified.index);
  }
  for (const Index& index : diff.added_indexes) out += CreateIndexStatement(final_table, index);
  return out;
}

}  // namespace morvane
