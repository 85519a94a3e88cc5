/*
 * Describes the shared SSH test servers from environment variables and starts an ssh-agent or an
 * sshd as child processes. Both kinds of child go through Spawn and are then polled, the agent
 * until its socket file exists and the daemon until its port accepts a connection; when that takes
 * too long, Start answers null and the destructor ends the child. PrivateSshd writes its key and
 * configuration once in Start, and Restart reuses them, so clients meet the same port and host
 * key. Add runs ssh-add against the agent's socket and leaves its helper files in the caller's
 * folder.
 */
#include "testing/ssh_servers.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace morvane::testing {
namespace {

std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as unset.
  return v && *v ? v : fallback;
}

// A file that cannot be opened gives an empty string; Descendants counts on that for processes
// that end while it reads /proc.
std::string Slurp(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// "type base64" of a .pub file.
std::string PublicKey(const std::filesystem::path& file) {
  // Takes the first two fields and drops the trailing comment: "ssh-ed25519 AAAA note" becomes
  // "ssh-ed25519 AAAA".
  std::istringstream in(Slurp(file));
  std::string type, blob;
  in >> type >> blob;
  return type + " " + blob;
}

// Port 0 in the zeroed address lets the kernel pick an unused port; closing the socket frees it
// for sshd. Answers 0 on failure.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

// Tests the port with a real connection, dropped at once, so the daemon sees a client that leaves
// without a word.
bool Listening(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  // Runs in the child, so the test's own environment stays as it was. putenv keeps the pointer
  // rather than a copy; the strings in env live until execv replaces the process.
  for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

}  // namespace

SshTestServers SshServers() {
  SshTestServers s;
  s.dir = Env("MORVANE_TEST_SSH_DIR", "/etc/morvane-test-ssh");
  s.bastion_port = std::atoi(Env("MORVANE_TEST_SSH_PORT", "2222").c_str());
  s.inner_port = std::atoi(Env("MORVANE_TEST_SSH_INNER_PORT", "2223").c_str());
  s.password = Env("MORVANE_TEST_SSH_PASSWORD", "ssh pass 'q\"");
  s.passphrase = Env("MORVANE_TEST_SSH_PASSPHRASE", "key phrase 'q\"");
  return s;
}

std::string SshTestServers::KnownHostsLine(const std::string& host, int port,
                                           const std::string& key) const {
  return "[127.0.0.1]:" + std::to_string(port) + " " + PublicKey(dir / (host + "_host_" + key + ".pub"));
}

ssh::Hop SshTestServers::Bastion() const {
  return ssh::Hop{"127.0.0.1", bastion_port, password_user, ssh::Auth::kPassword, {}, password};
}

ssh::Hop SshTestServers::Inner() const {
  return ssh::Hop{"127.0.0.1", inner_port, password_user, ssh::Auth::kPassword, {}, password};
}

ssh::Files SshFiles(const TempDir& folder, bool known) {
  const SshTestServers s = SshServers();
  ssh::Files files;
  files.known_hosts = {folder.path() / "user_known_hosts"};
  files.remember_in = folder.path() / "Morvane" / "known_hosts";
  files.home = folder.path();
  // Without this the user's file is named but not written, so neither test server is known to the
  // client.
  if (known) {
    std::ofstream out(files.known_hosts[0]);
    out << s.KnownHostsLine("bastion", s.bastion_port) << "\n"
        << s.KnownHostsLine("inner", s.inner_port) << "\n";
  }
  return files;
}

std::unique_ptr<SshAgent> SshAgent::Start(const TempDir& folder) {
  auto agent = std::unique_ptr<SshAgent>(new SshAgent);
  agent->folder_ = folder.path().string();
  agent->socket_ = folder.File("agent.sock");
  // -D keeps the agent in the foreground; otherwise it would fork and pid_ would name a process
  // that has already ended. The folder must outlive the agent, which holds only its path.
  agent->pid_ = Spawn({"/usr/bin/ssh-agent", "-D", "-a", agent->socket_});
  // Waits at most 100 times 50 ms, about 5 s, for the socket file.
  for (int i = 0; i < 100 && !std::filesystem::exists(agent->socket_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!std::filesystem::exists(agent->socket_)) return nullptr;
  return agent;
}

SshAgent::~SshAgent() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

bool SshAgent::Add(const std::string& key_file, const std::string& passphrase) {
  // ssh-add asks for the passphrase through a program of ours, not a tty.
  const std::string askpass = folder_ + "/askpass.sh";
  const std::string phrase = folder_ + "/phrase";
  // Each unnamed stream is closed at the end of its statement, so both files are complete before
  // ssh-add starts.
  std::ofstream(phrase) << passphrase;
  std::ofstream(askpass) << "#!/bin/sh\ncat '" << phrase << "'\n";
  std::filesystem::permissions(askpass, std::filesystem::perms::owner_all);
  // ssh-add refuses keys that others may read: give it a private copy.
  const std::string copy = folder_ + "/key-for-agent";
  std::filesystem::copy_file(key_file, copy, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_read);
  // SSH_ASKPASS_REQUIRE=force makes ssh-add run the script even when the test has a terminal.
  pid_t pid = Spawn({"/usr/bin/ssh-add", "-q", copy},
                    {"SSH_AUTH_SOCK=" + socket_, "SSH_ASKPASS=" + askpass,
                     "SSH_ASKPASS_REQUIRE=force", "DISPLAY=none"});
  int status = 0;
  waitpid(pid, &status, 0);
  std::filesystem::remove(copy);
  // A child ended by a signal, or one whose execv failed and left with 127, counts as a failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::unique_ptr<PrivateSshd> PrivateSshd::Start() {
  if (getuid() != 0) return nullptr;
  auto sshd = std::unique_ptr<PrivateSshd>(new PrivateSshd);
  const SshTestServers s = SshServers();
  const std::string key = sshd->dir_.File("host_ed25519");
  // ssh-keygen also writes host_ed25519.pub beside the key, which KnownHostsLine reads. It has to
  // finish before sshd loads the key.
  pid_t gen = Spawn({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key});
  waitpid(gen, nullptr, 0);
  sshd->port_ = FreePort();
  const std::string conf = sshd->dir_.File("sshd.conf");
  // sshd replaces %u with the login name, so morvane_sshkey is checked against
  // authorized_keys/morvane_sshkey. The forced nologin command leaves a session no shell, while
  // local forwarding still works.
  std::ofstream(conf) << "ListenAddress 127.0.0.1:" << sshd->port_ << "\n"
                      << "HostKey " << key << "\n"
                      << "PidFile " << sshd->dir_.File("sshd.pid") << "\n"
                      << "AuthorizedKeysFile " << (s.dir / "authorized_keys").string() << "/%u\n"
                      << "AllowUsers " << s.password_user << " " << s.key_user << "\n"
                      << "UsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                      << "AllowTcpForwarding local\nPermitTTY no\nForceCommand /usr/sbin/nologin\n";
  // -D: stays in the foreground, so its pid is the one to kill.
  sshd->pid_ = Spawn({"/usr/sbin/sshd", "-D", "-f", conf, "-E", sshd->dir_.File("sshd.log")});
  for (int i = 0; i < 100 && !Listening(sshd->port_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!Listening(sshd->port_)) return nullptr;
  return sshd;
}

std::string PrivateSshd::KnownHostsLine() const {
  return "[127.0.0.1]:" + std::to_string(port_) + " " + PublicKey(dir_.File("host_ed25519.pub"));
}

// Every process below pid: sshd serves each connection in processes of
// their own session, out of its process group.
std::vector<pid_t> Descendants(pid_t pid) {
  // One pass over /proc records the pairs of process and parent; the tree is then built from that
  // list alone.
  std::vector<std::pair<pid_t, pid_t>> all;  // pid, parent
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::istringstream stat(Slurp(entry.path() / "stat"));
    std::string text = stat.str();
    size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    // Skips the ')' and the blank after it: "812 (sshd) S 800" leaves "S 800", so the parent is
    // 800.
    std::istringstream rest(text.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    all.emplace_back(std::stoi(name), parent);
  }
  // Starts with pid itself and grows while it is walked: 800 brings in 812, whose turn then brings
  // in 813. An index is used because push_back may move the elements.
  std::vector<pid_t> out{pid};
  for (size_t i = 0; i < out.size(); ++i)
    for (auto [p, parent] : all)
      if (parent == out[i]) out.push_back(p);
  return out;
}

void PrivateSshd::Kill() {
  if (pid_ <= 0) return;
  // The list is complete before the first kill. Once a parent dies its children get another
  // parent, and a later search from pid_ would miss them.
  for (pid_t p : Descendants(pid_)) kill(p, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool PrivateSshd::Restart() {
  // The old daemon must be gone first, since it holds the port the new one binds.
  Kill();
  pid_ = Spawn({"/usr/sbin/sshd", "-D", "-f", dir_.File("sshd.conf"), "-E", dir_.File("sshd.log")});
  for (int i = 0; i < 100 && !Listening(port_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // On false pid_ still names the new child, so Kill or the destructor ends it.
  return Listening(port_);
}

PrivateSshd::~PrivateSshd() { Kill(); }

}  // namespace morvane::testing
