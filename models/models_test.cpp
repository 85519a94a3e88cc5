/*
 * Pins down the exact JSON text of the stored records and the times inside them. The timestamp
 * tests cover the two readers, the strict RFC 3339 one and the looser one for stored times. The
 * record tests compare written text key by key, read records back, and check which input is
 * refused and with what message. Most expected texts are literal, so a renamed, added or reordered
 * key in a record shows up here as a failure.
 */
#include <gtest/gtest.h>

#include "models/query_history.hpp"
#include "models/saved_query.hpp"
#include "models/saved_tab.hpp"
#include "models/settings.hpp"
#include "models/timestamp.hpp"
#include "models/workspace.hpp"

namespace morvane::models {
namespace {

using namespace std::chrono;

// The text must be valid RFC 3339, since the result is dereferenced without a check; use it for
// literals only.
Timestamp At(const char* rfc3339) { return *ParseRfc3339(rfc3339); }

template <typename T>
std::string Dump(const T& value) {
  // Calling to_json directly and dumping without indentation gives compact text with the keys in
  // the order they were written.
  Json j;
  to_json(j, value);
  return j.dump();
}

TEST(TimestampTest, FormatsRfc3339WithTrimmedFractionAndOffset) {
  const TimePoint base = sys_days(year(2024) / 5 / 1) + hours(10) + minutes(20) + seconds(30);
  // A Timestamp is an instant plus an offset in seconds, and the offset moves only the text:
  // 10:20:30 UTC at -09:30 reads 00:50:30. Taking 11 hours off base gives 23:20:30 on April 30,
  // shown at -01:00 as 22:20:30. The 1969 case lies before the epoch, where its half second must
  // still count forward from 23:00:00, so rounding toward zero would give the wrong second.
  struct Case {
    Timestamp t;
    const char* want;
  } cases[] = {
      {{base, 0}, "2024-05-01T10:20:30Z"},
      {{base + milliseconds(120), 0}, "2024-05-01T10:20:30.12Z"},
      {{base + nanoseconds(1), 0}, "2024-05-01T10:20:30.000000001Z"},
      {{base, 2 * 3600}, "2024-05-01T12:20:30+02:00"},
      {{base, -(9 * 3600 + 30 * 60)}, "2024-05-01T00:50:30-09:30"},
      {{base - hours(11), -3600}, "2024-04-30T22:20:30-01:00"},
      {{sys_days(year(1969) / 12 / 31) + hours(23) + milliseconds(500), 0}, "1969-12-31T23:00:00.5Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatRfc3339(c.t), c.want);
    auto back = ParseRfc3339(c.want);
    ASSERT_TRUE(back) << c.want;
    EXPECT_EQ(*back, c.t) << c.want;
  }
}

TEST(TimestampTest, ParsesOnlyWhatEachReaderAccepts) {
  // The stored-time reader takes what the strict one takes, and also a space for the T, missing
  // seconds, a bare date and a missing zone, which it reads as UTC. Both refuse a day that does
  // not exist, hour 24, ten fraction digits, an offset without a colon and a month of one digit.
  struct Case {
    const char* text;
    bool rfc3339;
    const char* stored_as;  // RFC 3339 UTC of ParseStoredTime, or nullptr when refused
  } cases[] = {
      {"2024-05-01T10:20:30Z", true, "2024-05-01T10:20:30Z"},
      {"2024-05-01t10:20:30.5z", true, "2024-05-01T10:20:30.5Z"},
      {"2024-05-01T10:20:30+02:00", true, "2024-05-01T08:20:30Z"},
      {"2024-05-01 10:20:30", false, "2024-05-01T10:20:30Z"},
      {"2024-05-01 10:20:30.123", false, "2024-05-01T10:20:30.123Z"},
      {"2024-05-01 10:20", false, "2024-05-01T10:20:00Z"},
      {"2024-05-01", false, "2024-05-01T00:00:00Z"},
      {"2024-05-01T10:20:30", false, "2024-05-01T10:20:30Z"},
      {"2024-02-30T10:20:30Z", false, nullptr},
      {"2024-05-01T24:00:00Z", false, nullptr},
      {"2024-05-01T10:20:30.1234567891Z", false, nullptr},
      {"2024-05-01T10:20:30+0200", false, nullptr},
      {"2024-5-1T10:20:30Z", false, nullptr},
      {"yesterday", false, nullptr},
      {"", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseRfc3339(c.text).has_value(), c.rfc3339);
    auto stored = ParseStoredTime(c.text);
    // This must stop the test on a mismatch, because the comparison below would otherwise be given
    // a null stored_as.
    ASSERT_EQ(stored.has_value(), c.stored_as != nullptr);
    if (stored) {
      // The offset is folded into the instant, so the result prints with Z: 10:20:30+02:00 comes
      // out as 08:20:30Z.
      EXPECT_EQ(FormatRfc3339(*stored), c.stored_as);
    }
  }
}

TEST(RecordJsonTest, KeysAreWrittenInTheRecordsOrder) {
  // These records are filled by position, so a field inserted in the middle of a struct shifts the
  // values after it. The history entry stops at its time and leaves the fields about the run at
  // their defaults.
  SavedTab tab{"t1", "w", "c", "db", "SELECT 1", "Query 1", "query", "vertical", 2, true, false, "a.sql"};
  QueryHistory history{"h1", "w", "c", "db", "SELECT 1", At("2024-05-01T10:20:30Z")};
  SavedQuery top{"a.sql", "w", std::nullopt, "a", "query", "x", At("2024-05-01T10:20:30.5Z"),
                 At("2024-05-01T12:20:30+02:00")};
  SavedQuery nested = top;
  nested.parent_id = "sub";
  // Only two settings are given; the others must still be written, as zero, false or "".
  Settings settings;
  settings.appearance.theme = "dark";
  settings.editor.font_size = 14;

  // The expected text spells each key exactly, and the spelling is not uniform: savedQueriesPath
  // stands next to created_at.
  EXPECT_EQ(Dump(Workspace{"default", "Default Workspace", "", "2024-05-01T10:20:30Z"}),
            R"({"id":"default","name":"Default Workspace","savedQueriesPath":"","created_at":"2024-05-01T10:20:30Z"})");
  EXPECT_EQ(Dump(tab),
            R"({"id":"t1","workspaceId":"w","connectionId":"c","database":"db","query":"SELECT 1",)"
            R"("title":"Query 1","tabType":"query","orientation":"vertical","position":2,)"
            R"("isDirty":true,"isActive":false,"savedQueryPath":"a.sql"})");
  EXPECT_EQ(Dump(history),
            R"({"id":"h1","workspaceId":"w","connectionId":"c","database":"db","query":"SELECT 1",)"
            R"("createdAt":"2024-05-01T10:20:30Z","connectionName":"","failed":false,"error":"",)"
            R"("duration":null})");
  EXPECT_EQ(Dump(top),
            R"({"id":"a.sql","workspaceId":"w","parentId":null,"name":"a","itemType":"query",)"
            R"("content":"x","createdAt":"2024-05-01T10:20:30.5Z","updatedAt":"2024-05-01T12:20:30+02:00"})");
  // Only parent_id differs from the record above, so it is enough to find that one key with a text
  // in place of null.
  EXPECT_NE(Dump(nested).find(R"("parentId":"sub")"), std::string::npos);
  EXPECT_EQ(Dump(settings),
            R"({"appearance":{"theme":"dark","sidebar_collapsed":false},)"
            R"("editor":{"font_size":14,"tab_size":0,"word_wrap":false,"auto_autocomplete":false,"editor_theme":""}})");

  // The flag decides only how an empty list looks, null or []. A list with one item is an array
  // either way, even when that item is an empty record.
  EXPECT_EQ(EncodeList(std::vector<SavedTab>{}, true).dump(), "null");
  EXPECT_EQ(EncodeList(std::vector<SavedQuery>{}, false).dump(), "[]");
  EXPECT_EQ(EncodeList(std::vector<Workspace>{Workspace{}}, true).size(), 1u);
}

// The listing's hand-written text says what to_json says, awkward texts
// included (bad UTF-8 replaced, as the bridge dumps records).
TEST(RecordJsonTest, ASavedQueryWrittenByHandMatchesItsRecord) {
  SavedQuery plain{"a.sql", "w", std::nullopt, "a", "query", "x", At("2024-05-01T10:20:30.5Z"),
                   At("2024-05-01T12:20:30+02:00")};
  // The explicit length of 21 keeps the bytes after the embedded NUL; without it the content would
  // end after 17. The only invalid UTF-8 is the \xff in the content.
  SavedQuery awkward{"s \"q\"/\xc3\xa9t\xc3\xa9 \\.sql", "w", "s \"q\"", "\xc3\xa9t\xc3\xa9 \\", "query",
                     std::string("line\n\ttab \x01 \xff bad\0nul", 21), At("2024-05-01T10:20:30Z"),
                     At("2024-05-01T10:20:31-03:00")};
  SavedQuery folder{"s", "w", std::nullopt, "s", "folder", "", At("2024-05-01T10:20:30Z"),
                    At("2024-05-01T10:20:30Z")};
  for (const SavedQuery& q : {plain, awkward, folder}) {
    std::string text;
    AppendJson(text, q);
    // By default dump throws on invalid UTF-8, so the record's side needs the replacing handler to
    // yield text for the awkward query. Both sides are then parsed, which makes differences in
    // escaping irrelevant.
    Json j;
    to_json(j, q);
    // The same values; a bad byte may be written as its escape.
    EXPECT_EQ(Json::parse(text), Json::parse(j.dump(-1, ' ', false, Json::error_handler_t::replace)));
    // The awkward id has quotes, a slash, accents and a backslash but no bad byte, so it must come
    // back exactly.
    EXPECT_EQ(Decode<SavedQuery>(Json::parse(text))->id, q.id);
  }
}

TEST(RecordJsonTest, WhatWasWrittenReadsBackTheSame) {
  // The position of -1 takes the signed branch of the integer reader, which the positive positions
  // elsewhere do not reach.
  SavedTab tab{"t1", "w", "c", "db", "q", "T", "table-data", "horizontal", -1, false, true, ""};
  QueryHistory history{"h", "w", "c", "db", "q", At("2024-05-01T10:20:30.123Z")};
  SavedQuery query{"s/a.sql", "w", "s", "a", "query", "x", At("2024-05-01T10:20:30Z"),
                   At("2024-05-01T10:20:31-03:00")};
  // One value serves all three records. That works because the writers replace it with a new
  // object, so no key of the record before is left over.
  Json j;
  to_json(j, tab);
  EXPECT_EQ(Decode<SavedTab>(j), tab);
  to_json(j, history);
  EXPECT_EQ(Decode<QueryHistory>(j), history);
  to_json(j, query);
  EXPECT_EQ(Decode<SavedQuery>(j), query);
}

// The interface's own form of a history entry: ISO time with milliseconds.
TEST(RecordJsonTest, ReadsWhatTheInterfaceSends) {
  // The key "extra" is unknown and must be skipped whatever its value. With no "duration" the
  // field stays empty, which is not the same as a run of 0 microseconds.
  auto h = DecodeText<QueryHistory>(
      R"({"id":"","workspaceId":"w","connectionId":"c","database":"d","query":"SELECT 1",)"
      R"("createdAt":"2024-05-01T10:20:30.123Z","extra":[1,2]})");
  ASSERT_TRUE(h) << h.error().message;
  EXPECT_EQ(h->workspace_id, "w");
  EXPECT_EQ(h->created_at, At("2024-05-01T10:20:30.123Z"));
  EXPECT_EQ(h->duration_us, std::nullopt);

  // How the run went, as the editor records it; a duration must be a whole
  // number of microseconds, none below zero.
  auto ran = DecodeText<QueryHistory>(
      R"({"query":"SELECT 1","connectionName":"Shop","failed":true,"error":"no such table: t","duration":1520})");
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->connection_name, "Shop");
  EXPECT_TRUE(ran->failed);
  EXPECT_EQ(ran->error, "no such table: t");
  EXPECT_EQ(ran->duration_us, 1520);
  // The values fail at different points: 1.5 and "12" in the integer reader, -1 only at the sign
  // check that follows it.
  for (const char* bad : {R"({"duration":-1})", R"({"duration":1.5})", R"({"duration":"12"})"}) {
    EXPECT_FALSE(DecodeText<QueryHistory>(bad)) << bad;
  }

  // An empty object is a valid item and gives a default record, so the list keeps its length and
  // order. Null in place of the list reads as an empty list.
  auto tabs = DecodeList<SavedTab>(Json::parse(R"([{"id":"a","position":3,"isDirty":true}, {}])"));
  ASSERT_TRUE(tabs) << tabs.error().message;
  ASSERT_EQ(tabs->size(), 2u);
  EXPECT_EQ((*tabs)[0].position, 3);
  EXPECT_TRUE((*tabs)[0].is_dirty);
  EXPECT_EQ((*tabs)[1], SavedTab{});
  EXPECT_TRUE(DecodeList<SavedTab>(Json(nullptr))->empty());
}

TEST(RecordJsonTest, MissingKeysAndNullsLeaveFieldsEmptyAndWrongTypesAreErrors) {
  // Null for a key, null for the whole record and a missing key all end in the same default
  // record.
  EXPECT_EQ(DecodeText<SavedTab>(R"({"id": null, "position": null})"), SavedTab{});
  EXPECT_EQ(DecodeText<SavedTab>("null"), SavedTab{});
  EXPECT_EQ(DecodeText<SavedQuery>(R"({"parentId": null})")->parent_id, std::nullopt);

  // Errors about a field name its key, while a value that is no object names the record.
  // 3000000000 is a whole number but exceeds the 2147483647 of a 32-bit integer, and it gets the
  // same message as 1.5 because the JSON library calls both "number".
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"position": "3"})", "cannot read string into field position of type integer"},
      {R"({"position": 1.5})", "cannot read number into field position of type integer"},
      {R"({"position": 3000000000})", "cannot read number into field position of type integer"},
      {R"({"isDirty": 1})", "cannot read number into field isDirty of type boolean"},
      {R"({"title": false})", "cannot read boolean into field title of type string"},
      {R"([1])", "cannot read array into saved tab"},
      {R"("tab")", "cannot read string into saved tab"},
  };
  for (const Case& c : cases) {
    auto r = DecodeText<SavedTab>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error);
  }
  // The form with a space is accepted by ParseStoredTime but not in JSON, where the strict reader
  // is used.
  auto bad_time = DecodeText<QueryHistory>(R"({"createdAt": "2024-05-01 10:20:30"})");
  ASSERT_FALSE(bad_time);
  EXPECT_EQ(bad_time.error().message, "field createdAt: not an RFC 3339 time");
  // Broken JSON must come back as an error and not as an exception; the message is the parser's
  // own, so it is not compared.
  EXPECT_FALSE(DecodeText<SavedTab>("{"));
  // One bad item fails the whole list, with no partial result, and a lone object is not taken for
  // a list of one.
  EXPECT_FALSE(DecodeList<SavedTab>(Json::parse(R"([{"id": 1}])")));
  EXPECT_FALSE(DecodeList<SavedTab>(Json::parse(R"({"id": "a"})")));
}

}  // namespace
}  // namespace morvane::models
