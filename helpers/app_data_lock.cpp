#include "helpers/app_data_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "helpers/files.hpp"

namespace morvane::helpers {
namespace {

// "PROGRAM PID\n", as Acquire writes it.
AppDataLock::Holder ReadHolder(int fd) {
  char buf[256];
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  AppDataLock::Holder holder;
  if (n <= 0) return holder;
  std::string_view text(buf, static_cast<size_t>(n));
  const size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return holder;
  holder.program = std::string(text.substr(0, blank));
  std::string_view digits = text.substr(blank + 1);
  std::from_chars(digits.data(), digits.data() + digits.size(), holder.pid);
  return holder;
}

}  // namespace

Result<AppDataLock> AppDataLock::Acquire(const std::filesystem::path& dir, const std::string& program) {
  const std::filesystem::path path = dir / "morvane.lock";
  // Not inherited by what the program starts (a file manager, a browser):
  // the lock must end with the process.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(FsError("open", path, std::error_code(errno, std::generic_category())));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) return AppDataLock(fd, ReadHolder(fd));
    ::close(fd);
    return std::unexpected(FsError("lock", path, std::error_code(err, std::generic_category())));
  }
  const std::string record = program + " " + std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) {
    // Only a message depends on it: a failed write keeps the lock.
    (void)!::pwrite(fd, record.data(), record.size(), 0);
  }
  return AppDataLock(fd, std::nullopt);
}

std::string AppDataLock::InUseMessage(const std::filesystem::path& dir, const Holder& holder) {
  std::string who = holder.program.empty() ? std::string("another program") : holder.program;
  if (holder.pid > 0) who += " (process " + std::to_string(holder.pid) + ")";
  return "the application-data folder " + dir.string() + " is in use by " + who;
}

}  // namespace morvane::helpers
