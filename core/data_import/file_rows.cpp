/*
 * Reads a CSV or JSON file chunk by chunk and delivers its rows as cells in a fixed column order.
 * Open settles the format, encoding, delimiter and columns from the start of the file, and keeps
 * the rows it had to read for that in ahead_. Next hands those out first, then gets more through
 * NextCsvRecord or NextJsonObject. Both consume text_ from pos_ and call Fill when it runs short.
 * A row that doesn't fit carries its own error and reading goes on, while a failed result means
 * the file can't be read further.
 */
#include "core/data_import/file_rows.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace morvane::data_import {
namespace {

std::string SystemError(int err) { return std::generic_category().message(err); }

// Keeping the nanoseconds lets Fill notice a change made within the same second as the last one.
int64_t MtimeNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::string Lower(std::string s) {
  // tolower is undefined for negative values, which a signed char gives for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// The ending is compared in lower case, so DATA.JSONL is read as JSON. Any other ending, or none,
// means CSV.
FileFormat FormatOfPath(const std::string& path) {
  const std::string lower = Lower(path);
  for (const char* ext : {".json", ".jsonl", ".ndjson"}) {
    if (lower.ends_with(ext)) return FileFormat::kJson;
  }
  return FileFormat::kCsv;
}

FileRows::~FileRows() {
  if (fd_ >= 0) ::close(fd_);
}

// The object owns the descriptor from the moment it is opened, so each early return below closes
// it through the destructor.
Result<std::unique_ptr<FileRows>> FileRows::Open(const std::string& path, ReadOptions options,
                                                 std::vector<std::string> json_columns) {
  std::unique_ptr<FileRows> f(new FileRows());
  f->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f->fd_ < 0) return Fail("failed to open file: " + SystemError(errno));
  struct stat st {};
  if (::fstat(f->fd_, &st) != 0) return Fail("failed to open file: " + SystemError(errno));
  if (S_ISDIR(st.st_mode)) return Fail("failed to open file: " + SystemError(EISDIR));
  // Size and time come from the open descriptor, not the path, so they describe the very file
  // being read. Fill compares against both.
  f->size_ = static_cast<uint64_t>(st.st_size);
  f->mtime_ns_ = MtimeNs(st);
  if (options.format == FileFormat::kAuto) options.format = FormatOfPath(path);

  // The first chunk tells the encoding.
  f->raw_.resize(kChunk);
  ssize_t n;
  do {
    n = ::read(f->fd_, f->raw_.data(), f->raw_.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Fail("failed to read file: " + SystemError(errno));
  f->raw_.resize(static_cast<size_t>(n));
  f->bytes_read_ = static_cast<uint64_t>(n);
  if (options.encoding == TextEncoding::kAuto) options.encoding = GuessEncoding(f->raw_);
  f->decoder_ = std::make_unique<TextDecoder>(options.encoding);
  // The error is stored, not returned, so that rows before the invalid bytes can still be read;
  // Fill reports it when more text is wanted.
  if (auto s = f->decoder_->Decode(f->raw_, f->text_); !s) f->decode_error_ = s.error();
  options.encoding = f->decoder_->encoding();
  if (n == 0) {
    f->eof_ = true;
    if (auto s = f->decoder_->Finish(f->text_); !s) return std::unexpected(s.error());
  }
  // Judged only when the first chunk held the whole file, since text could still follow a chunk of
  // blanks. A file of 0 bytes ends here too, because all_of is true for an empty range.
  if (!f->decode_error_ && f->bytes_read_ >= f->size_ &&
      std::all_of(f->text_.begin(), f->text_.end(),
                  [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; })) {
    return Fail("the file is empty");
  }
  // This copy is counted down as lines are passed, while options_.skip_lines keeps its value to
  // correct the line numbers.
  f->lines_to_skip_ = options.skip_lines;
  f->options_ = options;

  if (options.format == FileFormat::kCsv) {
    if (f->options_.delimiter == '\0') {
      // Detected past the skipped lines.
      size_t start = 0;
      // Only looks ahead: pos_ is left alone, and NextCsvRecord does the real skipping later.
      for (uint64_t k = 0; k < options.skip_lines && start < f->text_.size(); ++k) {
        size_t nl = f->text_.find('\n', start);
        start = nl == std::string::npos ? f->text_.size() : nl + 1;
      }
      f->options_.delimiter =
          DetectDelimiter(std::string_view(f->text_).substr(start, 64 << 10), options.quote);
    }
    f->csv_ = std::make_unique<CsvParser>(
        CsvDialect{f->options_.delimiter, f->options_.quote, f->options_.escape, f->options_.trim});
    // columns_ is still empty here, so blank lines before the first record are passed over.
    auto first = f->NextCsvRecord();
    if (!first) return std::unexpected(first.error());
    if (!*first) return Fail(options.skip_lines ? "the file has no lines after the skipped ones" : "the file is empty");
    const size_t count = f->record_.fields.size();
    for (size_t i = 0; i < count; ++i) {
      std::string name = options.header ? std::string(f->record_.Text(i)) : std::string();
      // A header of id,,name gives the columns id, column2 and name.
      if (name.empty()) name = "column" + std::to_string(i + 1);
      f->columns_.push_back(std::move(name));
    }
    if (!options.header) {
      // The first record is the first row.
      FileRow row;
      // record_ still holds the first record, and columns_ must be filled by now because ReadRow
      // sizes the row by it.
      if (auto r = f->ReadRow(row); !r) return std::unexpected(r.error());
      f->ahead_.push_back(std::move(row));
    }
    return f;
  }

  // JSON: the columns given, or the keys of the first rows.
  if (!json_columns.empty()) {
    f->columns_ = std::move(json_columns);
    // Should a name come twice, emplace keeps the first index.
    for (size_t i = 0; i < f->columns_.size(); ++i) f->column_index_.emplace(f->columns_[i], i);
    return f;
  }
  std::vector<std::pair<uint64_t, std::vector<JsonMember>>> rows;
  std::vector<std::string> errors;
  while (rows.size() < kKeyRows) {
    auto more = f->NextJsonObject();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    std::vector<JsonMember> members;
    auto read = ReadJsonObject(f->element_, f->element_line_, options.bool_as_number, members);
    errors.push_back(read ? std::string() : read.error().message);
    for (const JsonMember& m : members) {
      // Columns follow the order in which keys first appear: a row with a, then one with b and a,
      // gives the columns a, b. emplace reports true only for a new key.
      if (f->column_index_.emplace(m.key, f->columns_.size()).second) f->columns_.push_back(m.key);
    }
    rows.emplace_back(f->element_line_, std::move(members));
  }
  if (rows.empty()) return Fail("the file holds no rows");
  for (size_t r = 0; r < rows.size(); ++r) {
    FileRow row;
    row.line = rows[r].first;
    row.error = errors[r];
    // The rows are built after all keys are known, and each cell starts as null, so a key missing
    // from a row reads as null.
    row.cells.assign(f->columns_.size(), FileCell{{}, true});
    for (JsonMember& m : rows[r].second) {
      FileCell& cell = row.cells[f->column_index_[m.key]];
      cell.null = !m.value.has_value();
      if (m.value) cell.text = std::move(*m.value);
    }
    f->ahead_.push_back(std::move(row));
  }
  return f;
}

// Drops the consumed text and adds one decoded chunk. False means the end was reached with nothing
// left to read; true doesn't promise new characters, so callers go round their loop again.
Result<bool> FileRows::Fill() {
  // Invalid bytes end the file once the text before them is read.
  if (decode_error_) return std::unexpected(*decode_error_);
  if (eof_) return false;
  // Only the unread tail is kept, so memory doesn't grow with the file. This moves the text, so
  // pos_ must go back to 0 and no view into text_ may outlive the call.
  text_.erase(0, pos_);
  pos_ = 0;
  raw_.resize(kChunk);
  ssize_t n;
  do {
    n = ::read(fd_, raw_.data(), raw_.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Fail("failed to read file: " + SystemError(errno));
  raw_.resize(static_cast<size_t>(n));
  bytes_read_ += static_cast<uint64_t>(n);
  if (bytes_read_ > size_) {
    return Fail("the file changed while it was read: it grew past its " + std::to_string(size_) +
                " bytes");
  }
  if (n > 0) {
    if (auto s = decoder_->Decode(raw_, text_); !s) decode_error_ = s.error();
    return true;
  }
  eof_ = true;
  struct stat st {};
  // Too few bytes means the file shrank; the second fstat also catches one rewritten at the same
  // length, by its time.
  if (bytes_read_ < size_ || (::fstat(fd_, &st) == 0 && (static_cast<uint64_t>(st.st_size) != size_ ||
                                                         MtimeNs(st) != mtime_ns_))) {
    return Fail("the file changed while it was read (at byte " + std::to_string(bytes_read_) +
                " of " + std::to_string(size_) + "): nothing after that point can be trusted");
  }
  // Finish may still add text, which is why the answer depends on text_ and not on n.
  if (auto s = decoder_->Finish(text_); !s) return std::unexpected(s.error());
  return !text_.empty();
}

Result<bool> FileRows::NextCsvRecord() {
  while (true) {
    while (lines_to_skip_ > 0) {
      size_t nl = text_.find('\n', pos_);
      if (nl == std::string::npos) {
        // Marks the whole buffer as consumed, so that Fill discards it and a long skipped line
        // doesn't pile up in memory.
        pos_ = text_.size();
        auto more = Fill();
        if (!more) return std::unexpected(more.error());
        if (!*more && eof_ && pos_ >= text_.size()) return false;
        continue;
      }
      pos_ = nl + 1;
      --lines_to_skip_;
    }
    auto step = csv_->Next(text_, pos_, record_);
    if (!step) return std::unexpected(step.error());
    if (*step == CsvParser::Step::kRecord) {
      record_.line += options_.skip_lines;
      // With a single column a blank line is a row with an empty value, so there it is kept.
      if (record_.Blank() && columns_.size() != 1) continue;  // blank lines between rows
      return true;
    }
    // The unfinished record survives the refill because the parser has already copied its text
    // into record_.
    auto more = Fill();
    if (!more) return std::unexpected(more.error());
    if (!*more && eof_ && pos_ >= text_.size()) {
      auto last = csv_->Finish(record_);
      if (!last) return std::unexpected(last.error());
      if (*last) {
        record_.line += options_.skip_lines;
        if (record_.Blank() && columns_.size() != 1) return false;
      }
      return *last;
    }
  }
}

Result<bool> FileRows::NextJsonObject() {
  while (true) {
    auto step = json_.Next(text_, pos_, element_, element_line_);
    if (!step) return std::unexpected(step.error());
    if (*step == JsonRowSplitter::Step::kRow) return true;
    if (*step == JsonRowSplitter::Step::kEnd) {
      // Only blanks may follow the array.
      while (true) {
        // Going on to the end of the file lets the splitter reject stray text after the array, and
        // lets Fill make its check for a changed file.
        auto after = json_.Next(text_, pos_, element_, element_line_);
        if (!after) return std::unexpected(after.error());
        auto more = Fill();
        if (!more) return std::unexpected(more.error());
        if (!*more && eof_ && pos_ >= text_.size()) return false;
      }
    }
    auto more = Fill();
    if (!more) return std::unexpected(more.error());
    if (!*more && eof_ && pos_ >= text_.size()) {
      if (auto s = json_.Finish(); !s) return std::unexpected(s.error());
      return false;
    }
  }
}

// Turns record_ into cells and always answers true. A wrong field count goes into row.error: with
// 3 columns and 2 fields the third cell is null and the error reads "expected 3 fields, found 2".
// Extra fields are left out of the cells.
Result<bool> FileRows::ReadRow(FileRow& row) {
  row.line = record_.line;
  row.error.clear();
  const size_t want = columns_.size();
  const size_t have = record_.fields.size();
  // resize keeps the old cells and their buffers, so the loop has to set both text and null in
  // each one.
  row.cells.resize(want);
  for (size_t i = 0; i < want; ++i) {
    FileCell& cell = row.cells[i];
    if (i >= have) {
      cell.text.clear();
      cell.null = true;
      continue;
    }
    std::string_view text = record_.Text(i);
    // Quoting tells text from null: if null_text is NULL, a bare NULL is null, while "NULL" in
    // quotes is that text.
    cell.null = !record_.fields[i].quoted && text == options_.null_text;
    cell.text.assign(text);
  }
  if (have != want) {
    row.error = "expected " + std::to_string(want) + (want == 1 ? " field" : " fields") +
                ", found " + std::to_string(have);
  }
  return true;
}

Result<bool> FileRows::Next(FileRow& row) {
  if (ahead_next_ < ahead_.size()) {
    // The swap moves no cell text; the caller's old row stays in ahead_ until the last one is
    // taken and the list is cleared.
    std::swap(row, ahead_[ahead_next_++]);
    if (ahead_next_ == ahead_.size()) {
      ahead_.clear();
      ahead_next_ = 0;
    }
    return true;
  }
  if (options_.format == FileFormat::kCsv) {
    auto more = NextCsvRecord();
    if (!more) return std::unexpected(more.error());
    if (!*more) return false;
    return ReadRow(row);
  }
  auto more = NextJsonObject();
  if (!more) return std::unexpected(more.error());
  if (!*more) return false;
  row.line = element_line_;
  row.error.clear();
  row.cells.assign(columns_.size(), FileCell{{}, true});
  auto read = ReadJsonObject(element_, element_line_, options_.bool_as_number, members_);
  // A bad object doesn't end the file: the row goes out with its error and all cells null, and the
  // next call goes on behind it.
  if (!read) {
    row.error = read.error().message;
    return true;
  }
  for (JsonMember& m : members_) {
    auto it = column_index_.find(m.key);
    if (it == column_index_.end()) continue;  // a key that no column takes
    FileCell& cell = row.cells[it->second];
    cell.null = !m.value.has_value();
    if (m.value) cell.text = std::move(*m.value);
  }
  return true;
}

}  // namespace morvane::data_import
