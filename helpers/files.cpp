/*
 * Wraps POSIX file calls so that failures come back as values whose text names the operation, the
 * path and the cause. WriteFile and WriteFileAtomic share WriteAll; the atomic form fills a
 * temporary beside the target and renames it at the end. A process killed before that rename
 * leaves the temporary behind, and RemoveLeftoverTemporaries finds it later by the name pattern in
 * IsTemporaryName. Descriptors are held in Fd, so early returns close them.
 */
#include "helpers/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/uuid.hpp"
#include "helpers/fd.hpp"

namespace morvane::helpers {
namespace {

// Call it straight after the failed call, before anything else can change errno.
std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

// write may take fewer bytes than asked: if 4096 of 10000 are accepted, the prefix is dropped and
// the loop goes on with 5904. A signal that interrupts the call before anything is written leads
// to a retry, not an error. Empty data succeeds without a call.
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

}  // namespace

std::string ErrorText(std::error_code ec) {
  std::string text = ec.message();
  // Changes ASCII capitals only and without the locale, so "Permission denied" becomes "permission
  // denied".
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
  // An error here is not returned at once: the status then counts as neither a folder nor
  // existing, and the mkdir below reports the cause.
  auto st = std::filesystem::status(dir, ec);
  if (std::filesystem::is_directory(st)) return {};
  if (std::filesystem::exists(st)) {
    return std::unexpected(FsError("mkdir", dir, std::make_error_code(std::errc::not_a_directory)));
  }
  std::filesystem::path parent = dir.parent_path();
  // These two checks end the recursion: a relative single name has an empty parent, and the root
  // is its own parent. Parents are created first, with the same mode as dir.
  if (!parent.empty() && parent != dir) {
    if (auto made = MakeFolders(parent, mode); !made) return made;
  }
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0) {
    // Saved first, because is_directory may overwrite errno.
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
  // A 100-byte file gets a 101-byte buffer; the first read returns 100, which is short of the
  // buffer and not above st_size, so the loop ends without a second read. A regular file that
  // reports size 0 may still have content, so it is read in 64 KiB steps until read returns 0.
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
  // Cuts off the part of the buffer that was never filled.
  out.resize(size);
  return out;
}

// Truncates in place, so a failure midway leaves a partial file; WriteFileAtomic avoids that.
Status WriteFile(const std::filesystem::path& path, std::string_view data, unsigned mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return std::unexpected(FsError("open", path, LastError()));
  if (auto w = WriteAll(fd.get(), data, path); !w) return w;
  // Closed explicitly because the destructor would drop the error.
  if (auto ec = fd.Close()) return std::unexpected(FsError("close", path, ec));
  return {};
}

Status WriteFileAtomic(const std::filesystem::path& given, std::string_view data, unsigned mode,
                       ExistingFile existing) {
  std::filesystem::path path = given;
  std::optional<mode_t> keep_mode;
  if (existing == ExistingFile::kKeep) {
    std::error_code ec;
    // rename replaces a link itself, not what it points to, so the link is resolved first and the
    // temporary is created beside the real file.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
      auto target = std::filesystem::canonical(path, ec);
      if (!ec) path = target;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) keep_mode = st.st_mode & 07777;
  }
  // IsTemporaryName recognises this shape, so the two must change together or leftovers will no
  // longer be removed.
  std::string name = ".";
  name += path.filename().string();
  name += '.';
  name += NewUuid().substr(0, 8);  // unique, so writers never share a temporary
  name += ".tmp";
  // It must be in the same folder, since rename cannot move a file across file systems.
  const std::filesystem::path tmp = path.parent_path() / name;
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  // Named by the file the caller asked for: the temporary is ours.
  if (fd.get() < 0) return std::unexpected(FsError("open", path, LastError()));
  // The error is built before this runs, so a failing unlink cannot change its text.
  auto fail = [&](Error e) -> Status {
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(e));
  };
  // fchmod ignores the umask, so the old mode is restored exactly.
  if (keep_mode && ::fchmod(fd.get(), *keep_mode) != 0) return fail(FsError("chmod", tmp, LastError()));
  if (auto w = WriteAll(fd.get(), data, tmp); !w) return fail(w.error());
  // Must come before the rename: otherwise a crash could leave the new name pointing to data that
  // never reached the disk.
  if (::fsync(fd.get()) != 0) return fail(FsError("sync", tmp, LastError()));
  if (auto ec = fd.Close()) return fail(FsError("close", tmp, ec));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return fail(FsError("rename", path, LastError()));
  }
  return {};
}

bool IsTemporaryName(std::string_view name) {
  // [.]NAME.XXXXXXXX.tmp with eight lower-case hexadecimal digits.
  constexpr std::string_view kEnd = ".tmp";
  if (!name.ends_with(kEnd)) return false;
  name.remove_suffix(kEnd.size());
  // Ten is the shortest fit: one character of name, a dot and eight digits. In "a.1a2b3c4d" the
  // dot is at index 10 - 9 = 1.
  if (name.size() < 10 || name[name.size() - 9] != '.') return false;
  for (char c : name.substr(name.size() - 8)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void RemoveLeftoverTemporaries(const std::filesystem::path& dir, std::chrono::seconds age) {
  std::error_code ec;
  const auto before = std::filesystem::file_time_type::clock::now() - age;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!IsTemporaryName(entry.path().filename().string())) continue;
    std::error_code file_ec;
    // is_regular_file follows links, so a link to a regular file needs the second test to be
    // skipped.
    if (!entry.is_regular_file(file_ec) || entry.is_symlink(file_ec)) continue;
    auto changed = entry.last_write_time(file_ec);
    // A file whose time cannot be read is kept.
    if (file_ec || changed > before) continue;
    std::filesystem::remove(entry.path(), file_ec);
  }
}

}  // namespace morvane::helpers
