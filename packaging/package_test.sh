#!/usr/bin/env bash
# The Debian package, as a user gets it: built with CPack from the build
# folder, checked by lintian (no errors), installed with dpkg -i, started as
# /usr/bin/morvane with an SQLite file in a fresh home under Xvfb, handed a
# second file by a second start (desktop/open_files_test.sh on the installed
# program), then removed and purged, leaving the user's data where it was.
#
#   package_test.sh BUILD_DIR
#
# Installing needs root (CI runs as root). Without it the package is
# unpacked into a folder instead and the program run from there; the
# output says so. One run at a time on a machine: dpkg has one database.
set -euo pipefail

build=${1:?usage: package_test.sh BUILD_DIR}
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
for tool in cpack dpkg-deb lintian sqlite3 xdotool; do
  command -v "$tool" >/dev/null || { echo "package_test: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

tmp=$(mktemp -d)
installed=""
cleanup() {
  if [[ -n $installed ]]; then dpkg --purge morvane >/dev/null 2>&1 || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

failed=0
fail() { echo "FAIL: $*" >&2; failed=$((failed + 1)); }
pass() { echo "ok: $*"; }

# ---- Build and check the package.
(cd "$build" && cpack -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log" >&2; exit 1; }
deb=$(ls "$tmp"/out/morvane_*_amd64.deb 2>/dev/null | head -n1)
[[ -n $deb ]] || { ls "$tmp/out" >&2; echo "package_test: no morvane_VERSION_amd64.deb" >&2; exit 1; }
version=$(dpkg-deb -f "$deb" Version)
[[ $(basename "$deb") == "morvane_${version}_amd64.deb" ]] || fail "the file is named $(basename "$deb")"
pass "built $(basename "$deb") ($(stat -c %s "$deb") bytes)"

lintian_out=$(lintian --display-info "$deb" 2>&1 | grep -v "running with root privileges" || true)
echo "lintian:"
echo "${lintian_out:-  (nothing)}" | sed 's/^/  /'
if grep -q "^E: " <<<"$lintian_out"; then fail "lintian reports errors"; else pass "lintian reports no errors"; fi

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/morvane ./usr/share/applications/org.morvane.Morvane.desktop \
  ./usr/share/metainfo/org.morvane.Morvane.metainfo.xml ./usr/share/mime/packages/org.morvane.Morvane.xml \
  ./usr/share/icons/hicolor/scalable/apps/org.morvane.Morvane.svg \
  ./usr/share/icons/hicolor/16x16/apps/org.morvane.Morvane.png \
  ./usr/share/icons/hicolor/512x512/apps/org.morvane.Morvane.png \
  ./usr/share/man/man1/morvane.1.gz ./usr/share/doc/morvane/copyright; do
  grep -qx -- "$path" <<<"$contents" || fail "the package lacks $path"
done
grep -q morvane-web <<<"$contents" && fail "the package holds the test tool morvane-web"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q "libwebkit2gtk-4.1-0" <<<"$depends" && ! grep -qi "node" <<<"$depends" &&
  pass "dependencies from the binary, no Node.js: $depends" || fail "unexpected dependencies: $depends"

# ---- Install it.
if [[ $(id -u) -eq 0 ]]; then
  exec 9>/tmp/morvane-package-test.lock
  flock 9
  dpkg -i "$deb" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log" >&2; exit 1; }
  installed=yes
  prefix=""
  pass "dpkg -i installed it"
else
  echo "package_test: not root, so the package is unpacked into a folder instead of installed"
  dpkg-deb -x "$deb" "$tmp/root"
  prefix=$tmp/root
fi
morvane=$prefix/usr/bin/morvane
[[ $("$morvane" --version) == "morvane $version" ]] && pass "morvane --version says $version" ||
  fail "morvane --version says $("$morvane" --version)"
"$morvane" --help | grep -q "Usage: morvane \[FILE...\]" || fail "morvane --help"
if [[ -n $installed ]]; then
  grep -q "org.morvane.Morvane.desktop" /usr/share/applications/mimeinfo.cache 2>/dev/null &&
    pass "the desktop's file-type table names Morvane for SQLite files" ||
    echo "note: no mimeinfo.cache entry (desktop-file-utils is not installed here)"
fi

# ---- A user's first start from the menu: a fresh home, the default
# folders, one file.
home=$tmp/home
mkdir -p "$home"
sqlite3 "$tmp/shop.sqlite" "CREATE TABLE orders (id INTEGER); CREATE TABLE customers (id INTEGER);"
cat >"$tmp/first-start.sh" <<EOF
set -euo pipefail
export HOME=$home
unset XDG_CONFIG_HOME XDG_STATE_HOME
"$morvane" "$tmp/shop.sqlite" >"$tmp/first-start.out" 2>&1 &
pid=\$!
log=$home/.local/state/morvane/morvane.log
for _ in \$(seq 600); do
  grep -q "tables listed .*tableCount=2" "\$log" 2>/dev/null && break
  sleep 0.1
done
# The page paints the tables a moment after the answers the log shows:
# the screenshot is taken once two in a row are the same.
previous=""
for _ in \$(seq 40); do
  sleep 0.5
  import -window root "$build/package-first-start.png"
  sum=\$(convert "$build/package-first-start.png" rgb:- | md5sum)
  [[ \$(convert "$build/package-first-start.png" -format %k info:) -ge 32 && \$sum == "\$previous" ]] && break
  previous=\$sum
done
kill -TERM \$pid
wait \$pid
EOF
if bash "$repo/desktop/with_xvfb.sh" bash "$tmp/first-start.sh"; then
  log=$home/.local/state/morvane/morvane.log
  grep -q "tables listed .*tableCount=2" "$log" &&
    pass "the installed program listed the file's tables" ||
    fail "the file's tables were not listed: $(cat "$log" "$tmp/first-start.out")"
  colours=$(convert "$build/package-first-start.png" -format %k info:)
  [[ $colours -ge 32 ]] && pass "its window is drawn ($colours colours in $build/package-first-start.png)" ||
    fail "its window looks empty ($build/package-first-start.png)"
  [[ $(stat -c %a "$log") == 600 ]] && pass "~/.local/state/morvane/morvane.log is private" ||
    fail "the log's mode is $(stat -c %a "$log")"
else
  fail "the first start failed: $(cat "$tmp/first-start.out" 2>/dev/null)"
fi

# ---- A newer package installed over this one keeps the user's data, and
# the program finds it at its next start.
if [[ -n $installed ]]; then
  newer=${version%.*}.$((${version##*.} + 1))
  (cd "$build" && cpack -G DEB -B "$tmp/newer" -D CPACK_PACKAGE_VERSION="$newer" >"$tmp/cpack-newer.log" 2>&1) ||
    { cat "$tmp/cpack-newer.log" >&2; exit 1; }
  dpkg -i "$tmp/newer/morvane_${newer}_amd64.deb" >"$tmp/dpkg-newer.log" 2>&1 || { cat "$tmp/dpkg-newer.log" >&2; exit 1; }
  [[ $(dpkg-query -W -f '${Version}' morvane) == "$newer" ]] && pass "the $newer package upgraded $version" ||
    fail "dpkg-query says $(dpkg-query -W -f '${Version}' morvane) after the upgrade"
  if bash "$repo/desktop/with_xvfb.sh" bash "$tmp/first-start.sh"; then
    [[ $(grep -c "database file opened path=$tmp/shop.sqlite connectionId=" "$home/.local/state/morvane/morvane.log") -eq 2 &&
      $(sqlite3 "$home/.config/Morvane/morvane.db" "SELECT count(*) FROM connections") -eq 1 ]] &&
      pass "after the upgrade the same file is the same stored connection" ||
      fail "the upgrade lost or doubled the stored connection"
  else
    fail "the start after the upgrade failed: $(cat "$tmp/first-start.out" 2>/dev/null)"
  fi
fi

# ---- Files handed to the running installed program.
if bash "$repo/desktop/with_xvfb.sh" bash "$repo/desktop/open_files_test.sh" "$morvane" "$build" >"$tmp/open.log" 2>&1; then
  pass "a second start handed its file to the installed program's window"
else
  cat "$tmp/open.log" >&2
  fail "desktop/open_files_test.sh on the installed program"
fi

# ---- Removal leaves the user's data.
data=$home/.config/Morvane
if [[ -n $installed ]]; then
  # No configuration files of its own: a purge after the removal finds
  # nothing left, and must not touch the home folder either.
  dpkg -r morvane >/dev/null && dpkg --purge morvane >/dev/null 2>&1
  installed=""
  [[ ! -e /usr/bin/morvane ]] && pass "dpkg -r and --purge removed the program" || fail "/usr/bin/morvane is still there"
fi
if [[ -f $data/morvane.db && -f $data/settings.json ]] &&
  [[ $(sqlite3 "$data/morvane.db" "SELECT count(*) FROM connections WHERE database = '$tmp/shop.sqlite'") == 1 ]]; then
  pass "the user's data folder is still there, its connection with it"
else
  fail "the user's data folder lost something: $(ls -la "$data" 2>&1)"
fi

if [[ $failed -gt 0 ]]; then exit 1; fi
echo "package_test: all passed"
