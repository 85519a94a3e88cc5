#!/usr/bin/env bash
# Installs the interface's Node packages when they are missing or older than
# package-lock.json, and builds frontend/dist when a source is newer than it.
# The C++ build embeds dist, so this runs before it.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v npm >/dev/null; then
  echo "frontend: npm is missing; Node.js 20.19 or newer with npm is needed to build the interface" >&2
  exit 1
fi

if [[ ! -d node_modules || package-lock.json -nt node_modules ]]; then
  npm ci --no-audit --no-fund
  touch node_modules
fi

stamp=dist/index.html
if [[ ! -f $stamp ]] ||
  [[ -n $(find src index.html package-lock.json vite.config.ts precompress.ts svelte.config.js -newer "$stamp" -print -quit) ]]; then
  npm run build
fi
