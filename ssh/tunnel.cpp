/*
 * Carries client connections through a chain of SSH hosts and offers each destination as a Unix
 * socket. Open builds the chain when it is down: Build connects hop by hop on the caller's thread,
 * each later hop through a channel of the one before, and hands finished sessions to the loop
 * thread, which alone uses them from then on. Other threads reach the loop through Post and Call.
 * Each build takes a new generation number, so that the user of an old endpoint can ask Down why
 * it ended. mu_ guards that shared state, and build_mu_ admits one Open at a time.
 */
#include "ssh/tunnel.hpp"

#include <libssh/libssh.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>

#include "base/log.hpp"

namespace morvane::ssh {
namespace {

using Clock = std::chrono::steady_clock;

// A host that does not answer is given up after this long, as for the
// database connections.
constexpr int kConnectTimeoutSeconds = 10;
// Something crosses every leg of an idle chain this often, so that NAT and
// firewall state along it stays open; a peer that vanished without a word
// is noticed once sent data stays unacknowledged this long.
constexpr auto kKeepaliveInterval = std::chrono::seconds(30);
constexpr unsigned kTcpUserTimeoutMs = 60'000;
// What a channel may hold in each direction before reading its side pauses.
constexpr size_t kForwardBuffer = 256 * 1024;
// The longest sleep of the loop thread, and so about how late an idle close or a keepalive may
// come. Posted commands wake it sooner.
constexpr auto kPollSlice = std::chrono::milliseconds(500);

// The steady clock keeps a change of the system time from shortening or stretching the idle
// period.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

std::string Where(const Hop& hop) { return hop.host + ":" + std::to_string(hop.port); }

// The text belongs to the session, so it is copied here and must be fetched before the session is
// freed.
std::string SessionError(ssh_session s) {
  const char* e = ssh_get_error(s);
  return e && *e ? e : "unknown error";
}

// A key file as the user knows it: under the home folder with "~".
std::string ShowPath(const std::string& path, const std::filesystem::path& home) {
  std::string h = home.string();
  // The added slash keeps a home of /home/a from shortening /home/ab/key. The rest starts at that
  // slash, which gives "~/key".
  if (!h.empty() && path.starts_with(h + "/")) return "~" + path.substr(h.size());
  return path;
}

void SetSocketOptions(int fd) {
  int on = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  (void)setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  // A silent peer is given up after about 30 + 3 * 10 = 60 s, the same span as the 60000 ms for
  // unacknowledged data.
  int idle = 30, interval = 10, count = 3;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  unsigned timeout = kTcpUserTimeoutMs;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
}

// A TCP connection to the first hop, given up after the connect timeout or
// when ctx is cancelled. Answers a blocking socket.
Result<int> TcpConnect(const Hop& hop, const db::CancelToken& ctx) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string port = std::to_string(hop.port);
  if (int rc = getaddrinfo(hop.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return Fail(gai_strerror(rc));
  }
  std::string why = "no address";
  // One deadline shared by the addresses and counted from after the name lookup, so a host with
  // several addresses does not get 10 s for each.
  const auto deadline = Clock::now() + std::chrono::seconds(kConnectTimeoutSeconds);
  int result = -1;
  for (addrinfo* a = found; a && result < 0; a = a->ai_next) {
    // Non-blocking, so that connect returns at once and the wait below can watch the deadline and
    // the token.
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      why = std::strerror(errno);
      continue;
    }
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
      why = std::strerror(errno);
      close(fd);
      continue;
    }
    for (;;) {
      if (ctx.Cancelled()) {
        close(fd);
        freeaddrinfo(found);
        return Fail(db::kCancelledMessage);
      }
      if (Clock::now() >= deadline) {
        why = "timed out after " + std::to_string(kConnectTimeoutSeconds) + " s";
        close(fd);
        fd = -1;
        break;
      }
      pollfd p{fd, POLLOUT, 0};
      // Waiting in steps of 100 ms bounds how long a cancellation goes unnoticed.
      if (poll(&p, 1, 100) <= 0) continue;
      // Writable means that the attempt has ended, not that it worked; SO_ERROR tells which.
      int err = 0;
      socklen_t len = sizeof err;
      (void)getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        why = std::strerror(err);
        close(fd);
        fd = -1;
      }
      break;
    }
    if (fd >= 0) result = fd;
  }
  freeaddrinfo(found);
  // With several addresses, the reason is that of the last one tried.
  if (result < 0) return Fail(why);
  // libssh reads the socket in blocking mode while it connects.
  int fl = fcntl(result, F_GETFL);
  (void)fcntl(result, F_SETFL, fl & ~O_NONBLOCK);
  SetSocketOptions(result);
  return result;
}


// Frees a session that the building thread still owns. One handed to the loop is released from its
// pointer first and is freed by TearDown.
struct SessionFree {
  void operator()(ssh_session s) const {
    if (!s) return;
    ssh_disconnect(s);
    ssh_free(s);
  }
};
using SessionPtr = std::unique_ptr<ssh_session_struct, SessionFree>;

struct KeyFree {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using KeyPtr = std::unique_ptr<ssh_key_struct, KeyFree>;

Result<HostKey> ServerKey(ssh_session s) {
  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(s, &raw) != SSH_OK) return Fail(SessionError(s));
  // Owned from here on, so the early returns below free it.
  KeyPtr key(raw);
  HostKey out;
  const char* type = ssh_key_type_to_char(ssh_key_type(key.get()));
  out.type = type ? type : "unknown";
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key.get(), &b64) != SSH_OK) return Fail("cannot read the host key");
  out.base64 = b64;
  ssh_string_free_char(b64);
  unsigned char* hash = nullptr;
  size_t hlen = 0;
  if (ssh_get_publickey_hash(key.get(), SSH_PUBLICKEY_HASH_SHA256, &hash, &hlen) != 0)
    return Fail("cannot hash the host key");
  char* fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hlen);
  // Released before fp is looked at, so that both outcomes free it.
  ssh_clean_pubkey_hash(&hash);
  if (!fp) return Fail("cannot hash the host key");
  out.fingerprint = fp;
  ssh_string_free_char(fp);
  return out;
}

// Verifies the hop's host key against the files; an unknown key is kept
// for the user to trust.
Status VerifyHost(ssh_session s, const Hop& hop, const Files& files, PendingHostKeys& pending) {
  auto key = ServerKey(s);
  if (!key) return Fail("SSH connection to " + Where(hop) + " failed: " + key.error().message);
  std::vector<std::filesystem::path> lookup = files.known_hosts;
  // Added last, because the first file that knows the host decides and the user's files come
  // before the program's.
  if (!files.remember_in.empty()) lookup.push_back(files.remember_in);
  HostKeyCheck check = CheckHostKey(lookup, hop.host, hop.port, *key);
  const std::string label = hop.Label();
  const std::string shown = KeyTypeLabel(key->type) + " key fingerprint " + key->fingerprint;
  switch (check.state) {
    case HostKeyState::kKnown:
      return {};
    case HostKeyState::kUnknown:
      // Kept under the label, which Take needs together with the fingerprint. A changed or revoked
      // key is not kept, so it cannot be accepted that way.
      pending.Put(label, {hop.host, hop.port, *key});
      return Fail(std::string(kHostKeyUnknownPrefix) + label + " is not known: " + shown);
    case HostKeyState::kChanged:
      return Fail(std::string(kHostKeyUnknownPrefix) + label +
                  " has changed: someone may be intercepting the connection, or the host's key "
                  "was replaced. It now shows " + shown + ". If that is expected, remove line " +
                  std::to_string(check.line) + " of " + check.file.string() + " and connect again.");
    case HostKeyState::kRevoked:
      return Fail(std::string(kHostKeyUnknownPrefix) + label + " is revoked (line " +
                  std::to_string(check.line) + " of " + check.file.string() + ")");
  }
  return Fail("cannot verify the host key of " + label);
}

// Answers every keyboard-interactive prompt with the password (servers
// that take passwords through PAM ask that way).
int KeyboardInteractive(ssh_session s, const std::string& password) {
  int rc = ssh_userauth_kbdint(s, nullptr, nullptr);
  // A server may ask in several rounds, and a round may have no prompts. The limit of 8 ends an
  // exchange that never settles; the caller then sees SSH_AUTH_INFO, which is not success.
  for (int rounds = 0; rc == SSH_AUTH_INFO && rounds < 8; ++rounds) {
    int prompts = ssh_userauth_kbdint_getnprompts(s);
    for (int i = 0; i < prompts; ++i) {
      if (ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(i), password.c_str()) < 0)
        return SSH_AUTH_ERROR;
    }
    rc = ssh_userauth_kbdint(s, nullptr, nullptr);
  }
  return rc;
}

Status Authenticate(ssh_session s, const Hop& hop, const Files& files) {
  // Asking with "none" makes the server name its methods, which ssh_userauth_list returns below. A
  // server that wants no proof lets the user in right here.
  int rc = ssh_userauth_none(s, nullptr);
  if (rc == SSH_AUTH_SUCCESS) return {};
  if (rc == SSH_AUTH_ERROR) {
    return Fail("SSH connection to " + Where(hop) + " failed: " + SessionError(s));
  }
  const int methods = ssh_userauth_list(s, nullptr);
  std::vector<std::string> tried;
  // Offers the keys in order. False means either that none was accepted or that the exchange
  // broke; rc tells the two apart.
  auto with_keys = [&](const std::vector<std::string>& keys) -> bool {
    for (const auto& file : keys) {
      std::string shown = "key " + ShowPath(file, files.home);
      ssh_key raw = nullptr;
      // An empty secret means no passphrase, which also decides the wording of the failure below.
      const char* phrase = hop.secret.empty() ? nullptr : hop.secret.c_str();
      std::error_code ec;
      if (!std::filesystem::exists(file, ec)) {
        tried.push_back(shown + " (no such file)");
        continue;
      }
      if (ssh_pki_import_privkey_file(file.c_str(), phrase, nullptr, nullptr, &raw) != SSH_OK) {
        tried.push_back(shown + (phrase ? " (wrong passphrase, or not a private key)"
                                        : " (needs its passphrase, or is not a private key)"));
        continue;
      }
      KeyPtr key(raw);
      tried.push_back(shown);
      // Tested after loading, so a missing file or a wrong passphrase is reported even when the
      // server takes no public keys.
      if (!(methods & SSH_AUTH_METHOD_PUBLICKEY)) continue;
      rc = ssh_userauth_publickey(s, nullptr, key.get());
      if (rc == SSH_AUTH_SUCCESS) return true;
      // An error, unlike a denial, concerns the session itself, so the next key is not offered.
      if (rc == SSH_AUTH_ERROR) return false;
    }
    return false;
  };
  switch (hop.auth) {
    case Auth::kPassword:
      tried.push_back("password");
      if (methods & SSH_AUTH_METHOD_PASSWORD) {
        rc = ssh_userauth_password(s, nullptr, hop.secret.c_str());
        if (rc == SSH_AUTH_SUCCESS) return {};
      }
      // When the server does not offer plain passwords, rc still holds the denial of "none", and
      // this second way is tried.
      if (rc != SSH_AUTH_ERROR && (methods & SSH_AUTH_METHOD_INTERACTIVE)) {
        rc = KeyboardInteractive(s, hop.secret);
        if (rc == SSH_AUTH_SUCCESS) return {};
      }
      break;
    case Auth::kKey:
      if (hop.key_files.empty()) tried.push_back("key (no key file chosen)");
      if (with_keys(hop.key_files)) return {};
      break;
    case Auth::kAgent:
      if (files.agent_socket.empty()) {
        tried.push_back("agent (SSH_AUTH_SOCK is not set)");
      } else {
        tried.push_back("agent");
        (void)ssh_options_set(s, SSH_OPTIONS_IDENTITY_AGENT, files.agent_socket.c_str());
        if (methods & SSH_AUTH_METHOD_PUBLICKEY) {
          rc = ssh_userauth_agent(s, nullptr);
          if (rc == SSH_AUTH_SUCCESS) return {};
        }
      }
      // The key files are a second chance after the agent, also when no agent socket is set, but
      // not once the exchange has broken.
      if (rc != SSH_AUTH_ERROR && with_keys(hop.key_files)) return {};
      break;
  }
  // A connection lost on the way is reported as such. Otherwise the message lists the attempts, as
  // in "(tried: agent, key ~/.ssh/id_a)".
  if (rc == SSH_AUTH_ERROR && !ssh_is_connected(s)) {
    return Fail("SSH connection to " + Where(hop) + " failed: " + SessionError(s));
  }
  std::string list;
  for (const auto& t : tried) list += (list.empty() ? "" : ", ") + t;
  return Fail("SSH authentication to " + hop.Label() + " failed (tried: " + list + ")");
}

// A new session for the hop over fd (owned by the session from here on),
// its host key verified and the user authenticated.
Result<SessionPtr> ConnectHop(const Hop& hop, int fd, const Files& files, PendingHostKeys& pending) {
  SessionPtr s(ssh_new());
  if (!s) {
    // No session exists to own the descriptor yet, so it is closed by hand.
    close(fd);
    return Fail("SSH connection to " + Where(hop) + " failed: out of memory");
  }
  // Nothing is read from the user's files behind our back: the SSH config
  // is read only when asked to, and host keys are checked here.
  int no = 0;
  // libssh reads option values through untyped pointers, so each variable must have the type its
  // option expects: long for the timeout, unsigned for the port, int for the flag.
  long timeout = kConnectTimeoutSeconds;
  unsigned port = static_cast<unsigned>(hop.port);
  (void)ssh_options_set(s.get(), SSH_OPTIONS_PROCESS_CONFIG, &no);
  (void)ssh_options_set(s.get(), SSH_OPTIONS_HOST, hop.host.c_str());
  (void)ssh_options_set(s.get(), SSH_OPTIONS_PORT, &port);
  if (!hop.user.empty()) (void)ssh_options_set(s.get(), SSH_OPTIONS_USER, hop.user.c_str());
  (void)ssh_options_set(s.get(), SSH_OPTIONS_TIMEOUT, &timeout);
  (void)ssh_options_set(s.get(), SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  (void)ssh_options_set(s.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  (void)ssh_options_set(s.get(), SSH_OPTIONS_FD, &fd);
  // The same files in the same order as in VerifyHost, so that the key asked for is one that the
  // check will find.
  std::vector<std::filesystem::path> lookup = files.known_hosts;
  if (!files.remember_in.empty()) lookup.push_back(files.remember_in);
  if (auto known = KnownKeyTypes(lookup, hop.host, hop.port); !known.empty()) {
    std::string order;
    auto add = [&](const std::string& algorithm) {
      if (("," + order + ",").find("," + algorithm + ",") == std::string::npos)
        order += (order.empty() ? "" : ",") + algorithm;
    };
    for (const auto& type : known) {
      // known_hosts names the type of the key, while the negotiation names signature algorithms.
      // An RSA key is therefore asked for by its two SHA-2 signatures.
      if (type == "ssh-rsa") {
        add("rsa-sha2-512");
        add("rsa-sha2-256");
      } else {
        add(type);
      }
    }
    // The others follow, so a host that no longer has its known key can still connect and be
    // judged by VerifyHost. A known ssh-rsa gives rsa-sha2-512, rsa-sha2-256, ssh-ed25519 and then
    // the ECDSA names.
    for (const char* algorithm : {"ssh-ed25519", "ecdsa-sha2-nistp521", "ecdsa-sha2-nistp384",
                                  "ecdsa-sha2-nistp256", "rsa-sha2-512", "rsa-sha2-256"})
      add(algorithm);
    (void)ssh_options_set(s.get(), SSH_OPTIONS_HOSTKEYS, order.c_str());
  }
  if (ssh_connect(s.get()) != SSH_OK) {
    return Fail("SSH connection to " + Where(hop) + " failed: " + SessionError(s.get()));
  }
  // The host is verified before authentication, so no password is sent to a host whose key was
  // refused.
  if (auto ok = VerifyHost(s.get(), hop, files, pending); !ok) return std::unexpected(ok.error());
  if (auto ok = Authenticate(s.get(), hop, files); !ok) return std::unexpected(ok.error());
  return s;
}

}  // namespace

// Leaves out port 22, unlike Where, so "bastion" and "bastion:2200" are the two forms. Pending
// keys are stored under this text, so a change here also changes what Take must be given.
std::string Hop::Label() const {
  if (port == 22) return host;
  return host + ":" + std::to_string(port);
}

// Gives "a@b:22,c@d:2200" for two hops. It leaves out the secrets and goes into the log.
std::string RouteText(const std::vector<Hop>& hops) {
  std::string out;
  for (const auto& hop : hops) {
    if (!out.empty()) out += ",";
    out += hop.user + "@" + hop.host + ":" + std::to_string(hop.port);
  }
  return out;
}

// A later key for the same label replaces the earlier one.
void PendingHostKeys::Put(const std::string& label, Entry entry) {
  std::lock_guard lock(mu_);
  entries_[label] = std::move(entry);
}

// The fingerprint must be that of the stored key, so that a key put in after the user was asked is
// not trusted by mistake. A mismatch leaves the entry, and a match removes it, so it can be taken
// once.
std::optional<PendingHostKeys::Entry> PendingHostKeys::Take(const std::string& label,
                                                            const std::string& fingerprint) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(label);
  if (it == entries_.end() || it->second.key.fingerprint != fingerprint) return std::nullopt;
  Entry entry = std::move(it->second);
  entries_.erase(it);
  return entry;
}

// ---- The loop thread

struct Tunnel::Session {
  // Owned by the loop but held as a plain pointer: dropping the struct frees nothing, and TearDown
  // has to do it.
  ssh_session s = nullptr;
  std::string where;  // "host:port", for messages
};

namespace {

// One two-way stream between a local socket and a channel: a client's connection, or the link that
// carries the next hop's session. Each direction records its end separately, because one may
// finish while the other still has data.
struct Forward {
  int fd = -1;
  ssh_channel ch = nullptr;
  ssh_session session = nullptr;
  std::string session_where;
  bool link = false;     // carries the next hop's SSH connection
  std::string next;      // for a link: the next hop's "host:port"
  bool opening = false;  // the channel is being opened to `dest`
  Destination dest;
  std::string out;  // from the channel, for the fd
  std::string in;   // from the fd, for the channel
  bool fd_eof = false;
  bool eof_sent = false;
  bool remote_eof = false;
  bool fd_write_closed = false;
  // Finished but still in the list. Run erases it at the end of the round, once no pointer to it
  // is in use.
  bool done = false;
};

struct Listener {
  int fd = -1;
  std::string path;
};

}  // namespace

struct Tunnel::Loop {
  explicit Loop(Tunnel& t) : tunnel(t) {
    // Made before the thread starts, because Run polls it from its first round.
    wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    thread = std::thread([this] { Run(); });
  }
  ~Loop() {
    // Set through a command, so that stop is touched by the loop thread alone. Run then tears the
    // chain down and returns, and wake stays open until the join because Run polls it.
    Post([this] { stop = true; });
    thread.join();
    close(wake);
  }

  void Post(std::function<void()> fn) {
    {
      std::lock_guard lock(mu);
      commands.push_back(std::move(fn));
    }
    // Written after the command is queued, so a woken loop finds it. Several writes may merge into
    // one wake-up, which is enough because Run takes the whole queue.
    uint64_t one = 1;
    (void)!write(wake, &one, sizeof one);
  }
  // Runs fn on the loop thread and waits for it.
  template <typename F>
  auto Call(F&& fn) -> decltype(fn()) {
    // The task lives on this stack and is captured by reference, which holds because get() waits
    // for it. Calling this from the loop thread would wait for itself, and a caller holding
    // tunnel.mu_ would deadlock with a TearDown that needs it.
    std::packaged_task<decltype(fn())()> task(std::forward<F>(fn));
    auto result = task.get_future();
    Post([&task] { task(); });
    return result.get();
  }

  void AddSession(ssh_session s, std::string where) {
    // From here on a blocking call would stall every other stream on the loop. Sessions are added
    // in hop order, so the last one is the end of the chain.
    ssh_set_blocking(s, 0);
    if (!event) event = ssh_event_new();
    ssh_event_add_session(event, s);
    sessions.push_back({s, std::move(where)});
  }

  void Run();
  void TearDown(const std::string& why);
  void Accept(const Destination& dest, Listener& l);
  void Pump(Forward& f, short revents);
  void Finish(Forward& f);
  void RecordReachFailure(const Forward& f, const std::string& why);

  Tunnel& tunnel;
  int wake = -1;
  std::thread thread;
  std::mutex mu;
  std::deque<std::function<void()>> commands;  // guarded by mu

  // The rest belongs to the loop thread.
  bool stop = false;
  uint64_t generation = 0;  // the life now served
  std::vector<Session> sessions;
  // Held by pointer, so that a Forward stays in place while Accept makes the vector grow.
  std::vector<std::unique_ptr<Forward>> forwards;
  std::map<Destination, Listener> listeners;
  ssh_event event = nullptr;
  Clock::time_point last_keepalive = Clock::now();
  // Shared by the reads of all forwards, since they run one after another on one thread.
  char buffer[64 * 1024];
};

// Runs on the loop thread, while other threads read the pair under the same lock. The rising count
// lets a caller tell a new failure from one it saw before.
void Tunnel::Loop::RecordReachFailure(const Forward& f, const std::string& why) {
  std::lock_guard lock(tunnel.mu_);
  ++tunnel.reach_failures_;
  tunnel.last_reach_failure_ = Error{"SSH tunnel from " + f.session_where + " to " + f.dest.host +
                                     ":" + std::to_string(f.dest.port) + " failed: " + why};
}

void Tunnel::Loop::TearDown(const std::string& why) {
  // With nothing open no reason is recorded, so a repeated call keeps the first one.
  if (sessions.empty() && forwards.empty() && listeners.empty()) return;
  {
    // Recorded before any socket closes, so that a client that sees its
    // connection end finds the reason.
    std::lock_guard lock(tunnel.mu_);
    // up_ is set only at the end of a build, so tearing down a half-built chain records nothing
    // here.
    if (tunnel.up_ && tunnel.generation_ == generation) {
      tunnel.up_ = false;
      // The map is ordered by generation, so trimming drops the oldest and keeps 16. For a dropped
      // one Down gives its general message.
      tunnel.down_[generation] = Error{why};
      while (tunnel.down_.size() > 16) tunnel.down_.erase(tunnel.down_.begin());
    }
  }
  if (!why.empty()) log::Info("ssh tunnel closed", {{"route", RouteText(tunnel.hops_)}, {"reason", why}});
  for (auto& [dest, l] : listeners) {
    close(l.fd);
    unlink(l.path.c_str());
  }
  listeners.clear();
  // Channels belong to their sessions, so they are freed while those still exist.
  for (auto& f : forwards) {
    if (f->fd >= 0) close(f->fd);
    if (f->ch) ssh_channel_free(f->ch);
  }
  forwards.clear();
  for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
    if (event) ssh_event_remove_session(event, it->s);
    // Closes the socket without a farewell: the links that would carry it are closed already.
    ssh_silent_disconnect(it->s);
    ssh_free(it->s);
  }
  sessions.clear();
  if (event) ssh_event_free(event);
  event = nullptr;
}

void Tunnel::Loop::Accept(const Destination& dest, Listener& l) {
  // Takes the waiting clients until accept4 has no more; the listener is non-blocking, so it then
  // fails at once.
  for (;;) {
    int fd = accept4(l.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // The folder keeps other users out; this keeps out every other process.
    ucred peer{};
    socklen_t len = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.pid != getpid()) {
      close(fd);
      continue;
    }
    auto f = std::make_unique<Forward>();
    f->fd = fd;
    // The last session is the far end of the chain, from which destinations are reached. There is
    // one, because Listen refuses without sessions and TearDown clears both lists together.
    f->session = sessions.back().s;
    f->session_where = sessions.back().where;
    f->ch = ssh_channel_new(f->session);
    f->opening = true;
    f->dest = dest;
    if (!f->ch) {
      // Recorded before the close, so that the client finds the reason when its connection ends.
      RecordReachFailure(*f, SessionError(f->session));
      close(fd);
      continue;
    }
    forwards.push_back(std::move(f));
  }
}

// Closes both ends at most once; done guards against a second call. The object itself stays in the
// list, so that Run can still see that a link ended.
void Tunnel::Loop::Finish(Forward& f) {
  if (f.done) return;
  f.done = true;
  if (f.fd >= 0) close(f.fd);
  f.fd = -1;
  if (f.ch) {
    if (ssh_channel_is_open(f.ch)) (void)ssh_channel_close(f.ch);
    ssh_channel_free(f.ch);
    f.ch = nullptr;
  }
}

// Moves what can move now in both directions without waiting. It runs in each round even when poll
// reported nothing for the fd, because channel data arrives through the session's socket.
void Tunnel::Loop::Pump(Forward& f, short revents) {
  if (f.done) return;
  if (f.opening) {
    // SSH_AGAIN means that the server has not answered yet, and the same call is repeated in later
    // rounds. The last two arguments are the origin address and port told to the server.
    int rc = ssh_channel_open_forward(f.ch, f.dest.host.c_str(), f.dest.port, "127.0.0.1", 0);
    if (rc == SSH_AGAIN) return;
    if (rc != SSH_OK) {
      RecordReachFailure(f, SessionError(f.session));
      Finish(f);
      return;
    }
    f.opening = false;
  }
  // Channel to fd.
  while (f.out.size() < kForwardBuffer && !f.remote_eof) {
    // Keeps out within its limit: with 250 KiB held, at most 6 KiB more are read, although the
    // buffer takes 64.
    uint32_t room = static_cast<uint32_t>(std::min(sizeof buffer, kForwardBuffer - f.out.size()));
    int n = ssh_channel_read_nonblocking(f.ch, buffer, room, 0);
    if (n > 0) {
      f.out.append(buffer, static_cast<size_t>(n));
      continue;
    }
    // A read of 0 alone just means nothing has arrived yet; it takes an EOF or a closed channel to
    // end this direction.
    if (n < 0 || ssh_channel_is_eof(f.ch) || ssh_channel_is_closed(f.ch)) f.remote_eof = true;
    break;
  }
  while (!f.out.empty()) {
    // MSG_NOSIGNAL turns a write to a departed client into an error; a SIGPIPE could end the whole
    // process.
    ssize_t w = send(f.fd, f.out.data(), f.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0) {
      f.out.erase(0, static_cast<size_t>(w));
      continue;
    }
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
    Finish(f);  // the client went away
    return;
  }
  // Closes the writing half alone, and only after the last byte was delivered: the client sees the
  // end of the data but may still send.
  if (f.remote_eof && f.out.empty() && !f.fd_write_closed) {
    (void)shutdown(f.fd, SHUT_WR);
    f.fd_write_closed = true;
  }
  // Fd to channel.
  if ((revents & (POLLIN | POLLHUP | POLLERR)) && !f.fd_eof && f.in.size() < kForwardBuffer) {
    // One read a round. Whatever is left in the socket makes the next poll report it again.
    size_t room = std::min(sizeof buffer, kForwardBuffer - f.in.size());
    ssize_t r = recv(f.fd, buffer, room, MSG_DONTWAIT);
    if (r > 0) {
      f.in.append(buffer, static_cast<size_t>(r));
    } else if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      f.fd_eof = true;
    }
  }
  while (!f.in.empty() && !f.remote_eof) {
    // A window of 0 means the far side takes no more for now. The data waits in in, and once that
    // is full Run stops polling for input, which slows the client down.
    uint32_t window = ssh_channel_window_size(f.ch);
    if (window == 0) break;
    // With 100000 bytes waiting and a window of 40000, a write of 32768 is followed by one of
    // 7232.
    uint32_t len = static_cast<uint32_t>(std::min<size_t>({f.in.size(), window, 32768}));
    int w = ssh_channel_write(f.ch, f.in.data(), len);
    if (w > 0) {
      f.in.erase(0, static_cast<size_t>(w));
      continue;
    }
    if (w == SSH_ERROR) f.remote_eof = true;
    break;
  }
  // Sent after the last byte of input went out, since nothing may follow an EOF on a channel.
  if (f.fd_eof && f.in.empty() && !f.eof_sent && !f.remote_eof) {
    (void)ssh_channel_send_eof(f.ch);
    f.eof_sent = true;
  }
  bool local_done = f.fd_eof && f.in.empty();
  bool remote_done = f.remote_eof && f.out.empty();
  // Done once both sides have ended and what the client is owed reached it.
  if ((local_done && remote_done) || (remote_done && ssh_channel_is_closed(f.ch))) Finish(f);
}

// Each round runs the posted commands, checks for idleness and keepalive, waits in poll, lets
// libssh process its packets and then serves listeners and forwards. The lists change only on this
// thread.
void Tunnel::Loop::Run() {
  std::vector<pollfd> fds;
  std::vector<Forward*> polled;
  for (;;) {
    std::deque<std::function<void()>> todo;
    {
      std::lock_guard lock(mu);
      // Taken out under the lock and run without it, so that posting threads do not wait for a
      // slow command.
      todo.swap(commands);
    }
    for (auto& fn : todo) fn();
    if (stop) {
      TearDown("SSH tunnel closed");
      return;
    }
    const auto now = Clock::now();
    // With a linger of 5000 ms and the last use let go at 10000, the chain closes at 15000 or up
    // to a poll later. An open client connection does not count as a holder by itself.
    if (!sessions.empty() && tunnel.holders_.load() == 0 &&
        NowMs() - tunnel.let_at_ms_.load() >= tunnel.linger_.count()) {
      TearDown("SSH tunnel closed while unused");
    }
    if (!sessions.empty() && now - last_keepalive >= kKeepaliveInterval) {
      for (auto& s : sessions) (void)ssh_send_ignore(s.s, "");
      last_keepalive = now;
    }

    fds.clear();
    polled.clear();
    // The order is wake, sessions, listeners, forwards; the start indexes taken below rely on it.
    fds.push_back({wake, POLLIN, 0});
    for (auto& s : sessions) {
      short events = POLLIN;
      // Asked for only while output is pending; a socket that is simply writable would end each
      // poll at once.
      if (ssh_get_poll_flags(s.s) & SSH_WRITE_PENDING) events |= POLLOUT;
      fds.push_back({ssh_get_fd(s.s), events, 0});
    }
    const size_t first_listener = fds.size();
    for (auto& [dest, l] : listeners) fds.push_back({l.fd, POLLIN, 0});
    const size_t first_forward = fds.size();
    bool busy = false;
    for (auto& f : forwards) {
      short events = 0;
      // A full buffer stops the request for input, so the data stays in the socket until the
      // channel has taken some.
      if (!f->opening && !f->fd_eof && f->in.size() < kForwardBuffer) events |= POLLIN;
      if (!f->out.empty()) events |= POLLOUT;
      if (f->opening) busy = true;
      // Added even without events, so that the entry for polled[k] is always at first_forward + k.
      fds.push_back({f->fd, events, 0});
      polled.push_back(f.get());
    }
    // A forward that is opening asks for no events of its own, so the loop looks again after 10 ms
    // instead of 500.
    int timeout = busy ? 10 : static_cast<int>(kPollSlice.count());
    (void)poll(fds.data(), fds.size(), timeout);
    if (fds[0].revents & POLLIN) {
      // Reading resets the counter; left as it is, it would end every later poll immediately.
      uint64_t n;
      (void)!read(wake, &n, sizeof n);
    }
    // Processes the packets of all sessions without waiting, so the channels are up to date before
    // Pump reads them.
    if (event) (void)ssh_event_dopoll(event, 0);

    // A session that ended takes the chain with it; the first one named.
    std::string dead;
    for (auto& s : sessions) {
      if (!ssh_is_connected(s.s) || (ssh_get_status(s.s) & (SSH_CLOSED | SSH_CLOSED_ERROR))) {
        dead = "SSH connection to " + s.where + " lost: " + SessionError(s.s);
        break;
      }
    }
    if (!dead.empty()) {
      TearDown(dead);
      // TearDown freed what polled and fds refer to, so the round must end here.
      continue;
    }

    size_t i = first_listener;
    for (auto& [dest, l] : listeners) {
      // Walks the map in the same order as when fds was filled; it has not changed since, as
      // listeners are added by commands at the top of the round.
      if (fds[i++].revents & POLLIN) Accept(dest, l);
    }
    for (size_t k = 0; k < polled.size(); ++k) Pump(*polled[k], fds[first_forward + k].revents);
    // Forwards accepted this round start opening at once.
    for (size_t k = polled.size(); k < forwards.size(); ++k) Pump(*forwards[k], 0);
    for (auto& f : forwards) {
      // A link that ended has cut off the session running over it, so the whole chain goes down,
      // whereas an ended client forward is merely erased.
      if (f->done && f->link) {
        dead = "SSH connection to " + f->next + " lost: the channel to it through " +
               f->session_where + " closed";
        break;
      }
    }
    if (!dead.empty()) {
      TearDown(dead);
      continue;
    }
    // Comes last, after the raw pointers in polled have been used and the ended links noticed.
    std::erase_if(forwards, [](const std::unique_ptr<Forward>& f) { return f->done; });
  }
}

// ---- Tunnel

Tunnel::Tunnel(std::vector<Hop> hops, Files files, std::shared_ptr<PendingHostKeys> pending,
               std::chrono::milliseconds linger)
    : hops_(std::move(hops)),
      files_(std::move(files)),
      pending_(pending ? std::move(pending) : std::make_shared<PendingHostKeys>()),
      linger_(linger) {
  // Whatever message would quote a hop's password or passphrase, the log
  // writes "***" instead.
  for (const Hop& hop : hops_) log::AddSecret(hop.secret);
  // A short path: a socket's whole path must fit in 108 bytes.
  std::string base = "/tmp";
  // At most 39 characters here, 19 for the added name and 4 for "/d1/" make 62, which leaves 45
  // for the socket name before the closing zero.
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/' && std::strlen(run) < 40)
    base = run;
  std::string templ = base + "/morvane-ssh-XXXXXX";
  // On failure folder_ stays empty, and Open refuses to work.
  if (char* made = mkdtemp(templ.data())) folder_ = made;  // mkdtemp makes it rwx------
  // Starts the idle period, so it has a value before the loop first reads it.
  let_at_ms_ = NowMs();
  // Comes last, because the new thread uses the members above at once.
  loop_ = std::make_unique<Loop>(*this);
}

Tunnel::~Tunnel() {
  // Ends the thread while the members it uses still exist, and closes its sockets before their
  // folder is removed.
  loop_.reset();
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

void Tunnel::Hold() { ++holders_; }
void Tunnel::Let() {
  // The time is stored before the count drops. The other way round, the loop could see no holder
  // beside an old time and close the chain at once.
  let_at_ms_ = NowMs();
  --holders_;
}

bool Tunnel::up() const {
  std::lock_guard lock(mu_);
  return up_;
}

// No error means that this generation is still up. One that ended gives its recorded reason, or a
// general one when none is kept.
std::optional<Error> Tunnel::Down(uint64_t generation) const {
  std::lock_guard lock(mu_);
  if (up_ && generation == generation_) return std::nullopt;
  if (auto it = down_.find(generation); it != down_.end()) return it->second;
  return Error{"SSH tunnel closed"};
}

uint64_t Tunnel::ReachFailures() const {
  std::lock_guard lock(mu_);
  return reach_failures_;
}

std::optional<Error> Tunnel::LastReachFailure() const {
  std::lock_guard lock(mu_);
  return last_reach_failure_;
}

// Waits until the chain is down. The tunnel stays usable: the next Open builds it again under a
// new generation.
void Tunnel::Close(const std::string& why) {
  loop_->Call([&] { loop_->TearDown(why); });
}

std::filesystem::path Tunnel::SocketFolder(const Destination& dest) {
  int number;
  {
    std::lock_guard lock(mu_);
    // Numbers are given in the order first asked, from 1, and kept for the tunnel's life, so a
    // destination has the same path after a rebuild. Separate folders let two destinations use the
    // same socket_name.
    auto [it, added] = destinations_.try_emplace(dest, static_cast<int>(destinations_.size()) + 1);
    number = it->second;
  }
  std::filesystem::path dir = folder_ / ("d" + std::to_string(number));
  (void)mkdir(dir.c_str(), 0700);
  return dir;
}

Status Tunnel::Listen(const Destination& dest, uint64_t generation) {
  const std::string path = (SocketFolder(dest) / dest.socket_name).string();
  return loop_->Call([&]() -> Status {
    // Checked on the loop thread, because the chain may have ended since Open looked, and no
    // session can end while this command runs.
    if (loop_->generation != generation || loop_->sessions.empty()) {
      if (auto down = Down(generation)) return std::unexpected(*down);
      return Fail("SSH tunnel closed");
    }
    if (loop_->listeners.contains(dest)) return {};
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Refusing equal length too leaves room for the closing zero copied below.
    if (path.size() >= sizeof addr.sun_path) return Fail("SSH tunnel: socket path too long: " + path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail(std::string("SSH tunnel: cannot make a socket: ") + std::strerror(errno));
    // A socket file left at this path would make bind fail.
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
      // Saved first, since close may overwrite errno.
      std::string why = std::strerror(errno);
      close(fd);
      return Fail("SSH tunnel: cannot listen on " + path + ": " + why);
    }
    loop_->listeners[dest] = Listener{fd, path};
    return {};
  });
}

Result<Tunnel::Endpoint> Tunnel::Open(const db::CancelToken& ctx, const Destination& dest) {
  if (folder_.empty()) return Fail("SSH tunnel: cannot make a private folder for its sockets");
  // Opening is a use: the chain is not closed as unused under it.
  Hold();
  struct LetGo {
    Tunnel* t;
    ~LetGo() { t->Let(); }
  } let_go{this};
  // A second caller waits here, then reads up_ afresh and finds the chain the first one built.
  std::lock_guard build(build_mu_);
  uint64_t generation;
  bool is_up;
  {
    std::lock_guard lock(mu_);
    generation = generation_;
    is_up = up_;
  }
  if (!is_up) {
    auto built = Build(ctx);
    if (!built) return std::unexpected(built.error());
    generation = built->generation;
  }
  if (auto ok = Listen(dest, generation); !ok) return std::unexpected(ok.error());
  return Endpoint{generation, (SocketFolder(dest) / dest.socket_name).string()};
}

// Runs on the caller's thread and returns an endpoint without a path, which Open fills in. For
// hops A, B and C, the loop receives A before B is connected, B before C, and C at the end.
Result<Tunnel::Endpoint> Tunnel::Build(const db::CancelToken& ctx) {
  if (hops_.empty()) return Fail("SSH tunnel without hosts");
  uint64_t generation;
  {
    std::lock_guard lock(mu_);
    generation = ++generation_;
  }
  // Whatever is left of an earlier life goes first.
  loop_->Call([&] {
    // An empty reason keeps this cleaning up out of the log.
    loop_->TearDown("");
    loop_->generation = generation;
  });
  // Closes the sessions already handed over; one still in prev is freed when Build returns.
  auto fail = [&](Error e) -> Result<Endpoint> {
    loop_->Call([&] { loop_->TearDown(""); });
    return std::unexpected(std::move(e));
  };

  // The newest session, still blocking and owned here until the next hop needs a channel through
  // it.
  SessionPtr prev;
  for (size_t k = 0; k < hops_.size(); ++k) {
    const Hop& hop = hops_[k];
    if (ctx.Cancelled()) return fail(Error{db::kCancelledMessage});
    int fd = -1;
    if (k == 0) {
      auto tcp = TcpConnect(hop, ctx);
      if (!tcp) {
        // Passed on without a prefix, so that callers can recognise a cancellation by its text.
        if (tcp.error().message == db::kCancelledMessage) return fail(tcp.error());
        return fail(Error{"SSH connection to " + Where(hop) + " failed: " + tcp.error().message});
      }
      fd = *tcp;
    } else {
      // The next hop is reached through a channel of the one before.
      const Hop& before = hops_[k - 1];
      ssh_channel ch = ssh_channel_new(prev.get());
      // Opened while this thread still owns the session in blocking mode, so the call returns with
      // the outcome.
      if (!ch || ssh_channel_open_forward(ch, hop.host.c_str(), hop.port, "127.0.0.1", 0) != SSH_OK) {
        std::string why = SessionError(prev.get());
        if (ch) ssh_channel_free(ch);
        return fail(Error{"SSH connection to " + Where(hop) + " failed: " + before.Label() +
                          " could not open a channel to it: " + why});
      }
      // libssh needs a descriptor to connect over, and a channel has none. The loop moves bytes
      // between the channel and pair[0], while the new session uses pair[1].
      int pair[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        ssh_channel_free(ch);
        return fail(Error{std::string("SSH tunnel: socketpair: ") + std::strerror(errno)});
      }
      (void)fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
      ssh_session handed = prev.release();
      // Must come before ConnectHop: its handshake runs over this link and would get no answer
      // until the loop pumps it.
      loop_->Call([&] {
        loop_->AddSession(handed, Where(before));
        auto f = std::make_unique<Forward>();
        f->fd = pair[0];
        f->ch = ch;
        f->session = handed;
        f->session_where = before.Label();
        f->link = true;
        f->next = Where(hop);
        loop_->forwards.push_back(std::move(f));
      });
      fd = pair[1];
    }
    auto session = ConnectHop(hop, fd, files_, *pending_);
    if (!session) return fail(session.error());
    prev = std::move(*session);
  }
  ssh_session last = prev.release();
  loop_->Call([&] { loop_->AddSession(last, Where(hops_.back())); });
  {
    std::lock_guard lock(mu_);
    // Set after the last session is in place, so a failed build never shows as up.
    up_ = true;
  }
  log::Info("ssh tunnel opened", {{"route", RouteText(hops_)}});
  return Endpoint{generation, ""};
}

}  // namespace morvane::ssh
