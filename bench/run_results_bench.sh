#!/usr/bin/env bash
# A million-row result through web mode (results_bench) beside each kind's
# command-line client, BENCH_RUNS times each (default 5), alternating, then
# one run of ten million rows per kind. Prints medians and ratios.
#
#   bash bench/run_results_bench.sh
#
# Settings: RESULTS_BENCH (default build/bench/results_bench), QUERY_BENCH
# (for --setup, default build/bench/query_bench), BENCH_RUNS, BENCH_KINDS
# (default "mysql postgres sqlite"), BENCH_BIG=0 to skip the ten million
# rows, and the MORVANE_TEST_* variables and MORVANE_BENCH_SQLITE as for
# run_query_bench.sh.
#
# The browser's part: frontend/scripts/results-bench.mjs (pages fetched and
# the page's memory) and frontend/scripts/grid-bench.mjs (rows painted,
# scrolling, exports from the page), in Chromium over the same web mode.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench=${RESULTS_BENCH:-$repo/build/bench/results_bench}
setup=${QUERY_BENCH:-$repo/build/bench/query_bench}
runs=${BENCH_RUNS:-5}
kinds=${BENCH_KINDS:-mysql postgres sqlite}
big=${BENCH_BIG:-1}

mysql_host=${MORVANE_TEST_MYSQL_HOST:-127.0.0.1}
mysql_port=${MORVANE_TEST_MYSQL_PORT:-3306}
pg_host=${MORVANE_TEST_PG_HOST:-127.0.0.1}
pg_port=${MORVANE_TEST_PG_PORT:-5432}
user=${MORVANE_TEST_USER:-morvane_test}
password=${MORVANE_TEST_PASSWORD:-"test pass 'q\""}
sqlite_file=${MORVANE_BENCH_SQLITE:-/tmp/morvane-bench/bench.db}
export MORVANE_BENCH_SQLITE=$sqlite_file
query='SELECT * FROM bench_t'

die() {
  echo "run_results_bench: $*" >&2
  exit 1
}
[[ -x $bench ]] || die "$bench is not built (make bench, or set RESULTS_BENCH)"
[[ -x $setup ]] || die "$setup is not built"
[[ -x /usr/bin/time ]] || die "/usr/bin/time is missing (package time)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MYSQL_PWD=$password PGPASSWORD=$password

# The kind's client: $1 = devnull (the whole result read and dropped) or
# file (written as text to a file, the export's baseline).
client() {
  case $2 in
    devnull) out=/dev/null ;;
    file) out=$work/client.txt ;;
  esac
  case $1 in
    mysql) cmd=(mariadb --no-defaults -h "$mysql_host" -P "$mysql_port" -u "$user" --batch morvane_bench -e "$query") ;;
    postgres) cmd=(psql -X -q --csv -h "$pg_host" -p "$pg_port" -U "$user" -d morvane_bench -c "$query") ;;
    sqlite) cmd=(sqlite3 -csv -header "$sqlite_file" "$query") ;;
  esac
}

# Appends "wall peak_kib" of the command to $1.
measure() {
  local stats_out=$1
  shift
  /usr/bin/time -f '%e %M' -o "$work/stats" "$@" >"$out" || die "failed: $1"
  cat "$work/stats" >>"$stats_out"
}

median() {
  sort -g -k "$2,$2" "$1" | awk -v c="$2" '{ v[NR] = $c }
    END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }

echo "== setup"
"$setup" --setup

for kind in $kinds; do
  echo "== $kind: $runs runs each"
  : >"$work/$kind.ours"
  : >"$work/$kind.devnull"
  : >"$work/$kind.file"
  for ((i = 1; i <= runs; i++)); do
    if ((i % 2)); then
      "$bench" --kind "$kind" >>"$work/$kind.ours"
      client "$kind" devnull && measure "$work/$kind.devnull" "${cmd[@]}"
      client "$kind" file && measure "$work/$kind.file" "${cmd[@]}"
    else
      client "$kind" file && measure "$work/$kind.file" "${cmd[@]}"
      client "$kind" devnull && measure "$work/$kind.devnull" "${cmd[@]}"
      "$bench" --kind "$kind" >>"$work/$kind.ours"
    fi
  done
done

echo
echo "Medians of $runs runs. first: RunQuery sent to its answer (first page) received over HTTP;"
echo "client: the kind's client reading the whole result to /dev/null; peak: resident MiB;"
echo "page: 1,000 rows at a random offset; csv/xlsx: ExportResult of the whole result."
printf '%-9s %9s %9s %6s | %8s %8s %6s | %8s %9s | %7s %7s %6s %7s | %7s %7s\n' kind "first ms" \
  "client ms" ratio "peak MiB" "cli MiB" ratio "page ms" "page be us" "csv s" "cli->f s" ratio \
  "csv MiB" "xlsx s" "xlsx MiB"
for kind in $kinds; do
  f=$work/$kind.ours
  first=$(median "$f" 1) peak=$(median "$f" 3) page=$(median "$f" 4) be=$(median "$f" 5)
  csv=$(median "$f" 6) csv_mib=$(median "$f" 7) xlsx=$(median "$f" 8) xlsx_mib=$(median "$f" 9)
  cw=$(awk '{ print $1 * 1000 }' "$work/$kind.devnull" >"$work/ms" && median "$work/ms" 1)
  cm=$(awk '{ printf "%.1f\n", $2 / 1024 }' "$work/$kind.devnull" >"$work/mib" && median "$work/mib" 1)
  cf=$(median "$work/$kind.file" 1)
  printf '%-9s %9.0f %9.0f %6s | %8.1f %8.1f %6s | %8.2f %9.0f | %7.2f %7.2f %6s %7.1f | %7.2f %7.1f\n' \
    "$kind" "$first" "$cw" "$(ratio "$first" "$cw")" "$peak" "$cm" "$(ratio "$peak" "$cm")" "$page" \
    "$be" "$csv" "$cf" "$(ratio "$csv" "$cf")" "$csv_mib" "$xlsx" "$xlsx_mib"
done

if [[ $big == 1 ]]; then
  echo
  echo "Ten million rows (bench_t ten times over, six columns), one run each:"
  printf '%-9s %9s %10s %8s %8s %8s\n' kind "first ms" rows "peak MiB" "csv s" "csv MiB"
  for kind in $kinds; do
    read -r first rows peak _ _ csv csv_mib _ _ < <("$bench" --kind "$kind" --times 10)
    printf '%-9s %9.0f %10s %8.1f %8.2f %8.1f\n' "$kind" "$first" "$rows" "$peak" "$csv" "$csv_mib"
  done
fi
