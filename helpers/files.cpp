#include "helpers/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/uuid.hpp"

namespace morvane::helpers {
namespace {

std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

Status WriteAll(int fd, std::string_view data, const std::filesystem::path& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FsError("write", path, LastError()));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now; a failed close can mean lost data.
  std::error_code Close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? std::error_code() : LastError();
  }

 private:
  int fd_;
};

}  // namespace

std::string ErrorText(std::error_code ec) {
  std::string text = ec.message();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Error FsError(std::string_view op, const std::filesystem::path& path, std::error_code ec) {
  std::string text(op);
  text += ' ';
  text += path.string();
  text += ": ";
  text += ErrorText(ec);
  return Error{std::move(text)};
}

Status MakeFolders(const std::filesystem::path& dir, unsigned mode) {
  std::error_code ec;
  auto st = std::filesystem::status(dir, ec);
  if (std::filesystem::is_directory(st)) return {};
  if (std::filesystem::exists(st)) {
    return std::unexpected(FsError("mkdir", dir, std::make_error_code(std::errc::not_a_directory)));
  }
  std::filesystem::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (auto made = MakeFolders(parent, mode); !made) return made;
  }
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    // A folder made meanwhile by someone else is as good as ours.
    if (err == EEXIST && std::filesystem::is_directory(dir, ec)) return {};
    return std::unexpected(FsError("mkdir", dir, std::error_code(err, std::generic_category())));
  }
  return {};
}

Result<std::string> ReadFile(const std::filesystem::path& path,
                             std::chrono::sys_time<std::chrono::nanoseconds>* modified) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(FsError("open", path, LastError()));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(FsError("stat", path, LastError()));
  if (modified != nullptr) {
    *modified = std::chrono::sys_time<std::chrono::nanoseconds>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  }
  // Sized from fstat, one byte more to see the end in the same read; a
  // file that grows meanwhile is read on.
  std::string out;
  size_t want = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 65536;
  size_t size = 0;
  for (;;) {
    if (out.size() - size < want) out.resize(size + want);
    ssize_t n = ::read(fd.get(), out.data() + size, out.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FsError("read", path, LastError()));
    }
    if (n == 0) break;
    size += static_cast<size_t>(n);
    if (size < out.size()) {
      // Short read of a regular file sized above: that was all of it.
      if (S_ISREG(st.st_mode) && size <= static_cast<size_t>(st.st_size)) break;
    }
    want = 65536;
  }
  out.resize(size);
  return out;
}

Status WriteFile(const std::filesystem::path& path, std::string_view data, unsigned mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return std::unexpected(FsError("open", path, LastError()));
  if (auto w = WriteAll(fd.get(), data, path); !w) return w;
  if (auto ec = fd.Close()) return std::unexpected(FsError("close", path, ec));
  return {};
}

Status WriteFileAtomic(const std::filesystem::path& path, std::string_view data, unsigned mode) {
  std::filesystem::path tmp = path;
  std::string suffix = NewUuid();  // unique, so writers never share a temporary
  suffix.resize(8);
  suffix.append(".tmp");
  tmp += ".";
  tmp += suffix;
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0) return std::unexpected(FsError("open", tmp, LastError()));
  auto fail = [&](Error e) -> Status {
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(e));
  };
  if (auto w = WriteAll(fd.get(), data, tmp); !w) return fail(w.error());
  if (::fsync(fd.get()) != 0) return fail(FsError("sync", tmp, LastError()));
  if (auto ec = fd.Close()) return fail(FsError("close", tmp, ec));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return fail(FsError("rename", path, LastError()));
  }
  return {};
}

}  // namespace morvane::helpers
