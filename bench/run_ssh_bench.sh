#!/usr/bin/env bash
# Through the test servers' SSH hosts, alternately, BENCH_RUNS times each
# (default 5), medians of the wall time:
#   rows     the million-row bench_t (query_bench --setup makes it) through
#            one hop, the inner host: ssh_bench --rows against ssh -L to a
#            Unix socket plus the kind's client reading it to /dev/null;
#   connect  a connect through two hops (the bastion, then the inner host):
#            ssh_bench --connect against ssh -J -L plus the client's
#            SELECT 1.
# Each run is a fresh process that builds its own SSH connections; both
# sides log in with the same key through an ssh-agent started here.
#
#   bash bench/run_ssh_bench.sh
#
# Settings: SSH_BENCH (default build/bench/ssh_bench), BENCH_RUNS,
# BENCH_KINDS (default "mysql postgres"), MORVANE_TEST_* as for the tests.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench=${SSH_BENCH:-$repo/build/bench/ssh_bench}
runs=${BENCH_RUNS:-5}
kinds=${BENCH_KINDS:-mysql postgres}
ssh_dir=${MORVANE_TEST_SSH_DIR:-/etc/morvane-test-ssh}
bastion_port=${MORVANE_TEST_SSH_PORT:-2222}
inner_port=${MORVANE_TEST_SSH_INNER_PORT:-2223}
passphrase=${MORVANE_TEST_SSH_PASSPHRASE:-"key phrase 'q\""}
mysql_port=${MORVANE_TEST_MYSQL_PORT:-3306}
pg_port=${MORVANE_TEST_PG_PORT:-5432}
user=${MORVANE_TEST_USER:-morvane_test}
export MYSQL_PWD=${MORVANE_TEST_PASSWORD:-"test pass 'q\""} PGPASSWORD=${MORVANE_TEST_PASSWORD:-"test pass 'q\""}

die() {
  echo "run_ssh_bench: $*" >&2
  exit 1
}
[[ -x $bench ]] || die "$bench is not built (make bench, or set SSH_BENCH)"
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "BENCH_RUNS must be a positive number: $runs"

work=$(mktemp -d)
agent_pid=""
cleanup() {
  [[ -n $agent_pid ]] && kill "$agent_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The agent, with the key account's ed25519 key.
ssh-agent -D -a "$work/agent.sock" >/dev/null 2>&1 &
agent_pid=$!
for _ in $(seq 50); do [[ -S $work/agent.sock ]] && break; sleep 0.1; done
export SSH_AUTH_SOCK=$work/agent.sock
install -m 0600 "$ssh_dir/client/id_ed25519" "$work/key"
printf '#!/bin/sh\ncat %q\n' "$work/phrase" >"$work/askpass"
printf '%s' "$passphrase" >"$work/phrase"
chmod 0700 "$work/askpass"
SSH_ASKPASS=$work/askpass SSH_ASKPASS_REQUIRE=force DISPLAY=none ssh-add -q "$work/key" ||
  die "ssh-add failed"

# Both sides check the same host keys.
for host in bastion:$bastion_port inner:$inner_port; do
  printf '[127.0.0.1]:%s %s\n' "${host#*:}" "$(cut -d' ' -f1,2 "$ssh_dir/${host%%:*}_host_ed25519.pub")"
done >"$work/known_hosts"
export MORVANE_BENCH_KNOWN_HOSTS=$work/known_hosts
cat >"$work/ssh_config" <<CONF
Host *
  User morvane_sshkey
  UserKnownHostsFile $work/known_hosts
  GlobalKnownHostsFile /dev/null
  BatchMode yes
  IdentitiesOnly no
  ExitOnForwardFailure yes
  ControlMaster no
CONF

now_ms() { date +%s%3N; }

# ssh forwarding a socket to the kind's server, in the background; waits
# until the socket exists. $1: kind, $2...: extra ssh arguments.
forward() {
  local kind=$1
  shift
  rm -rf "$work/fwd"
  mkdir -m 0700 "$work/fwd"
  local target sock
  if [[ $kind == mysql ]]; then
    sock=$work/fwd/mysql.sock target=127.0.0.1:$mysql_port
  else
    sock=$work/fwd/.s.PGSQL.$pg_port target=127.0.0.1:$pg_port
  fi
  ssh -F "$work/ssh_config" -N -L "$sock:$target" "$@" &
  ssh_pid=$!
  for _ in $(seq 1000); do [[ -S $sock ]] && return 0; sleep 0.005; done
  die "ssh did not forward $sock"
}

client() {
  local kind=$1 sql=$2
  if [[ $kind == mysql ]]; then
    mariadb --no-defaults --protocol=SOCKET -S "$work/fwd/mysql.sock" -u "$user" morvane_bench -e "$sql" >/dev/null
  else
    psql -X -q -h "$work/fwd" -p "$pg_port" -U "$user" -d morvane_bench -c "$sql" >/dev/null
  fi
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

printf '| kind | measure | ours ms | ssh + client ms | ratio |\n| --- | --- | --- | --- | --- |\n'
for kind in $kinds; do
  for measure in rows connect; do
    : >"$work/ours" >"$work/theirs"
    for _ in $(seq "$runs"); do
      start=$(now_ms)
      "$bench" "--$measure" "$kind" >/dev/null 2>"$work/err" || die "ssh_bench --$measure $kind failed: $(cat "$work/err")"
      echo $(($(now_ms) - start)) >>"$work/ours"

      start=$(now_ms)
      if [[ $measure == rows ]]; then
        forward "$kind" -p "$inner_port" 127.0.0.1
        client "$kind" "SELECT * FROM bench_t"
      else
        forward "$kind" -J "morvane_sshkey@127.0.0.1:$bastion_port" -p "$inner_port" 127.0.0.1
        client "$kind" "SELECT 1"
      fi
      echo $(($(now_ms) - start)) >>"$work/theirs"
      kill "$ssh_pid" 2>/dev/null
      wait "$ssh_pid" 2>/dev/null || true
    done
    ours=$(median <"$work/ours")
    theirs=$(median <"$work/theirs")
    label=$([[ $measure == rows ]] && echo "1,000,000 rows, one hop" || echo "connect, two hops")
    printf '| %s | %s | %s | %s | %s |\n' "$kind" "$label" "$ours" "$theirs" \
      "$(awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "%.2f", a / b}')"
  done
done
