// What the App needs from the program's shell (the desktop window or web
// mode): native dialogs and window calls. Each shell implements these; the
// App reaches them through the context its start-up hook records.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"

namespace morvane {

class Dialogs {
 public:
  struct Filter {
    std::string name;     // "SQLite Databases"
    std::string pattern;  // "*.sqlite;*.db;*.sqlite3"
  };
  virtual ~Dialogs() = default;
  // Each answers the chosen path, "" when the user cancels, or the dialog's
  // error. Safe to call from any thread (the shell hops to its UI thread).
  virtual Result<std::string> OpenFile(const std::string& title,
                                       const std::vector<Filter>& filters) = 0;
  virtual Result<std::string> SelectFolder(const std::string& title) = 0;
  virtual Result<std::string> SaveFile(const std::string& title,
                                       const std::string& suggested_name) = 0;
  // Shows a folder in the system's file manager; the error when none
  // could be started.
  virtual Status OpenFolder(const std::string& path) = 0;
};

// The page's window calls. Safe to call from any thread.
class Window {
 public:
  struct Environment {
    std::string build_type;  // "production" or "dev"
    std::string platform;    // "linux", "windows", "darwin"
    std::string arch;        // "amd64", "arm64"
  };
  virtual ~Window() = default;
  virtual Environment GetEnvironment() = 0;
  virtual bool IsFullscreen() = 0;
  virtual void Minimise() = 0;
  virtual void ToggleMaximise() = 0;
  virtual void Quit() = 0;
};

// The shell's context handed to App's hooks.
struct ShellContext {
  Dialogs* dialogs = nullptr;
  Window* window = nullptr;
};

}  // namespace morvane
