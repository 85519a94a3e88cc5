#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (AddressSanitizer and
# UBSan on) in build-fuzz/ and runs each for a set time, then prints how
# many inputs each ran and whether it found anything. Not part of `make test`.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     default: 600 s, every target
#
# Targets: statement_splitter_fuzz, bridge_args_fuzz. Each keeps its corpus
# in build-fuzz/corpus/TARGET (seeded from fuzz/seeds/TARGET); a crash is
# written to build-fuzz/findings/TARGET/.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-600}
shift || true
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(statement_splitter_fuzz bridge_args_fuzz config_files_fuzz)

bash "$root/scripts/install-deps.sh" build libs fuzz

build=$root/build-fuzz
# libstdc++ 12 offers std::expected only to compilers that announce C++20
# concepts in full; clang 16 implements what it needs.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_TESTS=OFF -DMORVANE_FUZZ=ON \
  -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_CXX_FLAGS="-D__cpp_concepts=202002L -Wno-macro-redefined" >/dev/null
cmake --build "$build" --target "${targets[@]}" -j "${JOBS:-2}"

status=0
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  findings=$build/findings/$target
  mkdir -p "$corpus" "$findings"
  cp -n "$root/fuzz/seeds/$target"/* "$corpus"/ 2>/dev/null || true
  log=$build/$target.log
  echo "fuzz: $target for ${seconds} s"
  if "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1; then
    result="no findings"
  else
    result="FOUND: see $findings and $log"
    status=1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  echo "fuzz: $target: $runs inputs in ${seconds} s, $result"
done
exit $status
