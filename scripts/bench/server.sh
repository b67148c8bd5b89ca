#!/usr/bin/env bash
# Loopback load test of the release orlendis-server with wrk (bounded: two 10 s runs).
#   1. Read session with a live cookie: requests/s and latency percentiles at 16 connections.
#   2. Log in at the production argon2id cost: logins/s at 4 and 16 connections.
set -euo pipefail
cd "$(dirname "$0")/../.."
server=build/release/server/orlendis-server
seconds=${BENCH_SECONDS:-10}
[ -x "$server" ] || { echo "bench server: $server is not built (make bench builds it)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "bench server: wrk is not installed" >&2; exit 1; }

work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/web"
echo '<!doctype html><title>bench</title>' >"$work/web/index.html"
"$server" --listen 127.0.0.1:0 --data "$work/data" --web-root "$work/web" --log-level warn \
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

api() { curl -sS --fail --cacert "$ca" "$@"; }
api -d '' "${url}api/v1/setup/registration" >/dev/null
api -H 'Content-Type: application/json' \
  -d '{"company_name":"Bench","company_settings":{},"username":"admin","password":"bench-password"}' \
  "${url}api/v1/setup/administrator" >/dev/null
cookie=$(api -D - -o /dev/null -H 'Content-Type: application/json' \
  -d '{"username":"admin","password":"bench-password"}' "${url}api/v1/auth/session" |
  sed -n 's/^Set-Cookie: \([^;]*\).*/\1/ip' | tr -d '\r')
[ -n "$cookie" ] || { echo "bench server: login failed" >&2; exit 1; }

echo "--- Read session (GET /api/v1/auth/session, live cookie), 16 connections, ${seconds} s"
wrk -t4 -c16 -d"${seconds}s" --latency -H "Cookie: $cookie" "${url}api/v1/auth/session"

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
