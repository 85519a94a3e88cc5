/*
 * Supplies connection settings for the shared database servers, each read from the environment
 * with a default, plus helpers for tests: a scripted TCP server, temporary folders and unique
 * names. ScriptedServer listens in its constructor and serves its client on a thread, which
 * appends to received_ without a lock; Received and the destructor therefore join that thread
 * first.
 */
#include "testing/test_servers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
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

db::ConnectParams TlsMysqlParams() {
  // Starts from the plain settings, so host, port and password follow the same variables and only
  // the account differs.
  db::ConnectParams p = MysqlParams();
  p.user = Env("MORVANE_TEST_TLS_USER", "morvane_tls");
  return p;
}

db::ConnectParams TlsPostgresParams() {
  db::ConnectParams p = PostgresParams();
  p.user = Env("MORVANE_TEST_TLS_USER", "morvane_tls");
  p.database = "postgres";
  return p;
}

std::string TlsFile(const std::string& name) {
  return Env("MORVANE_TEST_TLS_DIR", "/etc/morvane-test-tls") + "/" + name;
}

std::string MysqlSocket() { return Env("MORVANE_TEST_MYSQL_SOCKET", "/run/mysqld/mysqld.sock"); }
std::string PostgresSocketDir() { return Env("MORVANE_TEST_PG_SOCKET_DIR", "/var/run/postgresql"); }
std::string PeerPostgresUser() { return Env("MORVANE_TEST_PEER_USER", "morvane_peer"); }

ScriptedServer::ScriptedServer(size_t read_first, std::vector<std::string> replies) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd_, 1) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "cannot listen on 127.0.0.1";
    // No thread is started here: port() stays 0 and Received() answers an empty string.
    return;
  }
  port_ = ntohs(addr.sin_port);
  // The socket is already listening, so a client may connect before the thread reaches accept.
  thread_ = std::thread([this, fd = fd_, read_first, replies = std::move(replies)] {
    // Gives up after 10 s so that a client that never comes cannot hang the test.
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, 10'000) != 1) return;
    int client = accept(fd, nullptr, nullptr);
    if (client < 0) return;
    char buf[512];
    while (received_.size() < read_first) {
      // Asks only for the bytes still missing: with read_first 8 and 5 received, at most 3, so
      // later bytes are left for the loop that sends the next replies.
      ssize_t n = read(client, buf, std::min(sizeof buf, read_first - received_.size()));
      if (n <= 0) break;
      received_.append(buf, static_cast<size_t>(n));
    }
    size_t next = 0;
    auto answer = [&] {
      // With the replies used up it still answers true, so the loop goes on collecting bytes until
      // the client hangs up.
      if (next >= replies.size()) return true;
      const std::string& reply = replies[next++];
      return write(client, reply.data(), reply.size()) == static_cast<ssize_t>(reply.size());
    };
    bool open = answer();
    pollfd more{client, POLLIN, 0};
    for (ssize_t n; open && poll(&more, 1, 10'000) == 1 && (n = read(client, buf, sizeof buf)) > 0;) {
      received_.append(buf, static_cast<size_t>(n));
      open = answer();
    }
    close(client);
  });
}

std::string ScriptedServer::Received() {
  if (thread_.joinable()) thread_.join();
  return received_;
}

ScriptedServer::~ScriptedServer() {
  if (thread_.joinable()) {
    // Wakes a thread still waiting for a client, so the join need not last the full 10 s.
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
  }
  if (fd_ >= 0) close(fd_);
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "morvane-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, hence the writable string.
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form reports a failed removal without throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string UniqueName(const std::string& prefix) {
  static std::atomic<int> counter{0};
  static const unsigned seed = std::random_device{}();
  // With pid 4242, seed 1234567 and a first call, "t" gives "t_4242_34567_0". The counter tells
  // calls apart; the seed helps when a later process gets the same pid.
  return prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(seed % 100000) + "_" +
         std::to_string(counter++);
}

}  // namespace morvane::testing
