/*
 * Turns a held query result into either a file or a text for the clipboard. Both ways start from a
 * HeldView fetched from the engine, build a Table from its columns, rows and sort order, and hand
 * that to the writer of the chosen format. A file takes two calls, Prepare for the checks and the
 * view, then Write with that same view; Copy does the whole job in one. The settings are the state
 * that calls share, read once per table, so a change reaches the next export and not one under
 * way.
 */
#include "services/export_service.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/log.hpp"
#include "base/uuid.hpp"
#include "core/export/xlsx_export.hpp"
#include "helpers/files.hpp"

namespace morvane::services {
namespace {

using formats::Slice;
using formats::Table;
using formats::TextSink;

// Reads errno, so call it right after the system call that failed, before another call can
// overwrite it.
std::error_code LastError() { return {errno, std::generic_category()}; }

// Write sends a text format it doesn't know to the SQL writer, so a name added here needs its own
// branch there.
bool IsExportFormat(const std::string& f) {
  return f == "csv" || f == "json" || f == "sql" || f == "xlsx";
}

// Writes the text format's pieces to fd as the writer hands them on.
Status WriteText(const std::string& format, const Table& table, const std::string& table_name,
                 int fd, const std::filesystem::path& path) {
  TextSink sink([&](std::string_view piece) -> Status {
    while (!piece.empty()) {
      // write may take fewer bytes than offered: if it takes 4 of 10, the loop goes round again
      // with the remaining 6.
      ssize_t n = ::write(fd, piece.data(), piece.size());
      if (n < 0) {
        // The signal came before any byte was written, so the same piece is tried again.
        if (errno == EINTR) continue;
        return std::unexpected(helpers::FsError("write", path, LastError()));
      }
      piece.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  });
  const Slice all = Slice::All(table.rows.size(), table.columns.size());
  if (format == "csv") return formats::WriteCsv(table, all, sink);
  if (format == "json") return formats::WriteJsonObjects(table, all, sink);
  return formats::WriteSqlInsert(table, all, table_name, sink);
}

}  // namespace

void ExportService::ApplySettings(const models::ResultSettings& settings) {
  std::lock_guard lock(mu_);
  settings_ = settings;
}

// Both settings are copied under one lock, so a table can't mix the NULL text of one ApplySettings
// call with the time form of another.
formats::Options ExportService::OptionsFor(const HeldResult& result) const {
  formats::Options options;
  options.kind = result.kind;
  std::lock_guard lock(mu_);
  options.null_text = settings_.null_text;
  options.iso_times = settings_.iso_times;
  return options;
}

Result<HeldView> ExportService::Prepare(const std::string& session_id,
                                        const std::string& handle, const std::string& format) {
  if (!IsExportFormat(format)) return Logged("failed to export result", Error{"unknown export format: " + format});
  auto held = engine_->GetHeldView(session_id, handle);
  if (!held) return Logged("failed to export result", held.error());
  return held;
}

Status ExportService::Write(const HeldView& view, const std::string& format,
                            const std::string& table_name, const std::filesystem::path& path) {
  const HeldResult& result = *view.result;
  // Written under a temporary name beside the target and renamed over it
  // once complete.
  std::filesystem::path tmp = path;
  std::string suffix = NewUuid();
  suffix.resize(8);
  tmp += "." + suffix + ".tmp";
  const Table table{result.columns, result.rows, OptionsFor(result), view.order_span()};

  Status written;
  if (format == "xlsx") {
    written = formats::WriteXlsx(table, tmp.string());
  } else {
    // O_EXCL makes the open fail if the temporary name is taken, instead of writing into another
    // file. That is also why the return below needs no unlink: this call created nothing.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return Logged("failed to export result", helpers::FsError("open", path, LastError()));
    written = WriteText(format, table, table_name, fd, path);
    // close runs even after a failed write, and its own error counts only if there was none
    // before, so the first cause is the one reported.
    if (::close(fd) != 0 && written) written = std::unexpected(helpers::FsError("close", path, LastError()));
  }
  if (written && ::rename(tmp.c_str(), path.c_str()) != 0) {
    written = std::unexpected(helpers::FsError("rename", path, LastError()));
  }
  if (!written) {
    ::unlink(tmp.c_str());
    return Logged("failed to export result", written.error());
  }
  log::Info("result exported", {{"path", path.string()}, {"count", result.rows.size()}});
  return {};
}

Result<std::string> ExportService::Copy(const std::string& session_id, const std::string& handle,
                                        const std::string& format, const std::string& table_name,
                                        const formats::RowSelection& selection) {
  if (format != "sql" && format != "markdown" && format != "tsv" && format != "json") {
    return Logged("failed to copy result", Error{"unknown copy format: " + format});
  }
  auto held = engine_->GetHeldView(session_id, handle);
  if (!held) return Logged("failed to copy result", held.error());
  const HeldResult& result = *held->result;
  const Table table{result.columns, result.rows, OptionsFor(result), held->order_span()};
  auto slice = Slice::Of(selection, table.rows.size(), table.columns.size());
  if (!slice) return Logged("failed to copy result", slice.error());

  // What the page's clipboard and script engine take with room to spare.
  TextSink sink(size_t{256} << 20);
  Status done;
  if (format == "sql") {
    done = formats::WriteSqlInsert(table, *slice, table_name, sink);
  } else if (format == "markdown") {
    done = formats::WriteMarkdown(table, *slice, sink);
  } else if (format == "tsv") {
    done = formats::WriteTsv(table, *slice, sink);
  } else {
    // Rows are arrays here, so columns that share a name all keep their values, unlike the objects
    // of a JSON file.
    done = formats::WriteJsonRows(table, *slice, sink);
  }
  if (!done) return Logged("failed to copy result", done.error());
  return std::move(sink.text());
}

}  // namespace morvane::services
