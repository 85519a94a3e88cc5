#!/usr/bin/env bash
# The value path (values_bench: a million rows of a binary, a timestamp and
# a decimal column read through the engine, then pages fetched) beside the
# same program built from an earlier commit of the engine, BENCH_RUNS times
# each (default 5), alternating the two. Prints the medians and the ratios
# ours / baseline.
#
#   bash bench/run_values_bench.sh           (make bench does this)
#
# Settings:
#   VALUES_BENCH       the program, default build/bench/values_bench
#   VALUES_BASELINE    the commit to compare with, default ad3619d (before
#                      values were kept as the server wrote them)
#   VALUES_BASELINE_DIR  where the baseline is unpacked and built, outside
#                      the repository; default /tmp/morvane-values-baseline.
#                      Built once (JOBS compile jobs, default 2) and reused
#                      while its commit stays the same.
#   BENCH_RUNS, BENCH_KINDS, MORVANE_TEST_*, MORVANE_BENCH_SQLITE
#                      as for run_query_bench.sh
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ours=${VALUES_BENCH:-$repo/build/bench/values_bench}
commit=${VALUES_BASELINE:-ad3619d}
base_dir=${VALUES_BASELINE_DIR:-/tmp/morvane-values-baseline}
runs=${BENCH_RUNS:-5}
kinds=${BENCH_KINDS:-mysql postgres sqlite}
export MORVANE_BENCH_SQLITE=${MORVANE_BENCH_SQLITE:-/tmp/morvane-bench/bench.db}

die() {
  echo "run_values_bench: $*" >&2
  exit 1
}
[[ -x $ours ]] || die "$ours is not built (make bench, or set VALUES_BENCH)"
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "BENCH_RUNS must be a positive number: $runs"

# The baseline: the commit's sources with this benchmark's program added,
# built in a folder of its own; unpacked again only for another commit, and
# its program rebuilt when this one's source changed.
sha=$(git -C "$repo" rev-parse --verify "$commit^{commit}") || die "unknown commit: $commit"
baseline=$base_dir/build/bench/values_bench
if [[ "$(cat "$base_dir/commit" 2>/dev/null)" != "$sha" ]]; then
  echo "== unpacking the baseline $commit in $base_dir"
  rm -rf "$base_dir"
  mkdir -p "$base_dir/src"
  git -C "$repo" archive "$sha" | tar -x -C "$base_dir/src"
  printf '\nadd_executable(values_bench values_bench.cpp)\ntarget_link_libraries(values_bench PRIVATE morvane-core)\n' \
    >>"$base_dir/src/bench/CMakeLists.txt"
  cp "$repo/bench/values_bench.cpp" "$base_dir/src/bench/"
  cmake -S "$base_dir/src" -B "$base_dir/build" -DCMAKE_BUILD_TYPE=Release -DMORVANE_TESTS=OFF \
    -DMORVANE_BENCH=ON >/dev/null
  echo "$sha" >"$base_dir/commit"
fi
cmp -s "$repo/bench/values_bench.cpp" "$base_dir/src/bench/values_bench.cpp" ||
  cp "$repo/bench/values_bench.cpp" "$base_dir/src/bench/"
echo "== building the baseline's values_bench"
cmake --build "$base_dir/build" --target values_bench -j "${JOBS:-2}" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() {
  sort -g -k "$2,$2" "$1" | awk -v c="$2" '{ v[NR] = $c }
    END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }

echo "== setup"
"$ours" --setup

for kind in $kinds; do
  case $kind in mysql | postgres | sqlite) ;; *) die "unknown kind: $kind" ;; esac
  echo "== $kind: $runs runs each"
  : >"$work/$kind.ours"
  : >"$work/$kind.base"
  # A warm-up of each, unmeasured, so both find the data in the caches.
  "$ours" --kind "$kind" >/dev/null
  "$baseline" --kind "$kind" >/dev/null 2>&1
  for ((i = 1; i <= runs; i++)); do
    if ((i % 2)); then
      "$ours" --kind "$kind" >>"$work/$kind.ours"
      "$baseline" --kind "$kind" >>"$work/$kind.base" 2>/dev/null
    else
      "$baseline" --kind "$kind" >>"$work/$kind.base" 2>/dev/null
      "$ours" --kind "$kind" >>"$work/$kind.ours"
    fi
  done
done

echo
echo "Medians of $runs runs; answer: RunQuery of the million rows to its JSON (cpu: its CPU"
echo "time); page: FetchRows of 1,000 rows at a random offset with its JSON; peak: resident MiB;"
echo "ratio = ours / $commit."
printf '%-9s %9s %9s %6s | %8s %8s %6s | %8s %8s %6s | %8s %8s %6s\n' kind "answer ms" "base ms" \
  ratio "cpu ms" "base ms" ratio "page us" "base us" ratio "peak MiB" "base MiB" ratio
for kind in $kinds; do
  row=("$kind")
  for col in 1 5 2 4; do
    o=$(median "$work/$kind.ours" "$col") b=$(median "$work/$kind.base" "$col")
    row+=("$o" "$b" "$(ratio "$o" "$b")")
  done
  printf '%-9s %9.0f %9.0f %6s | %8.0f %8.0f %6s | %8.0f %8.0f %6s | %8.1f %8.1f %6s\n' "${row[@]}"
done
