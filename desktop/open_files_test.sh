#!/usr/bin/env bash
# The desktop program opening SQLite files from its command line, as the
# desktop's "Open With" starts it: run under with_xvfb.sh.
#
#   open_files_test.sh path/to/morvane [screenshot-folder]
#
# `morvane FILE` shows the file's tables; a second `morvane FILE2` while it
# runs hands FILE2 to the same window and ends; the same file opened again
# (another spelling, a link) is the same stored connection; a file without
# an extension opens by SQLite's header; a file that is no database is
# refused and stores nothing. Checked in the log file (mode 0600), in
# morvane.db and in screenshots of the window.
set -euo pipefail

morvane=${1:?usage: open_files_test.sh path/to/morvane [screenshot-folder]}
morvane=$(cd "$(dirname "$morvane")" && pwd)/$(basename "$morvane")  # the test changes folder
shots=$(cd "${2:-$PWD}" && pwd)
[[ -n ${DISPLAY:-} ]] || { echo "open_files_test: no DISPLAY; run it under with_xvfb.sh" >&2; exit 1; }
for tool in sqlite3 xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "open_files_test: $tool is missing" >&2; exit 1; }
done

tmp=$(mktemp -d)
app_pid=""
cleanup() {
  if [[ -n $app_pid ]]; then kill -KILL "$app_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 143' TERM

failed=0
fail() { echo "FAIL: $*" >&2; failed=$((failed + 1)); }
pass() { echo "ok: $*"; }
wait_for() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

export XDG_CONFIG_HOME=$tmp/config XDG_STATE_HOME=$tmp/state
log=$tmp/state/morvane/morvane.log
store=$tmp/config/Morvane/morvane.db
files=$tmp/files
mkdir -p "$files/sub"
sqlite3 "$files/alpha.sqlite" "CREATE TABLE alpha_one (x); CREATE TABLE alpha_two (y);"
sqlite3 "$files/beta.db" "CREATE TABLE beta_only (z);"
sqlite3 "$files/gamma" "CREATE TABLE gamma_a (a); CREATE TABLE gamma_b (b); CREATE TABLE gamma_c (c);"
printf 'just some notes\n' >"$files/notes.db"
ln -s "$files/alpha.sqlite" "$files/sub/alpha-link.sqlite"

count() { grep -c -- "$1" "$log" 2>/dev/null || true; }
# Waits until the log holds `n` lines with the text.
wait_lines() {
  local text=$1 n=$2
  wait_for 600 bash -c "[[ \$(grep -c -- '$text' '$log' 2>/dev/null || true) -ge $n ]]"
}
stored() { sqlite3 "$store" "SELECT count(*) FROM connections WHERE driver = 'sqlite'" || true; }
connection_of() { sqlite3 "$store" "SELECT id FROM connections WHERE database = '$1'" || true; }
windows() { xdotool search --onlyvisible --name 'Morvane$' 2>/dev/null | wc -l; }

# A screenshot once the window has settled: drawn, and the same twice in a
# row (the page paints a moment after the answers the log shows).
shot() {
  local file=$shots/$1 colours=0 previous=""
  for _ in $(seq 40); do
    sleep 0.5
    import -window root "$file"
    colours=$(convert "$file" -format %k info:)
    local sum
    sum=$(convert "$file" rgb:- | md5sum)
    [[ $colours -ge 32 && $sum == "$previous" ]] && return 0
    previous=$sum
  done
  fail "screenshot $file never settled on a drawn window ($colours colours)"
}

# A later start, which must hand its file over and end at once.
later() {
  local status=0
  timeout 20 "$morvane" "$@" >"$tmp/later.out" 2>&1 || status=$?
  if [[ $status -ne 0 ]]; then
    cat "$tmp/later.out" >&2
    fail "morvane $* ended with $status instead of handing the file over"
  fi
}

cd "$files"
"$morvane" alpha.sqlite >"$tmp/first.out" 2>&1 &
app_pid=$!
if wait_lines "tables listed .*tableCount=2" 1; then
  pass "morvane alpha.sqlite shows the file's two tables"
else
  cat "$tmp/first.out" >&2
  fail "the first start never listed alpha.sqlite's tables"
fi
alpha=$(connection_of "$files/alpha.sqlite")
[[ -n $alpha ]] && pass "alpha.sqlite is a stored connection" || fail "alpha.sqlite was not stored"
grep -q "tables listed connectionId=$alpha database=main tableCount=2" "$log" ||
  fail "the tables listed are not alpha.sqlite's"
shot open-files-first.png

later beta.db
if wait_lines "tables listed .*tableCount=1" 1; then
  pass "a second start handed beta.db to the running window, which shows its table"
else
  fail "beta.db's table was never listed"
fi
kill -0 "$app_pid" 2>/dev/null && pass "the first program still runs" || fail "the first program ended"
[[ $(windows) -eq 1 ]] && pass "one window" || fail "$(windows) windows instead of one"
grep -q "a later start handed over its files count=1" "$log" || fail "no hand-over in the log"
shot open-files-second.png
cmp -s <(convert "$shots/open-files-first.png" rgb:-) <(convert "$shots/open-files-second.png" rgb:-) &&
  fail "the window looks the same after beta.db was handed over" ||
  pass "the window changed to show beta.db ($shots/open-files-second.png)"

# The same file again, by a link and by another spelling: no new connection.
later sub/alpha-link.sqlite
later ./sub/../alpha.sqlite
wait_lines "database file opened path=$files/alpha.sqlite connectionId=$alpha\$" 2 ||
  fail "opening alpha.sqlite again did not find its connection"
later gamma
wait_lines "tables listed .*tableCount=3" 1 && pass "a file without an extension opens by its header" ||
  fail "gamma's tables were never listed"
later notes.db
wait_lines "failed to open database file error=\"not a SQLite database: $files/notes.db\"" 1 &&
  pass "a file that is no database is refused" || fail "notes.db was not refused"
sleep 1
[[ $(stored) -eq 3 ]] && pass "three files, three stored connections" ||
  fail "$(stored) stored SQLite connections instead of 3"

mode=$(stat -c %a "$log")
[[ $mode == 600 ]] && pass "the log file is private" || fail "the log file's mode is $mode"

kill -TERM "$app_pid"
wait "$app_pid" || true
app_pid=""
grep -q "Application shutdown complete" "$log" && pass "the program ended through its shutdown hook" ||
  fail "no shutdown in the log"

if [[ $failed -gt 0 ]]; then
  echo "--- log ---" >&2
  cat "$log" >&2
  exit 1
fi
echo "open_files_test: all passed"
