/*
 * Pins the JSON form of the model records in both directions, so that a change to a key, its order
 * or its treatment of null shows up as a failing test. Writing goes through the library's implicit
 * conversion to ordered_json, which keeps insertion order where the plain json type would sort
 * keys. Reading goes through the Decode functions, which answer a Result holding either the record
 * or an error message. The tests cover exact output, a full round trip, lenient input and refused
 * input, and share no state beyond the column that FullColumn builds afresh on each call.
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/model/column.hpp"
#include "core/model/database.hpp"
#include "core/model/foreign_key.hpp"
#include "core/model/index.hpp"
#include "core/model/table_schema_diff.hpp"

namespace morvane {
namespace {

using Json = nlohmann::ordered_json;

// Gives default, collation, extra and comment a value each, so none of the keys that may be left
// out is missing. The first writer case spells these values out again in its expected text, so the
// two must change together; the round trip compares against the same value and follows by itself.
Column FullColumn() {
  return Column{.name = "price",
                .data_type = "DECIMAL(10,2)",
                .nullable = true,
                .default_value = "0.00",
                .is_primary = false,
                .is_auto_increment = false,
                .is_unsigned = true,
                .is_zerofill = true,
                .collation = "utf8mb4_bin",
                .extra = "on update x",
                .comment = "it's"};
}

// Compares whole dumped texts, so key order, left-out keys and null against an empty value all
// count. An absent default or `after` writes no key, while a present empty one writes "".
TEST(ModelJson, RecordsWriteTheirKeysInOrder) {
  struct Case {
    const char* what;
    // Converted while the table is being built, so all the records are serialised before the first
    // comparison runs.
    Json json;
    const char* expected;
  };
  // The first case needs the delimiter j in its raw strings: DECIMAL(10,2) is followed by a quote,
  // and that pair would end a plain R"( literal early.
  const Case cases[] = {
      {"full column", Json(FullColumn()),
       R"j({"name":"price","data_type":"DECIMAL(10,2)","nullable":true,"default":"0.00",)j"
       R"j("is_primary":false,"is_auto_increment":false,"is_unsigned":true,"is_zerofill":true,)j"
       R"j("collation":"utf8mb4_bin","extra":"on update x","comment":"it's"})j"},
      {"empty optional keys left out", Json(Column{.name = "id", .data_type = "INT"}),
       R"({"name":"id","data_type":"INT","nullable":false,"is_primary":false,)"
       R"("is_auto_increment":false,"is_unsigned":false,"is_zerofill":false})"},
      // DEFAULT '' and an empty comment are real values, unlike no default.
      {"present empty default and comment kept",
       Json(Column{.name = "c", .data_type = "TEXT", .default_value = "", .comment = ""}),
       R"({"name":"c","data_type":"TEXT","nullable":false,"default":"","is_primary":false,)"
       R"("is_auto_increment":false,"is_unsigned":false,"is_zerofill":false,"comment":""})"},
      {"index", Json(Index{.name = "ix", .columns = {"a", "b"}, .is_unique = true}),
       R"({"name":"ix","columns":["a","b"],"is_unique":true})"},
      {"index without columns", Json(Index{.name = "ix"}),
       R"({"name":"ix","columns":null,"is_unique":false})"},
      {"foreign key",
       Json(ForeignKey{.name = "fk",
                       .column = "c",
                       .referenced_table = "p",
                       .referenced_column = "id",
                       .on_update = "CASCADE",
                       .on_delete = "SET NULL"}),
       R"({"name":"fk","column":"c","referenced_table":"p","referenced_column":"id",)"
       R"("on_update":"CASCADE","on_delete":"SET NULL"})"},
      {"database", Json(Database{.name = "shop"}), R"({"name":"shop"})"},
      {"table", Json(Table{.name = "t", .type = "BASE TABLE"}),
       R"({"name":"t","type":"BASE TABLE"})"},
      {"modified column embeds the column after its own keys",
       Json(ModifiedColumn{.original_name = "old",
                           .after = "a",
                           .column = Column{.name = "new", .data_type = "INT"}}),
       R"({"original_name":"old","after":"a","name":"new","data_type":"INT","nullable":false,)"
       R"("is_primary":false,"is_auto_increment":false,"is_unsigned":false,"is_zerofill":false})"},
      {"modified column moved first keeps an empty after",
       Json(ModifiedColumn{.original_name = "x", .after = "", .column = Column{.name = "x"}}),
       R"({"original_name":"x","after":"","name":"x","data_type":"","nullable":false,)"
       R"("is_primary":false,"is_auto_increment":false,"is_unsigned":false,"is_zerofill":false})"},
      {"modified column that stays in place has no after",
       Json(ModifiedColumn{.original_name = "x", .column = Column{.name = "x"}}),
       R"({"original_name":"x","name":"x","data_type":"","nullable":false,)"
       R"("is_primary":false,"is_auto_increment":false,"is_unsigned":false,"is_zerofill":false})"},
      {"modified index",
       Json(ModifiedIndex{.original_name = "ix",
                          .index = Index{.name = "ix2", .columns = {"a"}, .is_unique = false}}),
       R"({"original_name":"ix","name":"ix2","columns":["a"],"is_unique":false})"},
      {"modified foreign key",
       Json(ModifiedForeignKey{.original_name = "fk",
                               .foreign_key = ForeignKey{.name = "fk2", .column = "c"}}),
       R"({"original_name":"fk","name":"fk2","column":"c","referenced_table":"",)"
       R"("referenced_column":"","on_update":"","on_delete":""})"},
      {"diff with nothing filled writes every list as null",
       Json(TableSchemaDiff{.table_name = "t"}),
       R"({"table_name":"t","new_table_name":"","added_columns":null,"modified_columns":null,)"
       R"("dropped_columns":null,"added_indexes":null,"modified_indexes":null,)"
       R"("dropped_indexes":null,"added_foreign_keys":null,"modified_foreign_keys":null,)"
       R"("dropped_foreign_keys":null})"},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and `what` tells
  // which one failed.
  for (const Case& c : cases) EXPECT_EQ(c.json.dump(), c.expected) << c.what;
}

TEST(ModelJson, FilledDiffRoundTripsWithListsInOrder) {
  // Every field is filled, so one forgotten by the writer or the reader makes the final comparison
  // differ. Two values need care on the way back: the empty `after` must stay present, and index
  // "iz" has no columns, so its list goes out as null and must return as an empty one.
  TableSchemaDiff diff{
      .table_name = "t",
      .new_table_name = "u",
      .added_columns = {FullColumn(), Column{.name = "b", .data_type = "TEXT"}},
      .modified_columns = {ModifiedColumn{.original_name = "q", .after = "", .column = FullColumn()}},
      .dropped_columns = {"old1", "old2"},
      .added_indexes = {Index{.name = "ix", .columns = {"a", "b"}, .is_unique = true}},
      .modified_indexes = {ModifiedIndex{.original_name = "iy", .index = Index{.name = "iz"}}},
      .dropped_indexes = {"iw"},
      .added_foreign_keys = {ForeignKey{.name = "fk", .on_delete = "CASCADE"}},
      .modified_foreign_keys = {ModifiedForeignKey{.original_name = "f1",
                                                   .foreign_key = ForeignKey{.name = "f2"}}},
      .dropped_foreign_keys = {"f3"},
  };
  Json json = diff;
  std::string keys;
  // Each key is followed by a space, the last one too, which is why the expected text ends in one.
  for (const auto& [key, value] : json.items()) keys += key + " ";
  EXPECT_EQ(keys,
            "table_name new_table_name added_columns modified_columns dropped_columns "
            "added_indexes modified_indexes dropped_indexes added_foreign_keys "
            "modified_foreign_keys dropped_foreign_keys ");
  // Checks the written order by itself: a writer and a reader that both reversed a list would
  // still pass the round trip.
  EXPECT_EQ(json["dropped_columns"].dump(), R"(["old1","old2"])");

  // Through text, as it crosses the bridge.
  Result<TableSchemaDiff> back = DecodeTableSchemaDiff(Json::parse(json.dump()));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, diff);
}

TEST(ModelJson, ReadsNullAndMissingAsEmptyAndIgnoresUnknownKeys) {
  // Covers unknown keys at two levels, null for a boolean and for strings, a null list element, a
  // null list, an empty list and lists that are absent altogether.
  Result<TableSchemaDiff> diff = DecodeTableSchemaDiff(Json::parse(R"({
    "table_name": "t", "future_key": {"x": [1, 2]},
    "added_columns": [{"name": "a", "data_type": "INT", "nullable": null, "default": null,
                       "comment": null, "collation": null, "unknown": 5}, null],
    "modified_columns": null,
    "dropped_columns": []
  })"));
  ASSERT_TRUE(diff.has_value()) << diff.error().message;
  EXPECT_EQ(diff->table_name, "t");
  EXPECT_EQ(diff->new_table_name, "");
  // A null element is not skipped but becomes a default column, so the count stays two. ASSERT
  // guards the indexing below.
  ASSERT_EQ(diff->added_columns.size(), 2u);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(diff->added_columns[0], (Column{.name = "a", .data_type = "INT"}));
  EXPECT_EQ(diff->added_columns[1], Column{});
  EXPECT_TRUE(diff->modified_columns.empty());
  EXPECT_TRUE(diff->dropped_columns.empty());
  EXPECT_TRUE(diff->dropped_foreign_keys.empty());

  Result<TableSchemaDiff> moved = DecodeTableSchemaDiff(Json::parse(
      R"({"modified_columns": [{"original_name": "x", "after": "", "name": "y"},
                               {"original_name": "z", "after": null}]})"));
  ASSERT_TRUE(moved.has_value()) << moved.error().message;
  ASSERT_EQ(moved->modified_columns.size(), 2u);
  // Compared as an optional, so a present empty text is told apart from the null of the second
  // entry, which reads as no value.
  EXPECT_EQ(moved->modified_columns[0].after, std::optional<std::string>(""));
  // The column's keys lie beside original_name and after, not in a nested object.
  EXPECT_EQ(moved->modified_columns[0].column.name, "y");
  EXPECT_EQ(moved->modified_columns[1].after, std::nullopt);

  // A null document reads as a default record, unlike a list or a string in its place, which is
  // refused.
  Result<Column> whole_null = DecodeColumn(Json(nullptr));
  ASSERT_TRUE(whole_null.has_value());
  EXPECT_EQ(*whole_null, Column{});
}

// The message is built from the record's kind, the path to the value and the type expected. List
// positions count from zero: "yes" for nullable in the second added column gives
// added_columns[1].nullable. A wrong type at the top has no path.
TEST(ModelJson, WrongTypesAnswerAnErrorNamingTheField) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"([1, 2])", "invalid table schema diff: expected an object"},
      {R"("t")", "invalid table schema diff: expected an object"},
      {R"({"table_name": 5})", "invalid table schema diff: table_name: expected a string"},
      {R"({"added_columns": {"name": "a"}})",
       "invalid table schema diff: added_columns: expected a list"},
      {R"({"added_columns": [{"name": "a"}, {"nullable": "yes"}]})",
       "invalid table schema diff: added_columns[1].nullable: expected a boolean"},
      {R"({"added_columns": [7]})",
       "invalid table schema diff: added_columns[0]: expected an object"},
      {R"({"dropped_columns": ["a", 3]})",
       "invalid table schema diff: dropped_columns[1]: expected a string"},
      {R"({"modified_columns": [{"after": false}]})",
       "invalid table schema diff: modified_columns[0].after: expected a string"},
      {R"({"modified_indexes": [{"columns": "a"}]})",
       "invalid table schema diff: modified_indexes[0].columns: expected a list"},
      {R"({"added_foreign_keys": [{"on_delete": 1}]})",
       "invalid table schema diff: added_foreign_keys[0].on_delete: expected a string"},
  };
  for (const Case& c : cases) {
    Result<TableSchemaDiff> diff = DecodeTableSchemaDiff(Json::parse(c.json));
    // Reading error() needs a failed result, so an input that is accepted ends the whole test
    // here.
    ASSERT_FALSE(diff.has_value()) << c.json;
    EXPECT_EQ(diff.error().message, c.error) << c.json;
  }

  // Decoded on its own, a column names itself in the prefix and its path starts at its own field.
  Result<Column> column = DecodeColumn(Json::parse(R"({"comment": ["x"]})"));
  ASSERT_FALSE(column.has_value());
  EXPECT_EQ(column.error().message, "invalid column: comment: expected a string");
  // From here only the refusal is checked, not its wording. The number 1 does not pass for a
  // boolean.
  EXPECT_FALSE(DecodeIndex(Json::parse(R"({"is_unique": 1})")).has_value());
  EXPECT_FALSE(DecodeForeignKey(Json::parse(R"({"name": true})")).has_value());
  EXPECT_FALSE(DecodeDatabase(Json::parse(R"({"name": 1})")).has_value());
  EXPECT_FALSE(DecodeTable(Json::parse(R"({"type": {}})")).has_value());
}

// The library's own get<T>() reports a wrong type as its json exception.
TEST(ModelJson, GetThrowsTheLibraryExceptionOnWrongTypes) {
  // The text is well-formed, so parsing succeeds and only the conversion below can throw.
  Json bad = Json::parse(R"({"nullable": 1})");
  EXPECT_THROW(bad.get<Column>(), nlohmann::ordered_json::exception);
}

}  // namespace
}  // namespace morvane
