// One desktop program per application-data folder: the first holds the
// folder's lock (helpers/app_data_lock.hpp) and listens on a Unix socket
// beside it; a later `morvane FILE...` hands its files to it there and ends.
//
// The socket is "morvane.sock" in the folder (rwx------, so only its owner
// reaches it), or, when that path is too long for a socket, a name in
// $XDG_RUNTIME_DIR (else /tmp) made from the user and the folder. Both ends
// check that the other runs as the same user. A request is the absolute
// paths, each ended by a NUL byte, at most kMaxRequest bytes; the answer
// is "ok\n".
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"

namespace morvane::desktop {

inline constexpr size_t kMaxRequest = 1 << 20;

// Where the running program of `app_data_dir` listens.
std::filesystem::path InstanceSocketPath(const std::filesystem::path& app_data_dir);

// Listens for later starts until destroyed. `on_open` runs on the
// listener's thread with each request's paths (possibly none: a start
// without files, which brings the window forward).
class InstanceServer {
 public:
  using OnOpen = std::function<void(std::vector<std::string> paths)>;
  // Call only while holding the folder's lock: a socket left by a killed
  // program is replaced.
  static Result<std::unique_ptr<InstanceServer>> Listen(const std::filesystem::path& app_data_dir,
                                                        OnOpen on_open);
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

 private:
  InstanceServer(int fd, std::filesystem::path path, OnOpen on_open);
  void Serve();

  const int fd_;
  int wake_[2] = {-1, -1};  // written to by the destructor to end Serve
  const std::filesystem::path path_;
  const OnOpen on_open_;
  std::thread thread_;
};

// Hands `paths` (absolute) to the running program of `app_data_dir` and
// waits for its answer (a few seconds at most). Errors say what failed.
Status SendToRunning(const std::filesystem::path& app_data_dir, const std::vector<std::string>& paths);

}  // namespace morvane::desktop
