// A throw-away PostgreSQL or MariaDB server of the test's own, in a
// temporary folder on a free port, for what must never be done to the shared
// test servers: making it hang (SIGSTOP) or restarting it. Ended by its own
// pid.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "core/model/db_config.hpp"
#include "dbal/driver_kind.hpp"
#include "testing/test_servers.hpp"

namespace morvane::testing {

class PrivateServer {
 public:
  // Initialises and starts a server of the kind (PostgreSQL or MySQL); none
  // when that failed (why goes to standard error).
  static std::unique_ptr<PrivateServer> Start(db::DriverKind kind);
  ~PrivateServer();
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  // A configuration any client may use without a password: PostgreSQL's
  // database "postgres", or MariaDB without a database.
  DBConfig Config() const;
  int port() const { return port_; }

  // Stops every process of the server (SIGSTOP) or lets them go on.
  void Hang();
  void Resume();
  // Ends the server and starts it again on the same folder and port;
  // connections made before are gone. False when it did not come back.
  bool Restart();

 private:
  explicit PrivateServer(db::DriverKind kind) : kind_(kind) {}
  bool Initialise();
  bool Launch();
  void Shutdown();

  db::DriverKind kind_;
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;  // the server's main process, leader of its own process group
  bool hung_ = false;
};

}  // namespace morvane::testing
