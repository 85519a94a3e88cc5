// A throw-away PostgreSQL or MariaDB server of the test's own, in a
// temporary folder on a free port, for what must never be done to the shared
// test servers: making it hang (SIGSTOP) or restarting it. Ended by its own
// pid.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "core/model/db_config.hpp"
#include "dbal/driver_kind.hpp"
#include "testing/test_servers.hpp"

namespace morvane::testing {

class PrivateServer {
 public:
  // TLS for the server: PEM files, copied into the server's folder.
  struct Tls {
    std::string cert;
    std::string key;
    std::string ca;  // checks the clients' certificates
    // The account "morvane" (no password) logs in over TCP only with TLS
    // and a client certificate issued by `ca` (on PostgreSQL its CN must be
    // the user name; on MariaDB, whose grant tables are made for this, it
    // is the only account TCP lets in).
    bool require_client_cert = false;
  };

  // Initialises and starts a server of the kind (PostgreSQL or MySQL); none
  // when that failed (why goes to standard error).
  static std::unique_ptr<PrivateServer> Start(db::DriverKind kind,
                                              std::optional<Tls> tls = std::nullopt);
  ~PrivateServer();
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  // A configuration any client may use without a password: PostgreSQL's
  // database "postgres", or MariaDB without a database.
  DBConfig Config() const;
  int port() const { return port_; }
  // PostgreSQL's socket folder, or MariaDB's socket file.
  std::string Socket() const;

  // Stops every process of the server (SIGSTOP) or lets them go on.
  void Hang();
  void Resume();
  // Ends the server and starts it again on the same folder and port;
  // connections made before are gone. False when it did not come back.
  bool Restart();

 private:
  explicit PrivateServer(db::DriverKind kind) : kind_(kind) {}
  bool Initialise();
  bool InstallTls();
  // MariaDB with its grant tables (for an account that needs a client
  // certificate); otherwise it runs without them.
  bool GrantTables() const { return tls_ && tls_->require_client_cert; }
  bool Launch();
  void Shutdown();

  db::DriverKind kind_;
  std::optional<Tls> tls_;
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;  // the server's main process, leader of its own process group
  bool hung_ = false;
};

}  // namespace morvane::testing
