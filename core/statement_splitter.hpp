// Splitting SQL scripts into statements and finding the word that decides
// how a statement runs. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// Where a backslash escapes the next character inside quotes. MySQL reads
// it so in every quoted text; SQLite never does; PostgreSQL only inside
// E'...' strings, so 'C:\' is a whole string there.
enum class BackslashEscapes { kAllQuotes, kNone, kEStrings };

// Splits a script at semicolons outside quotes and comments. Quotes are
// single, double and backtick; comments are "--", "#" (to the line end) and
// block comments, and they stay in the statement text. Pieces without
// content are dropped; the comments and blanks of such a piece lead the next
// statement. Invalid UTF-8 reads as U+FFFD.
std::vector<std::string> SplitStatements(
    std::string_view script, BackslashEscapes escapes = BackslashEscapes::kAllQuotes);

// The statement's first word, skipping comments and leading blanks. Comments
// inside the word do not end it ("SEL/*x*/ECT" is "SELECT").
std::string FirstExecutableWord(std::string_view statement);

// True when the statement returns rows: its first word, upper-cased, is
// SELECT, SHOW, WITH, PRAGMA, EXPLAIN or DESCRIBE.
bool ReturnsRows(std::string_view statement);

// Trims Unicode white space at both ends.
std::string_view TrimSpace(std::string_view text);

}  // namespace morvane
