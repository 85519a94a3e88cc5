#pragma once

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace morvane::helpers {

// An open file descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  // Hands the descriptor on; whoever takes it closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes now; a failed close can mean lost data.
  std::error_code Close() {
    int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
  }

 private:
  int fd_;
};

}  // namespace morvane::helpers
