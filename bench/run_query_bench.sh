#!/usr/bin/env bash
# Fetches the million-row bench_t table through the engine (query_bench) and
# through each kind's command-line client to /dev/null, BENCH_RUNS times each
# (default 5), alternating the two, and prints the median wall time, CPU
# time and peak memory of each with the ratios ours/client.
#
#   bash bench/run_query_bench.sh              (make bench does this)
#
# Settings:
#   QUERY_BENCH     the program, default build/bench/query_bench
#   BENCH_RUNS      runs of each program per kind, default 5
#   BENCH_KINDS     default "mysql postgres sqlite"
#   MORVANE_TEST_*  the test servers, as for the tests
#   MORVANE_BENCH_SQLITE  the SQLite file, default /tmp/morvane-bench/bench.db
#
# Needs the test servers (scripts/test-servers.sh), /usr/bin/time (package
# time) and the clients mariadb, psql and sqlite3.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench=${QUERY_BENCH:-$repo/build/bench/query_bench}
runs=${BENCH_RUNS:-5}
kinds=${BENCH_KINDS:-mysql postgres sqlite}

mysql_host=${MORVANE_TEST_MYSQL_HOST:-127.0.0.1}
mysql_port=${MORVANE_TEST_MYSQL_PORT:-3306}
pg_host=${MORVANE_TEST_PG_HOST:-127.0.0.1}
pg_port=${MORVANE_TEST_PG_PORT:-5432}
user=${MORVANE_TEST_USER:-morvane_test}
password=${MORVANE_TEST_PASSWORD:-"test pass 'q\""}
sqlite_file=${MORVANE_BENCH_SQLITE:-/tmp/morvane-bench/bench.db}
export MORVANE_BENCH_SQLITE=$sqlite_file
database=morvane_bench
query='SELECT * FROM bench_t'

die() {
  echo "run_query_bench: $*" >&2
  exit 1
}

[[ -x $bench ]] || die "$bench is not built (make bench, or set QUERY_BENCH)"
[[ -x /usr/bin/time ]] || die "/usr/bin/time is missing (package time)"
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "BENCH_RUNS must be a positive number: $runs"
for tool in mariadb psql sqlite3; do
  command -v "$tool" >/dev/null || die "the client $tool is missing"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The kind's own client command, fetching the same table. Passwords travel
# in the environment, never on a command line.
export MYSQL_PWD=$password PGPASSWORD=$password
client_command() {
  case $1 in
    mysql)
      client=(mariadb --no-defaults -h "$mysql_host" -P "$mysql_port" -u "$user" "$database"
        -e "$query")
      ;;
    postgres) client=(psql -X -q -h "$pg_host" -p "$pg_port" -U "$user" -d "$database" -c "$query") ;;
    sqlite) client=(sqlite3 "$sqlite_file" "$query") ;;
  esac
}

# Runs one measured process with its output going to $2; appends
# "wall cpu peak_kib" to the file $1.
measure() {
  local stats_out=$1 out=$2
  shift 2
  local stats=$work/stats
  if ! /usr/bin/time -f '%e %U %S %M' -o "$stats" "$@" >>"$out"; then
    cat "$stats" >&2 || true
    die "failed: $1"
  fi
  awk '{ printf "%.2f %.2f %d\n", $1, $2 + $3, $4 }' "$stats" >>"$stats_out"
}

# Median of column $2 of file $1.
median() {
  sort -g -k "$2,$2" "$1" | awk -v c="$2" '{ v[NR] = $c }
    END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

echo "== setup"
"$bench" --setup

for kind in $kinds; do
  case $kind in mysql | postgres | sqlite) ;; *) die "unknown kind: $kind" ;; esac
  echo "== $kind: $runs runs each"
  : >"$work/$kind.ours"
  : >"$work/$kind.client"
  client_command "$kind"
  ours=("$bench" --kind "$kind")
  # A warm-up of each, unmeasured, so both find the data in the caches.
  "${ours[@]}" >/dev/null
  "${client[@]}" >/dev/null
  : >"$work/$kind.log"
  for ((i = 1; i <= runs; i++)); do
    # Alternate which goes first, so neither always meets the other's
    # leftovers (dirty caches, a server still freeing memory).
    if ((i % 2)); then
      measure "$work/$kind.ours" "$work/$kind.log" "${ours[@]}"
      measure "$work/$kind.client" /dev/null "${client[@]}"
    else
      measure "$work/$kind.client" /dev/null "${client[@]}"
      measure "$work/$kind.ours" "$work/$kind.log" "${ours[@]}"
    fi
  done
  sed 's/^/   /' "$work/$kind.log"
done

echo
echo "Median of $runs runs; wall and CPU (user+sys) seconds, peak RSS in MiB; ratio = ours / client."
printf '%-9s %8s %8s %6s | %8s %8s %6s | %8s %8s %6s\n' kind "ours s" "client s" ratio \
  "ours cpu" "cli cpu" ratio "ours MiB" "cli MiB" ratio
for kind in $kinds; do
  ow=$(median "$work/$kind.ours" 1) cw=$(median "$work/$kind.client" 1)
  oc=$(median "$work/$kind.ours" 2) cc=$(median "$work/$kind.client" 2)
  om=$(median "$work/$kind.ours" 3) cm=$(median "$work/$kind.client" 3)
  printf '%-9s %8.2f %8.2f %6s | %8.2f %8.2f %6s | %8s %8s %6s\n' "$kind" "$ow" "$cw" \
    "$(ratio "$ow" "$cw")" "$oc" "$cc" "$(ratio "$oc" "$cc")" "$(mib "$om")" "$(mib "$cm")" \
    "$(ratio "$om" "$cm")"
done
