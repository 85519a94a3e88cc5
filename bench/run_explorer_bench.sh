#!/usr/bin/env bash
# The explorer benchmark: makes the 10,000-table databases once
# (make_explorer_tables.sh), then times opening them and searching them in
# Chromium over web mode (frontend/scripts/explorer-bench.mjs), against a
# database of 10 tables in the same run.
#
#   MORVANE_WEB=build/morvane-web bash bench/run_explorer_bench.sh   (make bench does this)
#
# Settings: BENCH_RUNS (15), BENCH_KINDS ("mysql postgres"), MORVANE_WEB and
# the MORVANE_TEST_* variables. Needs frontend/dist and the test servers.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export MORVANE_WEB=${MORVANE_WEB:-$repo/build/morvane-web}
bash "$repo/bench/make_explorer_tables.sh"
cd "$repo/frontend"
node scripts/explorer-bench.mjs
