#!/usr/bin/env bash
# The web client's full flow in Chromium against the real orlendis-server serving the real build of
# the client. Builds what it needs (the client, the server) instead of skipping.
set -uo pipefail
out=$(realpath -m "$1")
cd "$(dirname "$0")/../.."
source scripts/node_env.sh # the Node make deps chose

fail() {
  echo "server-browser: $1"
  echo "0 1" >"$out"
  exit 1
}

# Installed packages must match the lock file (axe-core, say, after a pull). A linked node_modules
# belongs to another tree, which is left for its owner to reinstall.
if [ ! -d web/node_modules ] || ! (cd web && npm ls --depth=0 >/dev/null 2>&1); then
  [ -L web/node_modules ] &&
    fail "web/node_modules (-> $(readlink web/node_modules)) does not match web/package-lock.json; run 'npm ci' there"
  (cd web && orl_npm "installing the web client's packages" ci --no-audit --no-fund) || fail "npm ci failed"
fi
if [ ! -f web/dist/index.html ]; then
  make web || fail "make web failed"
fi
server=build/dev/server/orlendis-server
if [ ! -x "$server" ]; then
  { cmake --preset dev >/dev/null && cmake --build --preset dev -j "$(nproc)" --target orlendis-server; } ||
    fail "cannot build $server"
fi
command -v chromium >/dev/null || fail "chromium is not installed (bash scripts/deps.sh)"

# Chromium's crash handler makes $XDG_CONFIG_HOME/chromium/Crash Reports whatever profile it is
# given, and its libraries write to $XDG_CACHE_HOME: scratch ones keep the user's home as it was.
browser_dirs=$(mktemp -d)
trap 'rm -rf "$browser_dirs"' EXIT
XDG_CONFIG_HOME=$browser_dirs/config XDG_CACHE_HOME=$browser_dirs/cache \
  node server/tests/browser/flow.mjs --server "$server" --web-root web/dist --out "$out"
