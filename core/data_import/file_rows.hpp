// A data file read as rows, streamed from disk in chunks: the chosen
// format's options, the file's columns, and one row at a time with the line
// it starts on. Memory stays at a chunk and a row whatever the file's size.
//
// One FileRows reads one file, on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "core/data_import/csv_parser.hpp"
#include "core/data_import/json_rows.hpp"
#include "core/data_import/text_decoder.hpp"

namespace morvane::data_import {

enum class FileFormat { kAuto, kCsv, kJson };

// How a file is read, as the import dialog chose it.
struct ReadOptions {
  FileFormat format = FileFormat::kAuto;   // kAuto: by the file's extension
  TextEncoding encoding = TextEncoding::kAuto;
  char delimiter = '\0';  // '\0': detected among , ; tab |
  char quote = '"';       // '\0': none
  char escape = '"';      // '"' (doubled quotes), '\\' or '\0'
  bool header = true;     // the first record names the columns
  std::string null_text;  // an unquoted field equal to it is NULL
  bool trim = false;
  uint64_t skip_lines = 0;  // lines dropped before the first record
  bool bool_as_number = false;  // JSON true and false as 1 and 0
};

// A cell of a row: its text, or NULL.
struct FileCell {
  std::string text;
  bool null = false;
};

struct FileRow {
  uint64_t line = 0;             // the line the row starts on, from 1
  std::vector<FileCell> cells;   // one per column of the file
  std::string error;             // a row that cannot be read (ragged): why
};

class FileRows {
 public:
  // Opens the file and reads its start: the encoding, the delimiter, the
  // columns (the header's names, "column1"... without one, or for JSON the
  // keys of the first kKeyRows rows, in first-seen order). json_columns,
  // when given, are the columns of a JSON file instead.
  static Result<std::unique_ptr<FileRows>> Open(const std::string& path, ReadOptions options,
                                                std::vector<std::string> json_columns = {});
  ~FileRows();

  // The options with what was detected filled in.
  const ReadOptions& options() const { return options_; }
  const std::vector<std::string>& columns() const { return columns_; }

  // The next row into `row` (whose buffers are reused); false at the end.
  // A row with `error` set is one the caller rejects; a failure of the file
  // itself (its encoding, an open quote, a read error, a file changed while
  // read) ends the reading.
  Result<bool> Next(FileRow& row);

  uint64_t bytes_read() const { return bytes_read_; }
  uint64_t bytes_total() const { return size_; }

  static constexpr size_t kChunk = size_t{1} << 20;
  static constexpr size_t kKeyRows = 1000;

 private:
  FileRows() = default;
  // Reads and decodes the next chunk into text_; false at the end.
  Result<bool> Fill();
  Result<bool> NextCsvRecord();
  Result<bool> NextJsonObject();
  Result<bool> ReadRow(FileRow& row);

  int fd_ = -1;
  uint64_t size_ = 0;
  int64_t mtime_ns_ = 0;
  uint64_t bytes_read_ = 0;
  bool eof_ = false;
  ReadOptions options_;
  std::unique_ptr<TextDecoder> decoder_;
  std::optional<Error> decode_error_;
  std::string raw_;
  std::string text_;
  size_t pos_ = 0;
  uint64_t lines_to_skip_ = 0;
  std::unique_ptr<CsvParser> csv_;
  CsvRecord record_;
  JsonRowSplitter json_;
  std::string element_;
  uint64_t element_line_ = 0;
  std::vector<JsonMember> members_;
  std::vector<std::string> columns_;
  std::unordered_map<std::string, size_t> column_index_;
  // JSON rows read ahead to find the columns, given out first.
  std::vector<FileRow> ahead_;
  size_t ahead_next_ = 0;
};

// The format a file's name suggests: JSON for .json, .jsonl and .ndjson,
// CSV otherwise.
FileFormat FormatOfPath(const std::string& path);

}  // namespace morvane::data_import
