#include "testing/test_servers.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>

namespace morvane::testing {
namespace {

std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

}  // namespace

db::ConnectParams MysqlParams() {
  db::ConnectParams p;
  p.host = Env("MORVANE_TEST_MYSQL_HOST", "127.0.0.1");
  p.port = std::atoi(Env("MORVANE_TEST_MYSQL_PORT", "3306").c_str());
  p.user = Env("MORVANE_TEST_USER", "morvane_test");
  p.password = Env("MORVANE_TEST_PASSWORD", "test pass 'q\"");
  return p;
}

db::ConnectParams PostgresParams() {
  db::ConnectParams p;
  p.host = Env("MORVANE_TEST_PG_HOST", "127.0.0.1");
  p.port = std::atoi(Env("MORVANE_TEST_PG_PORT", "5432").c_str());
  p.user = Env("MORVANE_TEST_USER", "morvane_test");
  p.password = Env("MORVANE_TEST_PASSWORD", "test pass 'q\"");
  p.database = Env("MORVANE_TEST_PG_DB", "morvane_test");
  return p;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "morvane-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string UniqueName(const std::string& prefix) {
  static std::atomic<int> counter{0};
  static const unsigned seed = std::random_device{}();
  return prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(seed % 100000) + "_" +
         std::to_string(counter++);
}

}  // namespace morvane::testing
