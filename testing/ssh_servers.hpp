// The SSH servers of the tests (scripts/test-servers.sh): a bastion that
// forwards only to an inner host, the inner host that forwards only to the
// test databases, their accounts and client keys; and what a test starts
// of its own: an ssh-agent, and an sshd it may kill.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ssh/tunnel.hpp"
#include "testing/test_servers.hpp"

namespace morvane::testing {

struct SshTestServers {
  std::filesystem::path dir;  // MORVANE_TEST_SSH_DIR, default /etc/morvane-test-ssh
  int bastion_port = 0;       // MORVANE_TEST_SSH_PORT, 2222
  int inner_port = 0;         // MORVANE_TEST_SSH_INNER_PORT, 2223
  std::string password_user = "morvane_sshpw";
  std::string key_user = "morvane_sshkey";
  std::string password;    // MORVANE_TEST_SSH_PASSWORD
  std::string passphrase;  // MORVANE_TEST_SSH_PASSPHRASE

  // A client key by file name ("id_ed25519", "id_rsa_pem", "wrong_ed25519").
  std::string Key(const std::string& name) const { return (dir / "client" / name).string(); }
  // "[127.0.0.1]:PORT type base64" for the bastion or the inner host (its
  // ed25519 key, or another: "ecdsa" for the inner host's second one).
  std::string KnownHostsLine(const std::string& host, int port,
                             const std::string& key = "ed25519") const;
  // Hops onto the bastion and the inner host with the password account.
  ssh::Hop Bastion() const;
  ssh::Hop Inner() const;
};

SshTestServers SshServers();

// Files for a tunnel: a known_hosts of the user's in `folder` naming the
// test servers (when `known` is true), the program's own file beside it.
ssh::Files SshFiles(const TempDir& folder, bool known = true);

// An ssh-agent of the test's own, ended by its pid.
class SshAgent {
 public:
  static std::unique_ptr<SshAgent> Start(const TempDir& folder);
  ~SshAgent();
  // Adds a key, giving its passphrase; false when ssh-add failed.
  bool Add(const std::string& key_file, const std::string& passphrase);
  const std::string& socket() const { return socket_; }

 private:
  std::string socket_;
  std::string folder_;
  pid_t pid_ = -1;
};

// An sshd of the test's own on a free loopback port that forwards anywhere,
// with the test accounts, for what must never be done to the shared ones
// (killing it mid-query). Needs root, as sshd does to log others in.
class PrivateSshd {
 public:
  static std::unique_ptr<PrivateSshd> Start();
  ~PrivateSshd();
  int port() const { return port_; }
  // Its host key's known_hosts line.
  std::string KnownHostsLine() const;
  // Kills the daemon and every connection it serves.
  void Kill();
  // Starts it again on the same port with the same host key.
  bool Restart();

 private:
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace morvane::testing
