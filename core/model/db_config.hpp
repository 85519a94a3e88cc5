#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

namespace morvane {

// Connection parameters of one data source. For SQLite `db` holds the file
// path. The pool limits never cross the bridge.
struct DBConfig {
  std::string driver;  // "mysql", "postgres", "sqlite" or "sqlite3"
  std::string host;
  int port = 0;
  std::string user;
  std::string pass;
  std::string db;
  bool ssl = false;
  std::string opts;

  int max_open_conns = 0;
  int max_idle_conns = 0;
  std::chrono::nanoseconds conn_max_lifetime{0};
  std::chrono::nanoseconds conn_max_idle_time{0};
};

// JSON with every key but `driver` left out when empty.
void to_json(nlohmann::ordered_json& j, const DBConfig& c);
// Reads the keys that are present; unknown keys are ignored. Throws
// nlohmann::json::exception on a value of the wrong type.
void from_json(const nlohmann::ordered_json& j, DBConfig& c);
void from_json(const nlohmann::json& j, DBConfig& c);

}  // namespace morvane
