// The application-data folder's lock: one program at a time works on a
// folder (two would overwrite each other's connections and tabs). The lock
// is an exclusive flock(2) on "morvane.lock" in the folder, held until the
// process ends, also when it is killed; the file says who holds it.
//
// The desktop program takes it at start and hands its files to the holder
// when it is another desktop program; web mode refuses to start on a held
// folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "helpers/fd.hpp"

namespace morvane::helpers {

class AppDataLock {
 public:
  // Who holds a folder, as its lock file says.
  struct Holder {
    std::string program;  // "morvane", "morvane-web"; "" when unreadable
    pid_t pid = 0;
  };

  // The lock of `dir` for `program`, or the holder's record when another
  // process holds it. Errors are the system's text (a folder the lock file
  // cannot be made in).
  static Result<AppDataLock> Acquire(const std::filesystem::path& dir, const std::string& program);

  AppDataLock(AppDataLock&&) = default;
  AppDataLock& operator=(AppDataLock&&) = default;

  // Set when the folder is another process's.
  const std::optional<Holder>& held_by() const { return held_by_; }
  bool acquired() const { return !held_by_.has_value(); }

  // "the application-data folder DIR is in use by PROGRAM (process N)".
  static std::string InUseMessage(const std::filesystem::path& dir, const Holder& holder);

 private:
  AppDataLock(int fd, std::optional<Holder> held_by)
      : fd_(std::make_unique<Fd>(fd)), held_by_(std::move(held_by)) {}

  std::unique_ptr<Fd> fd_;  // open (and locked when acquired) for the life of the object
  std::optional<Holder> held_by_;
};

}  // namespace morvane::helpers
