#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build and test the project.
#
#   scripts/install-deps.sh            every group
#   scripts/install-deps.sh servers    only the named groups
#
# Quick when everything is present: one dpkg-query, no apt-get at all.
# Runs as root, or through sudo otherwise.
set -euo pipefail

# The package list, one package a line, grouped. Adding a package is adding a
# line to its group.
declare -A GROUPS_OF_PACKAGES=(
  [build]="
    build-essential
    g++
    cmake
    pkg-config
    make
    git
  "
  [libs]="
    libsqlite3-dev
    sqlite3
    libpq-dev
    libmariadb-dev
    nlohmann-json3-dev
    libspdlog-dev
    libfmt-dev
    libgtest-dev
    googletest
    libgmock-dev
    libcpp-httplib-dev
    libsecret-1-dev
    libwebkit2gtk-4.1-dev
    libxlsxwriter-dev
    libssh-dev
    libssl-dev
  "
  [servers]="
    mariadb-server
    mariadb-client
    postgresql-15
    postgresql-client-15
    openssl
    openssh-server
    openssh-client
  "
  [tools]="
    dbus
    gnome-keyring
    time
    chromium
    xvfb
    xauth
    xdotool
    python3-xlib
    imagemagick
    fonts-dejavu-core
    python3-openpyxl
    file
    lintian
  "
  [fuzz]="
    clang-16
    libclang-rt-16-dev
  "
)
# The order in which groups are listed and installed. "fuzz" (for
# scripts/fuzz.sh) is installed only when named.
ALL_GROUPS=(build libs servers tools)

usage() {
  echo "usage: $0 [group...]   groups: ${ALL_GROUPS[*]}" >&2
  exit 2
}

groups=("$@")
if [[ ${#groups[@]} -eq 0 ]]; then
  groups=("${ALL_GROUPS[@]}")
fi

wanted=()
for group in "${groups[@]}"; do
  [[ -n ${GROUPS_OF_PACKAGES[$group]+set} ]] || usage
  # Word splitting of the group's text is the point here.
  # shellcheck disable=SC2206
  wanted+=(${GROUPS_OF_PACKAGES[$group]})
done

# Which of the wanted packages are fully installed. dpkg-query prints nothing
# for a package it has never heard of, so a package counts as missing unless
# it is reported installed.
declare -A installed=()
while IFS=$'\t' read -r name status; do
  if [[ $status == *" installed" ]]; then
    installed[$name]=1
  fi
done < <(dpkg-query -W -f='${Package}\t${Status}\n' "${wanted[@]}" 2>/dev/null || true)

missing=()
for pkg in "${wanted[@]}"; do
  [[ -n ${installed[$pkg]+set} ]] || missing+=("$pkg")
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: not root and sudo is missing; as root run: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
# Other package runs on the same machine hold dpkg's lock for a while: wait
# for it rather than fail.
apt_options=(-o DPkg::Lock::Timeout=600 -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${apt_options[@]}" update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get "${apt_options[@]}" install -y -q --no-install-recommends "${missing[@]}"
