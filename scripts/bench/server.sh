#!/usr/bin/env bash
# Loopback load test of the release orlendis-server with wrk (bounded: 10 s runs).
#   1. Read session with a live cookie: requests/s and latency percentiles at 16 connections.
#   2. Log in at the production argon2id cost: logins/s at 4 and 16 connections.
# With --compare OTHER_BINARY it measures only the session read, for this build and for the other
# one (another build of the server, say of an earlier commit) in turns, three runs each, and
# prints both medians and their ratio. To compare with an earlier commit:
#   git worktree add /tmp/base COMMIT && (cd /tmp/base && cmake --preset release &&
#     cmake --build --preset release --target orlendis-server)
#   scripts/bench/server.sh --compare /tmp/base/build/release/server/orlendis-server
set -euo pipefail
cd "$(dirname "$0")/../.."
server=build/release/server/orlendis-server
seconds=${BENCH_SECONDS:-10}
other=
if [ "${1:-}" = "--compare" ]; then
  other=${2:?"--compare needs the other server binary"}
  [ -x "$other" ] || { echo "bench server: $other is not an executable" >&2; exit 1; }
fi
[ -x "$server" ] || { echo "bench server: $server is not built (make bench builds it)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "bench server: wrk is not installed" >&2; exit 1; }

work=$(mktemp -d)
pid=
stop_server() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  pid=
}
cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/web"
echo '<!doctype html><title>bench</title>' >"$work/web/index.html"

# Starts a server binary on a fresh data directory, completes setup and logs in: sets url, ca and
# cookie.
start_server() {
  local binary=$1
  rm -rf "$work/data"
  "$binary" --listen 127.0.0.1:0 --data "$work/data" --web-root "$work/web" --log-level warn \
    --password-cost interactive >"$work/out" 2>"$work/err" &
  pid=$!
  for _ in $(seq 600); do
    grep -q '^listening on ' "$work/out" && break
    kill -0 "$pid" 2>/dev/null || { cat "$work/err" >&2; exit 1; }
    sleep 0.1
  done
  url=$(sed -n 's/^listening on //p' "$work/out")
  ca=$(sed -n 's/^development CA: //p' "$work/out")
  [ -n "$url" ] || { echo "bench server: no URL printed" >&2; exit 1; }
  api -d '' "${url}api/v1/setup/registration" >/dev/null
  api -H 'Content-Type: application/json' \
    -d '{"company_name":"Bench","company_settings":{},"username":"admin","password":"bench-password"}' \
    "${url}api/v1/setup/administrator" >/dev/null
  cookie=$(api -D - -o /dev/null -H 'Content-Type: application/json' \
    -d '{"username":"admin","password":"bench-password"}' "${url}api/v1/auth/session" |
    sed -n 's/^Set-Cookie: \([^;]*\).*/\1/ip' | tr -d '\r')
  [ -n "$cookie" ] || { echo "bench server: login failed" >&2; exit 1; }
}

api() { curl -sS --fail --cacert "$ca" "$@"; }

read_session() {
  wrk -t4 -c16 -d"${seconds}s" --latency -H "Cookie: $cookie" "${url}api/v1/auth/session"
}

if [ -n "$other" ]; then
  declare -a mine theirs
  for round in 1 2 3; do
    for which in mine theirs; do
      binary=$server
      [ "$which" = theirs ] && binary=$other
      start_server "$binary"
      rate=$(read_session | awk '/^Requests\/sec:/ {print $2}')
      stop_server
      echo "round $round, $binary: $rate requests/s"
      if [ "$which" = mine ]; then mine+=("$rate"); else theirs+=("$rate"); fi
    done
  done
  median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
  a=$(median "${mine[@]}")
  b=$(median "${theirs[@]}")
  echo "--- Read session, 16 connections, median of 3 runs of ${seconds} s"
  echo "this build:  $a requests/s ($server)"
  echo "other build: $b requests/s ($other)"
  awk -v a="$a" -v b="$b" 'BEGIN { printf "ratio this/other: %.2f\n", a / b }'
  exit 0
fi

start_server "$server"
echo "--- Read session (GET /api/v1/auth/session, live cookie), 16 connections, ${seconds} s"
read_session

cat >"$work/login.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"username":"admin","password":"bench-password"}'
wrk.headers["Content-Type"] = "application/json"
done = function(summary, latency, requests)
  io.write(string.format("non-2xx answers: %d\n", summary.errors.status))
end
LUA
for conns in 4 16; do
  echo "--- Log in (POST /api/v1/auth/session, argon2id interactive), $conns connections, ${seconds} s"
  wrk -t"$([ "$conns" -lt 4 ] && echo "$conns" || echo 4)" -c"$conns" -d"${seconds}s" --timeout 10s \
    --latency -s "$work/login.lua" "${url}api/v1/auth/session"
done
echo "--- server peak RSS: $(grep VmHWM /proc/$pid/status | awk '{print $2, $3}')"
