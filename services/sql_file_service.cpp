/*
 * Previews SQL files and runs them in the background, one detached thread per run. RunSqlFile
 * opens the file, registers a shared Run and starts Execute, which feeds the file to the engine in
 * chunks and records each result. Callers poll the run by its id and may stop it. The service's
 * mutex guards the table of runs and the count of active ones, and each Run has its own mutex for
 * its record. The destructor cancels all runs and waits until no thread is left.
 */
#include "services/sql_file_service.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "base/uuid.hpp"
#include "core/script_runner.hpp"
#include "helpers/fd.hpp"

namespace morvane::services {
namespace {

using helpers::Fd;
using Clock = std::chrono::steady_clock;

constexpr size_t kChunk = 1 << 20;
// The statement text a summary shows: its first line, cut to this many bytes.
constexpr size_t kMaxStatementText = 200;

std::string SystemError(int err) { return std::generic_category().message(err); }

// The file in chunks. A file cut short while it runs is an error; one that
// grows is read to its new end.
class FileReader : public ScriptReader {
 public:
  // Takes over the descriptor, which closes together with the reader.
  FileReader(int fd, uint64_t size) : fd_(fd), size_(size), buf_(kChunk) {}

  uint64_t bytes_read() const { return read_; }

  // The view points into buf_, so it holds only until the next call. An empty view means the end
  // of the file.
  Result<std::string_view> Read() override {
    ssize_t n;
    // A signal can interrupt a read before any data arrives; that is no failure, so the read is
    // repeated.
    do {
      n = ::read(fd_.get(), buf_.data(), buf_.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Fail("failed to read file: " + SystemError(errno));
    // With a size of 1000 at the start and an end after 600 bytes, the run fails instead of
    // passing off a shortened script as complete.
    if (n == 0 && read_ < size_) {
      return Fail("the file changed while it ran: it ends at byte " + std::to_string(read_) +
                  " of " + std::to_string(size_));
    }
    read_ += static_cast<uint64_t>(n);
    return std::string_view(buf_.data(), static_cast<size_t>(n));
  }

 private:
  Fd fd_;
  const uint64_t size_;
  uint64_t read_ = 0;
  std::vector<char> buf_;
};

// The first line of a statement's content, cut on a character boundary.
std::string FirstLine(const RanStatement& s) {
  // substr throws when its start lies past the end, so the offset is limited to the text's length.
  std::string_view text = s.text.substr(std::min(s.content, s.text.size()));
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (text.size() <= kMaxStatementText) return std::string(text);
  // Bytes of the form 10xxxxxx continue a UTF-8 character. If a two-byte character starts at byte
  // 199, byte 200 continues it, so the cut moves back to 199 and the character is left out whole.
  size_t cut = kMaxStatementText;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "…";
}

}  // namespace

// Shared between the table, the worker thread and callers polling it, so a run dropped from the
// table lives on while someone still uses it.
struct SqlFileService::Run {
  std::mutex mu;
  models::SqlFileRun record;  // guarded by mu
  db::CancelSource stop;
  Clock::time_point started = Clock::now();

  models::SqlFileRun Snapshot() {
    std::lock_guard lock(mu);
    models::SqlFileRun copy = record;
    // While the run goes on the elapsed time is worked out at each call; afterwards the value
    // stored by Execute stays fixed.
    if (copy.state == "running") {
      copy.elapsed_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    }
    return copy;
  }
};

SqlFileService::~SqlFileService() {
  StopAll();
  std::unique_lock lock(mu_);
  // The worker threads are detached and use this object, so it must not go away before the last
  // has counted itself out.
  idle_.wait(lock, [&] { return active_ == 0; });
}

Result<models::SqlFilePreview> SqlFileService::PreviewSqlFile(const std::string& path) {
  using models::SqlFilePreview;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Logged("failed to preview sql file", Error{"failed to open file: " + SystemError(errno)});
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return Logged("failed to preview sql file", Error{"failed to open file: " + SystemError(errno)});
  }
  if (S_ISDIR(st.st_mode)) {
    return Logged("failed to preview sql file", Error{"failed to open file: " + SystemError(EISDIR)});
  }
  // One byte more than the limit is read, which shows whether the file goes on and lets the
  // boundary check look at the byte after the cut.
  std::string buf(SqlFilePreview::kMaxBytes + 1, '\0');
  size_t got = 0;
  // A read may return fewer bytes than asked for, so it is repeated until the buffer is full or
  // the file ends.
  while (got < buf.size()) {
    ssize_t n = ::read(fd.get(), buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Logged("failed to preview sql file", Error{"failed to read file: " + SystemError(errno)});
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  buf.resize(got);

  SqlFilePreview preview;
  preview.path = path;
  preview.bytes = static_cast<uint64_t>(st.st_size);
  size_t end = 0;
  size_t lines = 0;
  // Each round takes one whole line. For "a\nb" the end moves to 2, then no newline is left and
  // the rest is taken, so it ends at 3.
  while (end < buf.size() && end < SqlFilePreview::kMaxBytes && lines < SqlFilePreview::kMaxLines) {
    size_t nl = buf.find('\n', end);
    if (nl == std::string::npos || nl >= SqlFilePreview::kMaxBytes) {
      end = std::min(buf.size(), SqlFilePreview::kMaxBytes);
      break;
    }
    end = nl + 1;
    ++lines;
  }
  // Never cut a character in two.
  if (end < buf.size()) {
    while (end > 0 && (static_cast<unsigned char>(buf[end]) & 0xC0) == 0x80) --end;
  }
  preview.head = buf.substr(0, end);
  // Either the head stops before the bytes that were read, or the file is larger than what was
  // read.
  preview.truncated = end < buf.size() || preview.bytes > buf.size();
  return preview;
}

Result<models::SqlFileRun> SqlFileService::RunSqlFile(const std::string& session_id,
                                                      const std::string& path) {
  if (!engine_->GetSession(session_id)) {
    return Logged("failed to run sql file", Error{kSessionNotFound});
  }
  // Opening here and not in the thread gives the caller the error at once, and the run keeps this
  // file even if the path is later renamed.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Logged("failed to run sql file", Error{"failed to open file: " + SystemError(errno)});
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return Logged("failed to run sql file", Error{"failed to open file: " + SystemError(errno)});
  }
  if (S_ISDIR(st.st_mode)) {
    return Logged("failed to run sql file", Error{"failed to open file: " + SystemError(EISDIR)});
  }

  auto run = std::make_shared<Run>();
  run->record.id = NewUuid();
  run->record.session_id = session_id;
  run->record.path = path;
  run->record.state = "running";
  run->record.bytes_total = static_cast<uint64_t>(st.st_size);
  {
    // The run is listed and counted before its thread starts, because Execute lowers active_ and a
    // quick run could otherwise finish first.
    std::lock_guard lock(mu_);
    runs_[run->record.id] = run;
    ++active_;
  }
  try {
    std::thread([this, run, fd = fd.release()] { Execute(run, fd); }).detach();
  } catch (const std::system_error& e) {
    // No thread will run Execute for this entry, so its registration is undone here; otherwise the
    // destructor would wait for ever.
    std::lock_guard lock(mu_);
    runs_.erase(run->record.id);
    --active_;
    return Logged("failed to run sql file", Error{std::string("failed to start the run: ") + e.what()});
  }
  log::Info("sql file run started", {{"sessionID", session_id}, {"path", path}});
  return run->Snapshot();
}

void SqlFileService::Execute(const std::shared_ptr<Run>& run, int fd) {
  // What the engine reports goes into the record as it happens.
  struct Recorder : ScriptObserver {
    explicit Recorder(Run& r) : run(r) {}
    void Statement(const RanStatement& s, SQLResult&& result) override {
      std::lock_guard lock(run.mu);
      models::SqlFileRun& r = run.record;
      ++r.statements;
      r.bytes_done = s.bytes_done;
      r.rows_affected += result.affected_rows;
      if (result.error.empty()) return;
      ++r.error_count;
      // error_count goes on counting after the list is full, so it can be larger than the number
      // of errors kept.
      if (r.errors.size() < models::SqlFileRun::kMaxErrors) {
        r.errors.push_back({s.line, FirstLine(s), result.error});
      }
    }
    void Progress(uint64_t bytes_done) override {
      std::lock_guard lock(run.mu);
      run.record.bytes_done = bytes_done;
    }
    Run& run;
  } recorder(*run);

  FileReader reader(fd, run->record.bytes_total);
  Status outcome;
  {
    // A cancel of the session stops the run; the hook ends with this block.
    db::CancelHook follow;
    if (SessionPtr session = engine_->GetSession(run->record.session_id)) {
      // The hook holds its own reference to the run, so a cancel that arrives late still finds it
      // alive.
      follow = session->ctx().OnCancel([run] { run->stop.Cancel(); });
    }
    outcome = engine_->RunScript(run->record.session_id, reader, run->stop.Token(), recorder);
  }

  std::string id, session_id;
  uint64_t statements = 0;
  {
    std::lock_guard lock(run->mu);
    models::SqlFileRun& r = run->record;
    // A failure is tested first, so a run that was both stopped and failed shows as failed, with
    // its error.
    if (!outcome) {
      r.state = "failed";
      r.error = outcome.error().message;
    } else if (run->stop.Token().Cancelled()) {
      r.state = "stopped";
    } else {
      r.state = "done";
      r.bytes_done = reader.bytes_read();  // blanks and comments after the last statement too
    }
    r.elapsed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - run->started).count();
    // Copied out under the lock so that the logging below can do without it.
    id = r.id;
    session_id = r.session_id;
    statements = r.statements;
  }
  if (!outcome) {
    log::Error("failed to run sql file", {{"error", outcome.error().message}, {"sessionID", session_id}});
  } else {
    log::Info("sql file run ended",
              {{"sessionID", session_id}, {"count", std::to_string(statements)}});
  }

  std::lock_guard lock(mu_);
  ended_.push_back(id);
  // Only ended runs enter this queue, so a running one is never dropped. Once more than kKeptRuns
  // have ended the oldest go first, and their ids are then unknown to callers.
  while (ended_.size() > kKeptRuns) {
    runs_.erase(ended_.front());
    ended_.pop_front();
  }
  // Must stay the last use of the service's members: after this the destructor may go on.
  // Notifying under the lock keeps idle_ alive until the call is done.
  --active_;
  idle_.notify_all();
}

Result<models::SqlFileRun> SqlFileService::GetSqlFileRun(const std::string& run_id) {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(mu_);
    auto it = runs_.find(run_id);
    if (it == runs_.end()) return Fail("sql file run not found");
    run = it->second;
  }
  return run->Snapshot();
}

Status SqlFileService::StopSqlFile(const std::string& run_id) {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(mu_);
    auto it = runs_.find(run_id);
    if (it == runs_.end()) return Logged("failed to stop sql file", Error{"sql file run not found"});
    run = it->second;
  }
  // This only asks for the stop and does not wait for it; the state changes when Execute finishes.
  // An ended run that is still kept accepts the call and keeps its recorded state.
  run->stop.Cancel();
  log::Info("sql file run stopped", {{"id", run_id}});
  return {};
}

void SqlFileService::StopAll() {
  std::lock_guard lock(mu_);
  // Ended runs still in the table are cancelled too, which does not change their records.
  for (auto& [id, run] : runs_) run->stop.Cancel();
}

}  // namespace morvane::services
