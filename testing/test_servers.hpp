// Where the tests find the real servers started by scripts/test-servers.sh,
// and small helpers for real SQLite files in temporary folders.
// The values come from MORVANE_TEST_* environment variables, defaulting to
// what the script sets up.
#pragma once

#include <filesystem>
#include <string>

#include "dbal/connect_params.hpp"

namespace morvane::testing {

// The test account on MariaDB (127.0.0.1:3306), no database chosen.
db::ConnectParams MysqlParams();
// The test account on PostgreSQL (127.0.0.1:5432), database "morvane_test".
db::ConnectParams PostgresParams();

// A fresh empty folder under the system's temporary folder, removed when
// the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A name unique to this process and call, for databases and tables that
// tests create on the shared servers.
std::string UniqueName(const std::string& prefix);

}  // namespace morvane::testing
