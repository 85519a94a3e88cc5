/*
 * Writes real files into a temporary folder and compares what the config reader and the
 * known_hosts functions answer with tables of expected values. Table rows run under SCOPED_TRACE
 * where a failure would not name its row, and lists are flattened into one string so that their
 * order is compared too. The known_hosts test also starts /usr/bin/ssh-keygen and fails where that
 * program is absent.
 */
#include "ssh/ssh_config.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "ssh/known_hosts.hpp"
#include "testing/test_servers.hpp"

namespace morvane::ssh {
namespace {

using testing::TempDir;

// Unset parts are written as well, so that they show in a comparison: a jump with just the host
// jump2 becomes "@jump2:0".
std::string Jumps(const std::vector<JumpSpec>& jumps) {
  std::string out;
  for (const auto& j : jumps)
    out += (out.empty() ? "" : ",") + j.user + "@" + j.host + ":" + std::to_string(j.port);
  return out;
}

TEST(SshConfig, AnAliasGetsWhatItsHostBlocksSayFirstValueWinning) {
  TempDir dir;
  const auto ssh_dir = dir.path() / ".ssh";
  std::filesystem::create_directories(ssh_dir / "conf.d");
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // read.
  std::ofstream(ssh_dir / "conf.d" / "work.conf") << "Host db-*\n  User fromincluded\n";
  // The Include stands before the first Host line and so applies to every alias, while "Host *"
  // comes last and fills the gaps.
  std::ofstream(ssh_dir / "config")
      << "# comments and blank lines\n\n"
      << "Include conf.d/*.conf\n"
      << "Host bastion\n  HostName bastion.example.net\n  Port 2200\n  User ops\n"
      << "  IdentityFile ~/.ssh/id_bastion\n"
      << "Host db-* !db-public\n  HostName %h.internal\n  ProxyJump ops@bastion:2200,jump2\n"
      << "  IdentityFile \"%d/keys/%r key\"\n  Port=2201\n"
      << "Match user nobody\n  User ignored-by-match\n"
      << "Host *\n  User everyone\n  Port 22\n  IdentityFile ~/.ssh/id_ed25519\n";
  const ConfigContext context{dir.path(), "me"};
  const std::string home = dir.path().string();
  struct Case {
    std::string alias, hostname;
    int port;
    std::string user, identities, jumps;
  };
  // db-public still gets the included User, because that file's db-* has no negation. The main
  // file's block leaves it out, so its port is the 22 of "Host *".
  const Case cases[] = {
      {"bastion", "bastion.example.net", 2200, "ops",
       home + "/.ssh/id_bastion;" + home + "/.ssh/id_ed25519;", ""},
      // The included file's User comes first, then the pattern block's rest.
      {"db-main", "db-main.internal", 2201, "fromincluded",
       home + "/keys/fromincluded key;" + home + "/.ssh/id_ed25519;", "ops@bastion:2200,@jump2:0"},
      {"db-public", "db-public", 22, "fromincluded", home + "/.ssh/id_ed25519;", ""},
      {"elsewhere", "elsewhere", 22, "everyone", home + "/.ssh/id_ed25519;", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alias);
    auto got = ReadHostConfig(ssh_dir / "config", c.alias, context);
    // ASSERT ends the test here, before a failed result would be dereferenced.
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->hostname, c.hostname);
    EXPECT_EQ(got->port, c.port);
    EXPECT_EQ(got->user, c.user);
    std::string ids;
    for (const auto& f : got->identity_files) ids += f + ";";
    EXPECT_EQ(ids, c.identities);
    EXPECT_EQ(Jumps(got->proxy_jump), c.jumps);
  }

  // No file at all: the alias as it stands.
  auto none = ReadHostConfig(dir.path() / "missing", "plain", context);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->hostname, "plain");
  EXPECT_EQ(none->port, 0);
}

TEST(SshConfig, BadLinesAreNamedAndBadJumpSpecsRefused) {
  TempDir dir;
  const ConfigContext context{dir.path(), "me"};
  const std::pair<std::string, std::string> files[] = {
      {"Host x\n  Port twenty\n", "line 2: bad port \"twenty\""},
      {"Host x\n\n  ProxyJump a@b:0\n", "line 3: bad ProxyJump: bad port \"0\""},
      {"HostName \"unclosed\n", "line 1: unbalanced quote"},
  };
  for (const auto& [text, want] : files) {
    SCOPED_TRACE(text);
    // Opening the stream truncates the file, so nothing of the previous case is left.
    std::ofstream(dir.File("config")) << text;
    auto got = ReadHostConfig(dir.File("config"), "x", context);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "SSH config " + dir.File("config") + " " + want);
  }
  const std::pair<std::string, std::string> specs[] = {
      {"deploy@bastion:2222", "deploy@bastion:2222"},
      {"ssh://u@[::1]:23", "u@::1:23"},
      {"bastion", "@bastion:0"},
  };
  for (const auto& [text, want] : specs) {
    auto got = ParseJumpSpec(text);
    ASSERT_TRUE(got) << text << ": " << got.error().message;
    EXPECT_EQ(Jumps({*got}), want);
  }
  // In order: nothing at all, an empty user, an empty port, a port above 65535, an unclosed
  // bracket, and a blank in the host.
  for (const char* bad : {"", "@host", "host:", "host:70000", "[::1", "a b"}) {
    EXPECT_FALSE(ParseJumpSpec(bad)) << bad;
  }
}

TEST(KnownHosts, HashedNamesPatternsAndMarkersAreReadAsSshReadsThem) {
  TempDir dir;
  const HostKey key{"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIA14UVwwmjEdRu0bZuAH1mio/60abugWkn0GAms/7fXh", ""};
  const HostKey other{"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAILYR0AKHn97V+OzxoAEFsmz029XzBpBIqoWu3Axf6oAD", ""};
  const HostKey rsa{"ssh-rsa", "AAAAB3NzaC1yc2EAAAADAQABAAABAQ", ""};
  const std::string hashed = dir.File("hashed");
  // A port other than 22 puts the name in brackets, which is the form that gets hashed.
  std::ofstream(hashed) << "[bastion]:2222 " << key.type << " " << key.base64 << "\n";
  // ssh-keygen's own hashing of the names.
  pid_t pid = fork();
  if (pid == 0) {
    execl("/usr/bin/ssh-keygen", "ssh-keygen", "-q", "-H", "-f", hashed.c_str(), nullptr);
    // Reached only when exec fails. _exit leaves without the parent's exit handlers, and 127 fails
    // the assertion below.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string plain = dir.File("plain");
  std::ofstream(plain) << "@cert-authority *.example.net " << other.type << " " << other.base64 << "\n"
                       << "*.example.net,!evil.example.net " << key.type << " " << key.base64 << "\n"
                       << "@revoked revoked.example.net " << key.type << " " << key.base64 << "\n"
                       << "db.example.net " << other.type << " " << other.base64 << "\n";
  struct Case {
    std::string host;
    int port;
    HostKey key;
    HostKeyState state;
    int line;
  };
  const Case cases[] = {
      {"bastion", 2222, key, HostKeyState::kKnown, 0},
      {"bastion", 22, key, HostKeyState::kUnknown, 0},      // another port is another host
      {"bastion", 2222, other, HostKeyState::kChanged, 1},  // the hashed line
      {"bastion", 2222, rsa, HostKeyState::kUnknown, 0},    // no key of that type known
      {"db.example.net", 22, key, HostKeyState::kKnown, 0},  // the pattern line
      {"evil.example.net", 22, key, HostKeyState::kUnknown, 0},
      {"revoked.example.net", 22, key, HostKeyState::kRevoked, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + ":" + std::to_string(c.port));
    auto got = CheckHostKey({hashed, plain}, c.host, c.port, c.key);
    EXPECT_EQ(got.state, c.state);
    // A 0 in the table means that the line is not compared.
    if (c.line) {
      EXPECT_EQ(got.line, c.line);
    }
  }
  // The first file that knows the host decides: the user's file wins.
  EXPECT_EQ(CheckHostKey({plain, hashed}, "bastion", 2222, key).state, HostKeyState::kKnown);

  // The folder "new" does not exist yet, so this also covers making it.
  ASSERT_TRUE(RememberHostKey(dir.path() / "new" / "known_hosts", "10.0.0.1", 22, rsa));
  EXPECT_EQ(CheckHostKey({dir.path() / "new" / "known_hosts"}, "10.0.0.1", 22, rsa).state,
            HostKeyState::kKnown);
}

}  // namespace
}  // namespace morvane::ssh
