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

if [ ! -d web/node_modules ]; then
  (cd web && npm ci --no-audit --no-fund) || fail "npm ci failed"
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

node server/tests/browser/flow.mjs --server "$server" --web-root web/dist --out "$out"
