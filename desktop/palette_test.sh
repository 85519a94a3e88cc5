#!/usr/bin/env bash
# The command palette in the real desktop window under Xvfb: Mod-K, a few
# letters of a table of the SQLite file the program was started with, Enter
# opens its data in a tab; then Mod-K and a command's name runs it (New
# Tab). The tabs are read back from morvane.db, where the tab bar saves
# them. A screenshot of the window with the palette open is kept
# (PALETTE_SCREENSHOT, default ./desktop_palette.png).
#
#   desktop/with_xvfb.sh desktop/palette_test.sh path/to/morvane   (CTest runs it)
#
# Needs a display (with_xvfb.sh), xdotool, ImageMagick's import and sqlite3.
set -euo pipefail

morvane=${1:?usage: palette_test.sh path/to/morvane}
screenshot=${PALETTE_SCREENSHOT:-$PWD/desktop_palette.png}
[[ -n ${DISPLAY:-} ]] || { echo "palette_test: no DISPLAY; run it under with_xvfb.sh" >&2; exit 1; }
for tool in xdotool import sqlite3; do
  command -v "$tool" >/dev/null || { echo "palette_test: $tool is missing" >&2; exit 1; }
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
visible() { xdotool search --onlyvisible --name 'Morvane$' >/dev/null 2>&1; }
tabs() { sqlite3 "$tmp/config/Morvane/morvane.db" "SELECT title FROM workspace_tabs ORDER BY position" 2>/dev/null | tr '\n' '|'; }
tab_count() { sqlite3 "$tmp/config/Morvane/morvane.db" "SELECT count(*) FROM workspace_tabs" 2>/dev/null || echo 0; }
has_data_tab() { [[ $(tabs) == *"Data: order_items|"* ]]; }
more_tabs_than() { (($(tab_count) > $1)); }

sqlite3 "$tmp/shop.sqlite" "CREATE TABLE customers (id INTEGER); CREATE TABLE order_items (id INTEGER, qty INTEGER); INSERT INTO order_items VALUES (1, 5);"
XDG_CONFIG_HOME=$tmp/config "$morvane" "$tmp/shop.sqlite" >"$tmp/log" 2>&1 &
app_pid=$!
if ! wait_for 600 visible || ! wait_for 600 test -f "$tmp/config/Morvane/settings.json"; then
  cat "$tmp/log" >&2
  echo "FAIL: the window did not come up" >&2
  echo "0 passed, 1 failed"
  exit 1
fi
sleep 4 # the page's first answers, and the file's tables listed
window=$(xdotool search --onlyvisible --name 'Morvane$' | head -n1)
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
eval "$(xdotool getwindowgeometry --shell "$window")"
# A click on the explorer's empty space gives the page the keyboard.
xdotool mousemove "$((X + 250))" "$((Y + 650))" click 1
sleep 0.5

failed=0
xdotool key ctrl+k
sleep 1
xdotool type --delay 30 "main.ord it"
sleep 1
import -window root "$screenshot"
xdotool key Return
if wait_for 100 has_data_tab; then
  echo "ok: the palette opened the table's data (screenshot $screenshot)"
else
  cat "$tmp/log" >&2
  echo "FAIL: tabs saved: '$(tabs)', none 'Data: order_items'" >&2
  failed=$((failed + 1))
fi

before=$(tab_count)
xdotool key ctrl+k
sleep 1
xdotool type --delay 30 "new tab"
sleep 0.5
xdotool key Return
if wait_for 100 more_tabs_than "$before"; then
  echo "ok: the palette's New Tab opened a tab"
else
  echo "FAIL: tabs saved: '$(tabs)' after New Tab from the palette" >&2
  failed=$((failed + 1))
fi
echo "$((2 - failed)) passed, $failed failed"
[[ $failed -eq 0 ]]
