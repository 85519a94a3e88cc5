#!/usr/bin/env bash
# Runs a command on an X display of its own: a fresh Xvfb on a free display
# number, ended with the command. Data and cache folders are temporary too,
# so nothing lands in the user's, and no accessibility bus is looked for.
#
#   desktop/with_xvfb.sh COMMAND [ARG...]
#
# Needs Xvfb (package xvfb).
set -euo pipefail

[[ $# -gt 0 ]] || { echo "usage: with_xvfb.sh COMMAND [ARG...]" >&2; exit 2; }
command -v Xvfb >/dev/null || {
  echo "with_xvfb: Xvfb is missing (bash scripts/install-deps.sh installs it)" >&2
  exit 1
}

tmp=$(mktemp -d)
xvfb_pid=""
child_pid=""
cleanup() {
  if [[ -n $child_pid ]]; then kill "$child_pid" 2>/dev/null || true; fi
  if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  # The web view's helper processes can still be writing the shader cache
  # for a moment after the program is gone: try again, and never let a
  # leftover temporary folder turn the command's status into a failure.
  rm -rf "$tmp" 2>/dev/null || { sleep 1; rm -rf "$tmp"; } || true
}
trap cleanup EXIT
# A stopped run (a test's time limit) takes the display and the command down
# with it.
trap 'exit 143' TERM
trap 'exit 130' INT

# Xvfb picks a free number and writes it to fd 3 once it accepts clients;
# -noreset keeps it from resetting (and refusing clients) when the first
# program exits and the next one starts.
Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 200); do
  [[ -s $tmp/display ]] && break
  sleep 0.1
done
if [[ ! -s $tmp/display ]]; then
  cat "$tmp/xvfb.log" >&2
  echo "with_xvfb: Xvfb did not start" >&2
  exit 1
fi

export DISPLAY=":$(head -n1 "$tmp/display")"
# The program's log goes to $XDG_STATE_HOME: the test's, not the user's.
export XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache XDG_STATE_HOME=$tmp/state NO_AT_BRIDGE=1
# In the background, so that a stop signal is handled at once.
"$@" &
child_pid=$!
status=0
wait "$child_pid" || status=$?
child_pid=""
exit "$status"
