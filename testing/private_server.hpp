// A throw-away PostgreSQL server of the test's own, in a temporary folder
// on a free port, for what must never be done to the shared test servers:
// making it hang (SIGSTOP) or restarting it. Ended by its own pid.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "core/model/db_config.hpp"
#include "testing/test_servers.hpp"

namespace morvane::testing {

class PrivatePostgres {
 public:
  // Initialises and starts a server; none when that failed (why goes to
  // standard error).
  static std::unique_ptr<PrivatePostgres> Start();
  ~PrivatePostgres();
  PrivatePostgres(const PrivatePostgres&) = delete;
  PrivatePostgres& operator=(const PrivatePostgres&) = delete;

  // A configuration for its database "postgres" (trust authentication).
  DBConfig Config() const;
  int port() const { return port_; }

  // Stops every process of the server (SIGSTOP) or lets them go on.
  void Hang();
  void Resume();
  // Ends the server and starts it again on the same folder and port;
  // connections made before are gone. False when it did not come back.
  bool Restart();

 private:
  PrivatePostgres() = default;
  bool Launch();
  void Shutdown();

  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;  // the postmaster, leader of its own process group
  bool hung_ = false;
};

}  // namespace morvane::testing
