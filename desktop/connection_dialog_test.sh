#!/usr/bin/env bash
# The New Connection dialog in the real desktop window under Xvfb: what the
# user types right after opening it lands in its first field, and a
# connection made by the keyboard alone is stored.
#
#   desktop/with_xvfb.sh desktop/connection_dialog_test.sh path/to/morvane   (CTest runs it)
#
# One click opens the dialog (the explorer's "New Connection"); at once the
# name is typed, Tab goes to the URL field, a sqlite: URL is typed and read
# with Enter, two Tabs reach the file path and Enter connects. The stored
# row is read from morvane.db. A screenshot of the window afterwards is kept
# (DIALOG_SCREENSHOT, default ./desktop_connection_dialog.png).
#
# Needs a display (with_xvfb.sh), xdotool, ImageMagick's import and sqlite3.
set -euo pipefail

morvane=${1:?usage: connection_dialog_test.sh path/to/morvane}
screenshot=${DIALOG_SCREENSHOT:-$PWD/desktop_connection_dialog.png}
[[ -n ${DISPLAY:-} ]] || { echo "connection_dialog_test: no DISPLAY; run it under with_xvfb.sh" >&2; exit 1; }
for tool in xdotool import sqlite3; do
  command -v "$tool" >/dev/null || { echo "connection_dialog_test: $tool is missing" >&2; exit 1; }
done

tmp=$(mktemp -d)
app_pid=""
cleanup() {
  if [[ -n $app_pid ]]; then kill -KILL "$app_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 143' TERM

wait_for() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
visible() { xdotool search --onlyvisible --name '^Morvane$' >/dev/null 2>&1; }
stored() { sqlite3 "$tmp/config/Morvane/morvane.db" "SELECT name || '|' || driver || '|' || database FROM connections" 2>/dev/null; }

: >"$tmp/shop.db"
XDG_CONFIG_HOME=$tmp/config "$morvane" >"$tmp/log" 2>&1 &
app_pid=$!
failed=0
if ! wait_for 600 visible || ! wait_for 600 test -f "$tmp/config/Morvane/settings.json"; then
  cat "$tmp/log" >&2
  echo "FAIL: the window did not come up" >&2
  echo "0 passed, 1 failed"
  exit 1
fi
sleep 4 # the page's first answers and the dialog's module
window=$(xdotool search --onlyvisible --name '^Morvane$' | head -n1)
eval "$(xdotool getwindowgeometry --shell "$window")"

# The explorer's "New Connection" button, then the keys straight away.
xdotool mousemove "$((X + 187))" "$((Y + 64))" click 1
sleep 0.1
xdotool type --delay 20 "Typed at once"
xdotool key Tab
xdotool type --delay 5 "sqlite:$tmp/shop.db"
xdotool key Return
sleep 0.5
sleep 0.3
xdotool key Tab Tab Return

want="Typed at once|sqlite|$tmp/shop.db"
if wait_for 100 bash -c "[[ \$(sqlite3 '$tmp/config/Morvane/morvane.db' \"SELECT name || '|' || driver || '|' || database FROM connections\" 2>/dev/null) == '$want' ]]"; then
  # The web view paints an unfocused window late under Xvfb: a click on
  # the explorer's empty space (away from the closing dialog's buttons)
  # brings the picture up to date.
  sleep 1
  xdotool mousemove "$((X + 250))" "$((Y + 650))" click 1
  sleep 1
  import -window root "$screenshot"
  echo "ok: the typed name and the URL's file were stored (screenshot $screenshot)"
else
  cat "$tmp/log" >&2
  echo "FAIL: stored connections: '$(stored)', not '$want'" >&2
  failed=1
fi
echo "$((1 - failed)) passed, $failed failed"
[[ $failed -eq 0 ]]
