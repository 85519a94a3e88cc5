/*
 * Writes log lines to standard error and, once OpenFile has succeeded, to a file rotated by size.
 * Write builds one line, masking values on the way, and hands it to a shared logger that passes it
 * to its sinks; PrivateFileSink appends it to the file. The file's descriptor is also published in
 * a global atomic, updated at each reopening, so that a crash handler can write there without the
 * logger or its locks.
 */
#include "base/log.hpp"

#include <fcntl.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

namespace morvane::log {
namespace {

constexpr char kPattern[] = "%Y-%m-%d %H:%M:%S %l %v";

// -1 while no file is open. Atomic because a rotation may change it on one thread while a signal
// handler reads it on another.
std::atomic<int> g_file_fd{-1};

spdlog::logger& Logger() {
  static auto logger = [] {
    auto l = spdlog::stderr_logger_mt("morvane");
    l->set_pattern(kPattern);
    l->set_level(spdlog::level::info);
    l->flush_on(spdlog::level::debug);
    return l;
  }();
  return *logger;
}

std::string SystemText(int err) {
  std::string text = std::generic_category().message(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// Opened private, whatever the umask; a link in its place is refused, so
// the log cannot be pointed at another file.
int OpenPrivate(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // The mode given to open applies only to a file it creates, and the umask may narrow it; this
  // sets 0600 on a file that already existed too.
  if (fd >= 0) ::fchmod(fd, 0600);
  return fd;
}

// Each line is one write(2), unbuffered: what was logged before a crash
// is in the file.
class PrivateFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  PrivateFileSink(std::filesystem::path path, FileOptions options, int fd, size_t size)
      : path_(std::move(path)), options_(options), fd_(fd), size_(size) {}
  ~PrivateFileSink() override {
    if (fd_ >= 0) ::close(fd_);
  }

 protected:
  // base_sink calls this with its mutex held, so fd_ and size_ need no lock of their own.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    // An empty file is not rotated, so a single line longer than max_bytes is still written. With
    // max_bytes 100 and size_ 90, a line of 10 bytes fits and one of 11 rotates first.
    if (size_ > 0 && size_ + line.size() > options_.max_bytes) Rotate();
    if (fd_ < 0) {  // a rotation could not open the new file: try again
      fd_ = OpenPrivate(path_);
      g_file_fd.store(fd_);
      if (fd_ < 0) return;
    }
    const char* at = line.data();
    size_t left = line.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, at, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // a full disk loses log lines, never the program
      at += n;
      left -= static_cast<size_t>(n);
    }
    size_ += line.size();
  }
  void flush_() override {}

 private:
  std::filesystem::path Numbered(int n) const {
    return std::filesystem::path(path_.string() + "." + std::to_string(n));
  }

  void Rotate() {
    std::error_code ec;
    if (options_.keep > 0) {
      // Goes from the oldest down so that no rename overwrites a file still to be moved. With keep
      // 3, .3 is removed, .2 becomes .3, .1 becomes .2 and the live file becomes .1. Errors go to
      // ec and are ignored, as when a number does not exist yet.
      std::filesystem::remove(Numbered(options_.keep), ec);
      for (int n = options_.keep - 1; n >= 1; --n) {
        std::filesystem::rename(Numbered(n), Numbered(n + 1), ec);
      }
      std::filesystem::rename(path_, Numbered(1), ec);
    } else {
      std::filesystem::remove(path_, ec);
    }
    // The new file is open before the old descriptor goes, so a crash
    // handler never writes to a reused number.
    const int fresh = OpenPrivate(path_);
    g_file_fd.store(fresh);
    if (fd_ >= 0) ::close(fd_);
    fd_ = fresh;
    size_ = 0;
  }

  const std::filesystem::path path_;
  const FileOptions options_;
  int fd_;
  size_t size_;
};

bool NeedsQuotes(std::string_view v) {
  if (v.empty()) return true;
  for (unsigned char c : v) {
    if (c <= ' ' || c == '"' || c == '=' || c == '\\' || c == 0x7f) return true;
  }
  return false;
}

// Keeps a value on one line with a clear end: a plain one goes in bare, an empty one as a pair of
// quotes. Other control bytes become hex, so 0x1b is written \x1b from its halves 1 and 11.
void AppendValue(std::string& out, std::string_view v) {
  if (!NeedsQuotes(v)) {
    out += v;
    return;
  }
  out += '"';
  for (unsigned char c : v) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static const char kHex[] = "0123456789abcdef";
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace

std::string FormatLine(std::string_view message, std::initializer_list<Field> fields) {
  std::string line(message);
  for (const Field& f : fields) {
    line += ' ';
    line += f.key;
    line += '=';
    AppendValue(line, f.value);
  }
  return line;
}

bool IsSecretKey(std::string_view key) {
  std::string low;
  for (char c : key) low += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view secret : {"password", "passwd", "pass", "pwd", "token", "secret", "passphrase"}) {
    if (low == secret) return true;
  }
  return false;
}

void Write(Level level, std::string_view message, std::initializer_list<Field> fields) {
  auto& logger = Logger();
  spdlog::level::level_enum l = level == Level::kDebug  ? spdlog::level::debug
                                : level == Level::kInfo ? spdlog::level::info
                                                        : spdlog::level::err;
  // Tested before the line is built, so a dropped level costs no redaction or quoting.
  if (!logger.should_log(l)) return;
  std::string line = Redact(message);
  for (const Field& f : fields) {
    line += ' ';
    line += f.key;
    line += '=';
    AppendValue(line, IsSecretKey(f.key) ? std::string("***") : Redact(f.value));
  }
  // The line is passed as an argument, not as the format, so braces in it are printed as they are.
  logger.log(l, "{}", line);
}

Status OpenFile(const std::filesystem::path& path, FileOptions options) {
  const int fd = OpenPrivate(path);
  if (fd < 0) return Fail("open " + path.string() + ": " + SystemText(errno));
  struct stat st {};
  // What the file already holds counts towards max_bytes; if fstat fails, the count starts at
  // zero.
  const size_t size = ::fstat(fd, &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
  auto sink = std::make_shared<PrivateFileSink>(path, options, fd, size);
  // Logger set its pattern before this sink existed, so the sink must be given it here for its
  // lines to match those on standard error.
  sink->set_pattern(kPattern);
  g_file_fd.store(fd);
  Logger().sinks().push_back(std::move(sink));
  return {};
}

int FileDescriptor() { return g_file_fd.load(); }

void SetLevel(Level level) {
  Logger().set_level(level == Level::kDebug  ? spdlog::level::debug
                     : level == Level::kInfo ? spdlog::level::info
                                             : spdlog::level::err);
}

}  // namespace morvane::log
