// For the service tests: the log lines of the whole run, kept in memory
// beside standard error, a check at the end of the run that none of them
// holds the test password, and connection requests for the test servers.
#pragma once

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "dbal/pool.hpp"
#include "models/connection.hpp"
#include "testing/test_servers.hpp"

namespace morvane::testing {

// Every log line of the program ("message key=value ..."), debug included.
class LogLines : public spdlog::sinks::base_sink<std::mutex> {
 public:
  static LogLines& Get() {
    static std::shared_ptr<LogLines> sink = [] {
      auto s = std::make_shared<LogLines>();
      log::SetLevel(log::Level::kDebug);  // creates the logger too
      spdlog::get("morvane")->sinks().push_back(s);
      return s;
    }();
    return *sink;
  }

  // Lines since the last Mark().
  std::vector<std::string> Recent() {
    std::lock_guard lock(mutex_);
    return {lines_.begin() + static_cast<long>(mark_), lines_.end()};
  }
  void Mark() {
    std::lock_guard lock(mutex_);
    mark_ = lines_.size();
  }
  std::vector<std::string> All() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Whether a recent line starts with message (the message ends at the
  // first " key=" or at the end).
  bool Logged(const std::string& message) {
    for (const std::string& line : Recent()) {
      if (line == message || line.rfind(message + " ", 0) == 0) return true;
    }
    return false;
  }
  // The first recent line with message, "" when there is none.
  std::string Line(const std::string& message) {
    for (const std::string& line : Recent()) {
      if (line == message || line.rfind(message + " ", 0) == 0) return line;
    }
    return "";
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
  size_t mark_ = 0;
};

inline std::string TestPassword() { return MysqlParams().password; }

// Fails the run when any log line of it holds the test password.
class NoPasswordInLogs : public ::testing::Environment {
 public:
  void SetUp() override { LogLines::Get(); }
  void TearDown() override {
    const std::string password = TestPassword();
    // The form a value takes in a log line: quoted, with escapes.
    std::string escaped = log::FormatLine("m", {{"k", password}}).substr(4);
    if (escaped.size() >= 2 && escaped.front() == '"') escaped = escaped.substr(1, escaped.size() - 2);
    auto lines = LogLines::Get().All();
    EXPECT_FALSE(lines.empty()) << "no log line was captured";
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find(password), std::string::npos) << "password in a log line: " << line;
      EXPECT_EQ(line.find(escaped), std::string::npos) << "password in a log line: " << line;
    }
  }
};

// Whether the credential tests can run: scripts/with-keyring.sh sets this.
inline bool KeyringRunning() {
  const char* mode = std::getenv("MORVANE_TEST_KEYRING");
  return mode && std::string(mode) == "running";
}

inline models::ConnectionConfig Request(DBConfig config, bool save_password,
                                        std::string workspace = "default") {
  models::ConnectionConfig r;
  r.workspace_id = std::move(workspace);
  r.name = "test " + config.driver.name();
  r.config = std::move(config);
  r.save_password = save_password;
  return r;
}

// A server configuration with the test account.
inline DBConfig ServerConfig(std::string driver, const db::ConnectParams& p,
                             const std::string& database) {
  DBConfig c;
  c.driver = std::move(driver);
  c.host = p.host;
  c.port = p.port;
  c.user = p.user;
  c.pass = p.password;
  c.db = database;
  return c;
}

inline DBConfig MysqlConfig(const std::string& database) {
  return ServerConfig("mysql", MysqlParams(), database);
}

inline DBConfig PostgresConfig(const std::string& database) {
  return ServerConfig("postgres", PostgresParams(), database);
}

inline DBConfig SqliteConfig(const std::string& path) {
  DBConfig c;
  c.driver = "sqlite";
  c.db = path;
  return c;
}

// Runs SQL outside the program, to set up and inspect the servers.
inline void Admin(const std::string& driver, const db::ConnectParams& p, const std::string& sql) {
  auto pool = db::Pool::Open(*db::DriverKindNamed(driver), p);
  auto r = pool->Exec(db::CancelToken(), sql);
  ASSERT_TRUE(r) << sql << ": " << r.error().message;
}

}  // namespace morvane::testing
