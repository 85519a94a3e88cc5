/*
 * Previews data files and loads them into database tables on background threads. Both entry points
 * turn the caller's options into reader options and open the file through one reader, so a bad
 * option or an unreadable file is refused before any run exists. Starting an import checks the
 * request, registers a shared run record, then hands the open reader and a load plan to a detached
 * thread. That thread reports through the record under the record's own mutex, while the service
 * mutex guards the table of runs and the count of active threads. The two mutexes are not held
 * together, and destruction waits for the active count to reach zero.
 */
#include "services/data_import_service.hpp"

#include <chrono>
#include <set>
#include <system_error>
#include <thread>

#include "base/log.hpp"
#include "base/uuid.hpp"
#include "core/data_import/file_rows.hpp"
#include "core/data_import/table_loader.hpp"
#include "core/data_import/type_inference.hpp"

namespace morvane::services {
namespace {

using Clock = std::chrono::steady_clock;
namespace di = data_import;

// Whatever is not JSON comes out as "csv", so the format passed in should be the one the reader
// settled on.
const char* FormatName(di::FileFormat f) { return f == di::FileFormat::kJson ? "json" : "csv"; }

// An allowed empty text becomes '\0', which callers read as "not given". The size is counted in
// bytes, so a tab passes, while "||" and a character of two UTF-8 bytes are both refused.
Result<char> OneCharacter(const std::string& text, const char* what, bool may_be_empty) {
  if (text.empty() && may_be_empty) return '\0';
  if (text.size() != 1 || text[0] == '\n' || text[0] == '\r') {
    return Fail(std::string("the ") + what + " must be one character" +
                (may_be_empty ? " or none" : "") + ": " + text);
  }
  return text[0];
}

// Stops at the first option that does not parse. The preview and the import both come through
// here, so the same options give the same reading of a file.
Result<di::ReadOptions> ReadOptionsOf(const models::DataFileOptions& o) {
  di::ReadOptions r;
  if (o.format == "csv") {
    r.format = di::FileFormat::kCsv;
  } else if (o.format == "json") {
    r.format = di::FileFormat::kJson;
  } else if (o.format.empty() || o.format == "auto") {
    r.format = di::FileFormat::kAuto;
  } else {
    return Fail("unknown file format: " + o.format);
  }
  auto encoding = di::ParseEncoding(o.encoding);
  if (!encoding) return std::unexpected(encoding.error());
  r.encoding = *encoding;
  auto delimiter = OneCharacter(o.delimiter, "delimiter", true);
  if (!delimiter) return std::unexpected(delimiter.error());
  auto quote = OneCharacter(o.quote, "quote character", true);
  if (!quote) return std::unexpected(quote.error());
  auto escape = OneCharacter(o.escape, "escape character", true);
  if (!escape) return std::unexpected(escape.error());
  // Two empty options are both '\0' and would compare equal, so the check runs only when a
  // delimiter is given: "," with "," is refused, none with none passes.
  if (*delimiter && *delimiter == *quote) return Fail("the delimiter and the quote character must differ");
  r.delimiter = *delimiter;
  r.quote = *quote;
  r.escape = *escape;
  r.header = o.header;
  r.null_text = o.null_text;
  r.trim = o.trim;
  r.skip_lines = o.skip_lines;
  return r;
}

// Starts from the options asked for and overwrites what the reader settled, so the quote, escape,
// header and other fields go back as they came.
models::DataFileOptions OptionsOf(const models::DataFileOptions& asked, const di::ReadOptions& used) {
  models::DataFileOptions out = asked;
  out.format = FormatName(used.format);
  out.encoding = di::EncodingName(used.encoding);
  // A JSON file has no delimiter to report, so the one asked for stays.
  if (used.format == di::FileFormat::kCsv) out.delimiter = std::string(1, used.delimiter);
  return out;
}

// A CSV field: quoted when it holds a delimiter, quote or line break, or
// blanks at its ends; NULL as an empty field.
void AppendCsvField(std::string& out, const di::FileCell& cell) {
  const std::string& t = cell.text;
  // NULL writes nothing while empty text is written as "", which keeps the two apart when the file
  // is read back.
  if (cell.null) return;
  // The empty test comes first because front() and back() are undefined on an empty string.
  const bool quote = t.empty() || t.find_first_of(",\"\r\n") != std::string::npos ||
                     t.front() == ' ' || t.back() == ' ';
  if (!quote) {
    out += t;
    return;
  }
  out += '"';
  for (char c : t) {
    // A quote inside a quoted field is doubled: a "b" is written as "a ""b""".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

// State of one import, shared by the table of runs, the loading thread and a caller that is
// reading it. Shared ownership lets the table drop an ended run while someone still holds it. The
// columns are filled in before the thread starts and not changed afterwards, so they are read
// without the lock.
struct DataImportService::Run {
  std::mutex mu;
  models::ImportRun record;             // guarded by mu
  std::vector<di::RejectedRow> kept;    // guarded by mu; the first kKeptRejects
  std::vector<std::string> columns;     // the file's, for the rejects file
  db::CancelSource stop;
  Clock::time_point started = Clock::now();

  // Copies the record under the lock so a caller gets figures that belong together. The elapsed
  // time is worked out here while the run goes on; once it has ended, the value stored by the
  // loading thread stands.
  models::ImportRun Snapshot() {
    std::lock_guard lock(mu);
    models::ImportRun copy = record;
    if (copy.state == "running") {
      copy.elapsed_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    }
    return copy;
  }
};

DataImportService::~DataImportService() {
  // StopAll takes mu_ itself, so it has to return before the lock below. The loading threads are
  // detached and use this object, so waiting for the count is what keeps it alive for them.
  StopAll();
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return active_ == 0; });
}

Result<models::DataFilePreview> DataImportService::PreviewDataFile(
    const std::string& connection_id, const std::string& path,
    const models::DataFileOptions& options) {
  auto config = connections_.GetConfig(connection_id);
  if (!config) return Logged("failed to preview data file", config.error());
  // An unknown driver name falls back to SQLite, which here affects just the type names offered.
  const db::DriverKind kind = config->driver.kind().value_or(db::DriverKind::kSqlite);
  auto read = ReadOptionsOf(options);
  if (!read) return std::unexpected(read.error());
  auto rows = di::FileRows::Open(path, *read);
  if (!rows) return Logged("failed to preview data file", rows.error());

  models::DataFilePreview preview;
  preview.path = path;
  preview.bytes = (*rows)->bytes_total();
  preview.options = OptionsOf(options, (*rows)->options());
  const auto& columns = (*rows)->columns();
  std::vector<di::TypeGuess> guesses(columns.size());
  di::FileRow row;
  // Rows with errors count towards the limit too, so a file full of bad rows still ends the loop.
  while (preview.rows_read < models::DataFilePreview::kTypeRows) {
    auto more = (*rows)->Next(row);
    if (!more) {
      // Rows before a broken spot are still shown, with what broke.
      preview.problems.push_back(more.error().message);
      break;
    }
    if (!*more) break;
    ++preview.rows_read;
    // A bad row is noted and reading goes on, unlike a failed read, which ends the loop. After 20
    // problems further bad rows are passed over silently, and the line number is added only when
    // the message does not already begin with one.
    if (!row.error.empty()) {
      if (preview.problems.size() < 20) {
        preview.problems.push_back(row.error.starts_with("line ")
                                       ? row.error
                                       : "line " + std::to_string(row.line) + ": " + row.error);
      }
      continue;
    }
    for (size_t c = 0; c < columns.size(); ++c) {
      // Indexes one cell per column, which rests on the reader marking a row with the wrong number
      // of fields as an error, skipped above. NULLs are fed in separately, so they are not taken
      // for text.
      row.cells[c].null ? guesses[c].AddNull() : guesses[c].Add(row.cells[c].text);
    }
    // The types are guessed from more rows than are shown, so cells are copied only until the
    // display limit.
    if (preview.rows.size() < models::DataFilePreview::kRows) {
      std::vector<std::optional<std::string>> cells;
      for (const di::FileCell& cell : row.cells) {
        cells.push_back(cell.null ? std::nullopt : std::optional<std::string>(cell.text));
      }
      preview.rows.push_back(std::move(cells));
    }
  }
  // Reaching the limit exactly does not tell whether the file ended there, so one more read
  // decides it.
  if (preview.rows_read == models::DataFilePreview::kTypeRows) {
    auto more = (*rows)->Next(row);
    preview.more = more && *more;
  }
  for (size_t c = 0; c < columns.size(); ++c) {
    preview.columns.push_back(
        {columns[c], guesses[c].Kind(), guesses[c].TypeName(kind), guesses[c].nullable()});
  }
  return preview;
}

// Everything that can be refused is checked before the run is registered, so a failed check leaves
// no run behind. After registration, each way out must give back the pool and lower the active
// count.
Result<models::ImportRun> DataImportService::StartImport(const std::string& connection_id,
                                                         const std::string& database,
                                                         const models::ImportRequest& request) {
  auto fail = [](const Error& e) { return Logged("failed to start import", e); };
  auto config = connections_.GetConfig(connection_id);
  if (!config) return fail(config.error());
  if (request.mode != "all" && request.mode != "skip") {
    return fail(Error{"unknown import mode: " + request.mode});
  }
  auto read = ReadOptionsOf(request.options);
  if (!read) return fail(read.error());
  auto rows = di::FileRows::Open(request.path, *read);
  if (!rows) return fail(rows.error());
  auto entry = engine_->GetPoolByConfig(*config);
  if (!entry) return fail(entry.error());
  const std::string key = entry->key;

  di::LoadPlan plan;
  plan.kind = config->driver.kind().value_or(db::DriverKind::kSqlite);
  plan.schema = request.schema;
  plan.skip_bad_rows = request.mode == "skip";
  std::vector<std::pair<std::string, std::string>> table_columns;  // name, type
  if (request.new_table) {
    if (request.new_table->table_name.empty()) return fail(Error{"the new table needs a name"});
    if (request.new_table->added_columns.empty()) return fail(Error{"the new table needs columns"});
    // The pool is held just for this call and released before the result is looked at, so the
    // early return cannot leave it held.
    engine_->AcquirePool(key);
    auto sql = engine_->GenerateCreateTableSQL(key, database, *request.new_table);
    engine_->ReleasePool(key);
    if (!sql) return fail(sql.error());
    // The statement is only generated here and travels in the plan to the loader.
    plan.create_sql = *sql;
    plan.table = request.new_table->table_name;
    for (const Column& c : request.new_table->added_columns) table_columns.emplace_back(c.name, c.data_type);
  } else {
    engine_->AcquirePool(key);
    auto listed = engine_->ListColumns(key, database, request.table);
    engine_->ReleasePool(key);
    if (!listed) return fail(listed.error());
    // A listing without columns is taken to mean that the table does not exist.
    if (listed->empty()) return fail(Error{"table not found: " + request.table});
    plan.table = request.table;
    for (const Column& c : *listed) table_columns.emplace_back(c.name, c.data_type);
  }
  const auto& file_columns = (*rows)->columns();
  std::set<std::string> taken;
  for (const models::ImportMapping& m : request.mapping) {
    // Positions count from 0 and the message from 1: position 4 in a file of three columns gives
    // "the file has no column 5".
    if (m.file_column < 0 || static_cast<size_t>(m.file_column) >= file_columns.size()) {
      return fail(Error{"the file has no column " + std::to_string(m.file_column + 1)});
    }
    // Names must match exactly, upper and lower case included. The plan takes the name and type
    // from the table's side, not from the request.
    auto it = std::find_if(table_columns.begin(), table_columns.end(),
                           [&](const auto& c) { return c.first == m.column; });
    if (it == table_columns.end()) return fail(Error{"the table has no column " + m.column});
    // A table column may be filled once, but one file column may feed several table columns.
    if (!taken.insert(m.column).second) return fail(Error{"column " + m.column + " is mapped twice"});
    plan.columns.push_back({it->first, it->second, static_cast<size_t>(m.file_column)});
  }
  if (plan.columns.empty()) return fail(Error{"map at least one file column to a table column"});

  auto run = std::make_shared<Run>();
  run->record.id = NewUuid();
  run->record.path = request.path;
  run->record.table = plan.table;
  run->record.state = "running";
  run->record.mode = request.mode;
  run->record.bytes_total = (*rows)->bytes_total();
  run->columns = file_columns;
  {
    // Registered and counted before the thread exists, because its last step removes one from
    // active_ and the destructor relies on that count.
    std::lock_guard lock(mu_);
    runs_[run->record.id] = run;
    ++active_;
  }
  // This hold lasts for the whole run. The loading thread releases it, or the handler below does
  // when the thread cannot be started.
  engine_->AcquirePool(key);
  try {
    std::thread([this, run, key, database, plan = std::move(plan),
                 rows = std::shared_ptr<di::FileRows>(std::move(*rows))] {
      // Carries the loader's reports into the record. Each call takes the run's lock because
      // callers poll the record meanwhile.
      struct Recorder : di::LoadObserver {
        explicit Recorder(Run& r) : run(r) {}
        void Progress(const di::LoadCounts& c) override {
          std::lock_guard lock(run.mu);
          run.record.bytes_done = c.bytes_done;
          run.record.rows_inserted = c.rows_inserted;
          run.record.rows_rejected = c.rows_rejected;
        }
        void Rejected(di::RejectedRow&& row) override {
          std::lock_guard lock(run.mu);
          // Counts every rejected row but stores a limited number. The reason is copied for the
          // short list before the row is moved into the kept ones.
          ++run.record.rows_rejected;
          if (run.record.rejects.size() < models::ImportRun::kShownRejects) {
            run.record.rejects.push_back({row.line, row.reason});
          }
          if (run.kept.size() < models::ImportRun::kKeptRejects) run.kept.push_back(std::move(row));
        }
        Run& run;
      } recorder(*run);

      di::LoadOutcome outcome;
      const db::CancelToken stop = run->stop.Token();
      // The callback reports success however the load went, since the load's own result is in
      // outcome. A failure here therefore comes from WithConnection itself.
      Status connected = engine_->WithConnection(
          key, database, stop, [&](db::Conn& conn, db::DriverKind) -> Status {
            outcome = di::LoadRows(conn, *rows, plan, stop, recorder);
            return {};
          });
      engine_->ReleasePool(key);
      if (!connected) {
        // A stop that arrives before a connection was obtained ends the run as stopped, not
        // failed.
        outcome.state = stop.Cancelled() ? di::LoadOutcome::State::kStopped : di::LoadOutcome::State::kFailed;
        outcome.error = connected.error().message;
      }
      std::string id;
      {
        std::lock_guard lock(run->mu);
        models::ImportRun& r = run->record;
        // The state changes under the same lock as the final counts, so a poll cannot see an ended
        // state with old figures.
        r.state = outcome.state == di::LoadOutcome::State::kDone      ? "done"
                  : outcome.state == di::LoadOutcome::State::kStopped ? "stopped"
                                                                      : "failed";
        r.error = outcome.error;
        r.method = outcome.method;
        // Replaces the progress figure, which may have counted rows that a rollback then took
        // away.
        r.rows_inserted = outcome.counts.rows_inserted;
        // Keeps the higher of the two counts: 3 rows recorded during the load stay 3 even if the
        // outcome says 0.
        r.rows_rejected = std::max(r.rows_rejected, outcome.counts.rows_rejected);
        if (outcome.state == di::LoadOutcome::State::kDone) r.bytes_done = r.bytes_total;
        r.elapsed_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - run->started).count();
        id = r.id;
        if (r.state == "failed") {
          log::Error("import failed", {{"table", r.table}, {"error", r.error}});
        } else {
          log::Info("import ended", {{"table", r.table},
                                     {"state", r.state},
                                     {"count", std::to_string(r.rows_inserted)}});
        }
      }
      std::lock_guard lock(mu_);
      ended_.push_back(id);
      // Only ended runs are in this queue, so a running one is never dropped. With 16 kept, the
      // end of a 17th removes the oldest, and its id is no longer found.
      while (ended_.size() > kKeptRuns) {
        runs_.erase(ended_.front());
        ended_.pop_front();
      }
      --active_;
      // Notifying while mu_ is held keeps the destructor from finishing, and destroying idle_,
      // before this call returns.
      idle_.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    // Undoes the hold, the registration and the count. Without the last, the destructor would wait
    // forever for a thread that never ran.
    engine_->ReleasePool(key);
    std::lock_guard lock(mu_);
    runs_.erase(run->record.id);
    --active_;
    return fail(Error{std::string("failed to start the import: ") + e.what()});
  }
  log::Info("import started", {{"connectionId", connection_id}, {"table", run->record.table}});
  return run->Snapshot();
}

// Hands out shared ownership, so the run stays usable after mu_ is released even if it is dropped
// from the table meanwhile.
std::shared_ptr<DataImportService::Run> DataImportService::Find(const std::string& run_id) {
  std::lock_guard lock(mu_);
  auto it = runs_.find(run_id);
  return it == runs_.end() ? nullptr : it->second;
}

Result<models::ImportRun> DataImportService::GetImportRun(const std::string& run_id) {
  auto run = Find(run_id);
  if (!run) return Fail("import run not found");
  return run->Snapshot();
}

// Only asks for the stop and returns at once. The run reads "running" until the loading thread has
// finished, and a run that already ended keeps its state.
Status DataImportService::StopImport(const std::string& run_id) {
  auto run = Find(run_id);
  if (!run) return Fail("import run not found");
  run->stop.Cancel();
  log::Info("import stopped", {{"id", run_id}});
  return {};
}

// Works during a run as well as after it. The run's lock is held while the text is built, so the
// loader's reports wait that long.
Result<std::string> DataImportService::RejectsCsv(const std::string& run_id) {
  auto run = Find(run_id);
  if (!run) return Fail("import run not found");
  std::lock_guard lock(run->mu);
  if (run->kept.empty()) return Fail("the import rejected no rows");
  std::string out = "line,reason";
  for (const std::string& c : run->columns) {
    out += ',';
    AppendCsvField(out, di::FileCell{c, false});
  }
  out += '\n';
  for (const di::RejectedRow& row : run->kept) {
    out += std::to_string(row.line);
    out += ',';
    AppendCsvField(out, di::FileCell{row.reason, false});
    for (const di::FileCell& cell : row.cells) {
      out += ',';
      AppendCsvField(out, cell);
    }
    out += '\n';
  }
  return out;
}

// Cancels without waiting; ended runs still in the table get the call too, and their records do
// not change.
void DataImportService::StopAll() {
  std::lock_guard lock(mu_);
  for (auto& [id, run] : runs_) run->stop.Cancel();
}

}  // namespace morvane::services
