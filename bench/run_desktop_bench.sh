#!/usr/bin/env bash
# The desktop program against a minimal WebKitGTK window program
# (minimal_webview, a one-line page), under Xvfb, BENCH_RUNS times each
# (default 7), alternating the two:
#
# - start: from the launch to the first GetSettings answered (morvane; the
#   moment its settings are read, seen in its log, or settings.json written
#   on a first start) and to the page's first message received
#   (minimal_webview). "first start" runs with an empty configuration
#   folder, "later start" with one left by an earlier run;
# - idle memory: 3 s after that point, the proportional set size (PSS) of
#   the program and every process it started (the web view's processes),
#   and the program's own resident set size.
#
# Prints the medians and the ratios morvane/minimal, then the bridge's round
# trip (desktop_bridge_bench).
#
#   bash bench/run_desktop_bench.sh      (make bench does this)
#
# Settings: BENCH_RUNS; MORVANE (default build/morvane), BENCH_DIR (default
# build/bench) for minimal_webview and desktop_bridge_bench.
# Needs Xvfb (package xvfb).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
morvane=${MORVANE:-$repo/build/morvane}
bench_dir=${BENCH_DIR:-$repo/build/bench}
minimal=$bench_dir/minimal_webview
bridge_bench=$bench_dir/desktop_bridge_bench
runs=${BENCH_RUNS:-7}
settle=3

die() {
  echo "run_desktop_bench: $*" >&2
  exit 1
}
for f in "$morvane" "$minimal" "$bridge_bench"; do
  [[ -x $f ]] || die "$f is not built (make bench builds it)"
done
command -v Xvfb >/dev/null || die "Xvfb is missing (package xvfb)"

tmp=$(mktemp -d)
xvfb_pid=""
pid=""
cleanup() {
  if [[ -n $pid ]]; then kill -KILL "$pid" 2>/dev/null || true; fi
  if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s $tmp/display ]] && break
  sleep 0.1
done
[[ -s $tmp/display ]] || die "Xvfb did not start"
export DISPLAY=":$(head -n1 "$tmp/display")"
export XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache NO_AT_BRIDGE=1

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# The pids of $1 and every process below it.
tree() {
  local p
  echo "$1"
  for p in $(ps -o pid= --ppid "$1"); do tree "$p"; done
}
# PSS of the tree in kB.
tree_pss() {
  local total=0 p kb
  for p in $(tree "$1"); do
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

median() { sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

# Runs "$@" until the command in $ready succeeds; appends the start time, the
# tree's PSS and the program's RSS to the files named by $1.
measure() {
  local name=$1
  shift
  local start end
  start=$(now_ms)
  "$@" >"$tmp/out" 2>&1 &
  pid=$!
  until eval "$ready"; do
    kill -0 "$pid" 2>/dev/null || { cat "$tmp/out" >&2; die "$name ended early"; }
    (($(now_ms) - start < 60000)) || die "$name did not get ready within 60 s"
    sleep 0.005
  done
  end=$(now_ms)
  sleep "$settle"
  echo $((end - start)) >>"$tmp/$name.start"
  tree_pss "$pid" >>"$tmp/$name.pss"
  rss "$pid" >>"$tmp/$name.rss"
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
}

# A configuration folder with an earlier run's files, for the later starts.
warm=$tmp/warm
ready="[[ -f $warm/Morvane/settings.json ]]"
XDG_CONFIG_HOME=$warm measure warmup "$morvane"
rm -f "$tmp"/warmup.*

for i in $(seq "$runs"); do
  rm -rf "$tmp/cold"
  ready="[[ -f $tmp/cold/Morvane/settings.json ]]"
  XDG_CONFIG_HOME=$tmp/cold measure first "$morvane"

  # The settings service logs each read of settings.json.
  ready="grep -q 'loaded settings successfully' $tmp/out"
  XDG_CONFIG_HOME=$warm measure later "$morvane"

  rm -f "$tmp/ready"
  ready="[[ -f $tmp/ready ]]"
  measure minimal "$minimal" "$tmp/ready"
done

m() { median <"$tmp/$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo "Desktop start and idle memory, medians of $runs runs under Xvfb"
printf '%-34s %10s %14s %14s\n' "" "start ms" "PSS tree MB" "RSS own MB"
for name in first later minimal; do
  case $name in
    first) label="morvane, first start" ;;
    later) label="morvane, later start" ;;
    minimal) label="minimal WebKitGTK window" ;;
  esac
  printf '%-34s %10s %14.1f %14.1f\n' "$label" "$(m $name.start)" \
    "$(awk -v k="$(m $name.pss)" 'BEGIN {print k / 1024}')" \
    "$(awk -v k="$(m $name.rss)" 'BEGIN {print k / 1024}')"
done
for name in first later; do
  echo "ratio morvane ($name start)/minimal: start $(ratio "$(m $name.start)" "$(m minimal.start)")" \
    "(goal <= 1.5), PSS $(ratio "$(m $name.pss)" "$(m minimal.pss)") (goal <= 1.3)"
done

echo
echo "Bridge round trip in the desktop shell"
XDG_CONFIG_HOME=$tmp/bridge "$bridge_bench" 1000
