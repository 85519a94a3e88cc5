#!/usr/bin/env bash
# Runs a command inside a private D-Bus session, for the tests that use the
# operating system's credential store.
#
#   scripts/with-keyring.sh CMD [ARG...]         a keyring daemon serves the
#                                                Secret Service, unlocked
#   scripts/with-keyring.sh --none CMD [ARG...]  a bus on which no Secret
#                                                Service runs or can be started
#
# The command learns which it got from MORVANE_TEST_KEYRING ("running" or
# "none"). Keyrings live in a temporary folder removed at the end, so the
# user's own keyring is never read or written.
set -euo pipefail

script=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")

die() {
  echo "with-keyring: $*" >&2
  exit 1
}

mode=running
if [[ ${1-} == --none ]]; then
  mode=none
  shift
fi

if [[ ${1-} == --inside ]]; then
  # Second stage: we are inside the private session bus.
  shift
  [[ $# -gt 0 ]] || die "no command given"
  export MORVANE_TEST_KEYRING=$mode
  if [[ $mode == none ]]; then
    exec "$@"
  fi

  # --unlock reads the new login keyring's password from stdin and leaves
  # the keyring unlocked (an empty password creates no keyring). The
  # password is thrown away with the keyring; only the secrets component is
  # wanted.
  password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  gnome-keyring-daemon --foreground --unlock --components=secrets <<<"$password" >/dev/null &
  keyring_pid=$!
  trap 'kill "$keyring_pid" 2>/dev/null || true; wait "$keyring_pid" 2>/dev/null || true' EXIT

  # Wait until the daemon owns the Secret Service's name on the bus.
  for _ in $(seq 1 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q 'boolean true'; then
      "$@"
      exit $?
    fi
    kill -0 "$keyring_pid" 2>/dev/null || die "gnome-keyring-daemon ended before it served"
    sleep 0.1
  done
  die "gnome-keyring-daemon did not take the Secret Service's name within 10 s"
fi

[[ $# -gt 0 ]] || die "usage: $0 [--none] CMD [ARG...]"
command -v dbus-run-session >/dev/null || die "dbus-run-session is missing (package dbus)"
if [[ $mode == running ]]; then
  command -v gnome-keyring-daemon >/dev/null || die "gnome-keyring-daemon is missing (package gnome-keyring)"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-keyring-XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"
mkdir -p "$work/data" "$work/runtime" "$work/config"
chmod 700 "$work/runtime"

config_args=()
if [[ $mode == none ]]; then
  # A session bus without service folders: nothing can be started on demand,
  # so the Secret Service's name stays free.
  cat >"$work/bus.conf" <<'EOF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  config_args=(--config-file="$work/bus.conf")
fi

inner=("$script")
[[ $mode == none ]] && inner+=(--none)
inner+=(--inside "$@")

# No display: nothing may try to show a prompt or start a bus through X11.
# Not exec'd, so the trap removes the folder afterwards.
env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
  XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config" \
  dbus-run-session "${config_args[@]}" -- "${inner[@]}"
