#!/usr/bin/env bash
# Smoke test of the real desktop program in a real window under Xvfb.
#
#   desktop/with_xvfb.sh desktop/smoke_test.sh path/to/morvane   (CTest runs it)
#
# 1. With a fresh configuration folder the program starts, the interface
#    loads and calls GetSettings over the bridge (settings.json appears), a
#    screenshot is taken (SMOKE_SCREENSHOT, default ./desktop_smoke.png), a
#    drag on the title bar moves the window, and a click on the title bar's
#    Close button ends it: the log's last line is "Application shutdown
#    complete" and the exit status 0.
# 2. SIGTERM takes the same way out.
# 3. With an application-data folder that cannot be made, it prints
#    "Failed to initialize database: ...", exits 0 and opens no window.
#
# 4. The window manager's close (WM_DELETE_WINDOW) asks the page as the Close
#    button does: an idle program ends; one holding an open transaction
#    asks, and Cancel keeps both.
#
# Needs a display (with_xvfb.sh), xdotool, ImageMagick's import and convert,
# python3's Xlib and sqlite3.
set -euo pipefail

morvane=${1:?usage: smoke_test.sh path/to/morvane}
screenshot=${SMOKE_SCREENSHOT:-$PWD/desktop_smoke.png}
passed=0
failed=0

[[ -n ${DISPLAY:-} ]] || { echo "smoke_test: no DISPLAY; run it under with_xvfb.sh" >&2; exit 1; }
for tool in xdotool import convert sqlite3; do
  command -v "$tool" >/dev/null || {
    echo "smoke_test: $tool is missing (bash scripts/install-deps.sh installs it)" >&2
    exit 1
  }
done

tmp=$(mktemp -d)
app_pid=""
cleanup() {
  if [[ -n $app_pid ]]; then kill -KILL "$app_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 143' TERM

fail() {
  echo "FAIL: $*" >&2
  failed=$((failed + 1))
}
pass() {
  echo "ok: $*"
  passed=$((passed + 1))
}
show_log() {
  echo "--- program output ---" >&2
  cat "$1" >&2 || true
  echo "----------------------" >&2
}

# waits up to $1 tenths of a second for the command in the other arguments
wait_for() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
# The program has ended: gone, or a zombie waiting for us.
ended() {
  local stat
  stat=$(cat "/proc/$app_pid/stat" 2>/dev/null) || return 0
  [[ ${stat##*) } == Z* ]]
}
# Sets status to the program's exit status once it has ended by itself
# within $1 seconds, else to "still running".
wait_exit() {
  status="still running"
  if wait_for $(($1 * 10)) ended; then
    status=0
    wait "$app_pid" || status=$?
    app_pid=""
  fi
}
stop_app() {
  if [[ -n $app_pid ]]; then
    kill -KILL "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
  fi
}
last_line_is_shutdown() {
  grep -v '^[[:space:]]*$' "$1" | tail -n1 | grep -q "Application shutdown complete"
}
window_id() { xdotool search --onlyvisible --name '^Morvane$' 2>/dev/null | head -n1; }

# 1. Start, bridge round trip, screenshot, Close button.
config=$tmp/config
log=$tmp/run1.log
XDG_CONFIG_HOME=$config "$morvane" >"$log" 2>&1 &
app_pid=$!
if ! wait_for 600 test -f "$config/Morvane/settings.json"; then
  show_log "$log"
  fail "settings.json was not written within 60 s (page load or bridge broken)"
else
  pass "the interface loaded and GetSettings answered"
  window=""
  wait_for 100 bash -c "xdotool search --onlyvisible --name '^Morvane\$' >/dev/null 2>&1" || true
  window=$(window_id)
  if [[ -z $window ]]; then
    fail "no visible window named Morvane"
  else
    eval "$(xdotool getwindowgeometry --shell "$window")"
    if [[ $WIDTH -eq 1280 && $HEIGHT -eq 768 ]]; then
      pass "the window is 1280x768"
    else
      fail "the window is ${WIDTH}x${HEIGHT}, not 1280x768"
    fi
    # A window with nothing drawn has a handful of colours; text and widgets
    # bring hundreds. The page may paint a little after its first call.
    colours=0
    for _ in $(seq 40); do
      import -window root "$screenshot"
      colours=$(convert "$screenshot" -format %k info:)
      [[ $colours -ge 32 ]] && break
      sleep 0.5
    done
    sleep 1 # the answers of the page's first calls
    import -window root "$screenshot"
    colours=$(convert "$screenshot" -format %k info:)
    if [[ $colours -ge 32 ]]; then
      pass "screenshot $screenshot shows a drawn page ($colours colours)"
    else
      fail "screenshot $screenshot looks empty ($colours colours)"
    fi
    # Dragging the title bar away from its buttons moves the window. The
    # press must still be held when the page's message reaches the shell.
    x0=$X y0=$Y
    xdotool mousemove "$((X + 400))" "$((Y + 16))" mousedown 1
    sleep 1
    xdotool mousemove_relative 20 10
    sleep 0.2
    xdotool mousemove_relative 20 10
    sleep 0.5
    xdotool mouseup 1
    moved() {
      eval "$(xdotool getwindowgeometry --shell "$window")"
      [[ $X -eq $((x0 + 40)) && $Y -eq $((y0 + 20)) ]]
    }
    if wait_for 50 moved; then
      pass "dragging the title bar moves the window"
    else
      fail "after a drag of (40, 20) the window moved from ($x0, $y0) to ($X, $Y)"
    fi
    # Close: the rightmost button of the 32 px title bar.
    xdotool mousemove "$((X + WIDTH - 12))" "$((Y + 16))" click 1
    wait_exit 30
    if [[ $status == 0 ]] && last_line_is_shutdown "$log"; then
      pass "the Close button ends the program through the shutdown hook"
    else
      show_log "$log"
      fail "after Close: exit status '$status', last line: $(tail -n1 "$log")"
    fi
  fi
fi
stop_app

# The window manager's close request (its button, Alt+F4), which is no click
# in the page: WM_DELETE_WINDOW sent to the window as a window manager would.
wm_close() {
  # Debian's python3, which has the Xlib package (another python3 may come first on PATH)
  /usr/bin/python3 - "$1" <<'PY'
import sys
from Xlib import X, display
from Xlib.protocol import event

d = display.Display()
w = d.create_resource_object("window", int(sys.argv[1]))
protocols = d.intern_atom("WM_PROTOCOLS")
delete = d.intern_atom("WM_DELETE_WINDOW")
w.send_event(event.ClientMessage(window=w, client_type=protocols,
                                 data=(32, [delete, X.CurrentTime, 0, 0, 0])), event_mask=0)
d.flush()
PY
}

# 2. SIGTERM runs the same shutdown.
log=$tmp/run2.log
XDG_CONFIG_HOME=$config "$morvane" >"$log" 2>&1 &
app_pid=$!
if wait_for 600 bash -c "xdotool search --onlyvisible --name '^Morvane\$' >/dev/null 2>&1"; then
  sleep 1
  kill -TERM "$app_pid"
  wait_exit 30
  if [[ $status == 0 ]] && last_line_is_shutdown "$log"; then
    pass "SIGTERM ends the program through the shutdown hook"
  else
    show_log "$log"
    fail "after SIGTERM: exit status '$status'"
  fi
else
  show_log "$log"
  fail "the second start showed no window"
fi
stop_app

# 4. The window manager's close goes through the page: with nothing open it
#    ends the program as the Close button does; with a transaction open in a
#    query tab it asks first, and Cancel keeps the program and the
#    transaction (SQLite's journal file stays while a write transaction is
#    open). SIGTERM then ends it without asking, and the server side rolls
#    the transaction back.
log=$tmp/run4.log
XDG_CONFIG_HOME=$config "$morvane" >"$log" 2>&1 &
app_pid=$!
if wait_for 600 bash -c "xdotool search --onlyvisible --name '^Morvane\$' >/dev/null 2>&1"; then
  sleep 2 # the page's first calls
  wm_close "$(window_id)"
  wait_exit 30
  if [[ $status == 0 ]] && last_line_is_shutdown "$log"; then
    pass "the window manager's close ends an idle program through the page and the shutdown hook"
  else
    show_log "$log"
    fail "after the window manager's close: exit status '$status'"
  fi
else
  show_log "$log"
  fail "the fourth start showed no window"
fi
stop_app

db=$tmp/tx.sqlite
sqlite3 "$db" "CREATE TABLE t (x INTEGER)"
log=$tmp/run5.log
XDG_CONFIG_HOME=$config XDG_STATE_HOME=$tmp/state "$morvane" "$db" >"$log" 2>&1 &
app_pid=$!
if wait_for 600 grep -q "tables listed" "$log"; then
  window=$(window_id)
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window" || true
  sleep 1
  xdotool key --clearmodifiers ctrl+t
  sleep 1.5
  xdotool type --delay 30 "BEGIN; INSERT INTO t VALUES (1);"
  xdotool key --clearmodifiers ctrl+Return
  if ! wait_for 150 test -f "$db-journal"; then
    show_log "$log"
    fail "the typed BEGIN; INSERT left no open transaction (no $db-journal)"
  else
    wm_close "$window"
    sleep 3
    if ! ended && [[ -f $db-journal ]]; then
      pass "the window manager's close with an open transaction asks instead of closing"
    else
      fail "the window manager's close ended the program or its transaction without asking"
    fi
    import -window root "${screenshot%.png}-close-question.png" || true
    xdotool key --clearmodifiers Escape
    sleep 1.5
    if ! ended && [[ -f $db-journal ]]; then
      pass "Cancel keeps the program and its transaction"
    else
      fail "Cancel did not keep the program and its transaction"
    fi
    kill -TERM "$app_pid"
    wait_exit 30
    if [[ $status == 0 ]] && [[ ! -f $db-journal ]] &&
      [[ $(sqlite3 "$db" "SELECT count(*) FROM t") == 0 ]]; then
      pass "SIGTERM ends it without asking and the open transaction is rolled back"
    else
      show_log "$log"
      fail "after SIGTERM with an open transaction: exit status '$status'"
    fi
  fi
else
  show_log "$log"
  fail "morvane $db never listed its tables"
fi
stop_app

# 3. An application-data folder that cannot be made: the configuration
#    folder is a file. (Root ignores permission bits, so a read-only folder
#    would not do.)
touch "$tmp/not-a-folder"
log=$tmp/run3.log
XDG_CONFIG_HOME=$tmp/not-a-folder "$morvane" >"$log" 2>&1 &
app_pid=$!
# A program that opened its window would still be running.
wait_exit 20
if [[ $status == 0 ]] && grep -q '^Failed to initialize database: .' "$log" &&
  [[ -z $(window_id) ]]; then
  pass "an unusable app-data folder: the message, status 0, no window"
else
  show_log "$log"
  fail "unusable app-data folder: exit status '$status'"
fi

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
