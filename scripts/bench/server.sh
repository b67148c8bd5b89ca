#!/usr/bin/env bash
# Loopback load test of the release orlendis-server with wrk (bounded: 10 s runs).
#   server.sh              1. read session with a live cookie at 16 connections (requests/s and
#                             latency percentiles); 2. log in at the production argon2id cost at 4
#                             and 16 connections.
#   server.sh --compare OLD
#                          this build side by side with OLD (a git revision such as HEAD~3, or a
#                          server binary), and with nginx as the reference for static files. OLD is
#                          built here in release, in a directory outside this tree (kept under
#                          $BENCH_CACHE, default ~/.cache/orlendis-bench, for the next run). Every
#                          server runs pinned to the same cores ($BENCH_SERVER_CPUS, default 0-3)
#                          with as many threads (workers for nginx) as cores, and wrk to others
#                          ($BENCH_LOAD_CPUS, default 4-7). In each of $BENCH_ROUNDS rounds (default
#                          5), in an order that changes every round, each server answers the
#                          session read and a static GET / of the same small file with the same
#                          certificate; the report is the median and spread (lowest-highest) of
#                          the per-round ratios, so a machine slowed down for a while slows both.
#                          Each server logs every request to a file ($BENCH_LOG_LEVEL, default
#                          info, for ours). A server from before the Beast transport (such as
#                          1819a3a^) builds on libcpp-httplib-dev.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
server=build/release/server/orlendis-server
seconds=${BENCH_SECONDS:-10}
rounds=${BENCH_ROUNDS:-5}
server_cpus=${BENCH_SERVER_CPUS:-0-3}
load_cpus=${BENCH_LOAD_CPUS:-4-7}
cache=${BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orlendis-bench}
# The access log is part of what a request costs: on by default, as the server ships (to a file).
log_level=${BENCH_LOG_LEVEL:-info}
other=
if [ "${1:-}" = "--compare" ]; then
  other=${2:?"--compare needs a git revision or a server binary"}
fi
[ -x "$server" ] || { echo "bench server: $server is not built (make bench builds it)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "bench server: wrk is not installed (make deps)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A small page, like the client's own index.html.
mkdir -p "$work/web"
{
  echo '<!doctype html>'
  echo '<html lang="ru"><head><meta charset="utf-8"><title>Orlendis</title>'
  echo '<meta name="viewport" content="width=device-width, initial-scale=1">'
  echo '<link rel="icon" href="/favicon.svg"><script type="module" crossorigin src="/assets/index-AbCdEf12.js"></script>'
  echo '<link rel="stylesheet" crossorigin href="/assets/index-GhIjKl34.css"></head>'
  echo '<body><div id="root"></div><noscript>Включите JavaScript.</noscript></body></html>'
} >"$work/web/index.html"

api() { curl -sS --fail --cacert "$ca" "$@"; }

# Starts a server binary on a fresh data directory, completes setup and logs in: sets url, cookie
# and pid (also remembered in pids). Extra arguments go to the server.
start_server() {
  local binary=$1 name=$2
  shift 2
  rm -rf "$work/data-$name"
  ${pin_server:-} "$binary" --listen 127.0.0.1:0 --data "$work/data-$name" --web-root "$work/web" \
    --log-level "$log_level" --password-cost interactive "$@" >"$work/out-$name" 2>"$work/err-$name" &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 600); do
    grep -q '^listening on ' "$work/out-$name" && break
    kill -0 "$pid" 2>/dev/null || { cat "$work/err-$name" >&2; exit 1; }
    sleep 0.1
  done
  url=$(sed -n 's/^listening on //p' "$work/out-$name")
  [ -n "$url" ] || { echo "bench server: $binary printed no URL" >&2; exit 1; }
  if [ -z "${ca:-}" ]; then ca=$(sed -n 's/^development CA: //p' "$work/out-$name"); fi
  api -d '' "${url}api/v1/setup/registration" >/dev/null
  api -H 'Content-Type: application/json' \
    -d '{"company_name":"Bench","company_settings":{},"username":"admin","password":"bench-password"}' \
    "${url}api/v1/setup/administrator" >/dev/null
  cookie=$(api -D - -o /dev/null -H 'Content-Type: application/json' \
    -d '{"username":"admin","password":"bench-password"}' "${url}api/v1/auth/session" |
    sed -n 's/^Set-Cookie: \([^;]*\).*/\1/ip' | tr -d '\r')
  [ -n "$cookie" ] || { echo "bench server: login failed on $binary" >&2; exit 1; }
}

read_session() {
  ${pin_load:-} wrk -t4 -c16 -d"${seconds}s" --latency -H "Cookie: $1" "${2}api/v1/auth/session"
}

if [ -z "$other" ]; then
  start_server "$server" this
  echo "--- Read session (GET /api/v1/auth/session, live cookie), 16 connections, ${seconds} s"
  read_session "$cookie" "$url"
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
    wrk -t4 -c"$conns" -d"${seconds}s" --timeout 10s --latency -s "$work/login.lua" \
      "${url}api/v1/auth/session"
  done
  echo "--- server peak RSS: $(grep VmHWM "/proc/$pid/status" | awk '{print $2, $3}')"
  exit 0
fi

# --- Side by side.
command -v taskset >/dev/null || { echo "bench server: taskset is missing (util-linux)" >&2; exit 1; }
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] ||
  { echo "bench server: nginx is not installed (make deps installs nginx-light)" >&2; exit 1; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

# OLD as a binary: a path to an executable, or a revision built here once.
if [ -x "$other" ] && [ -f "$other" ]; then
  old_bin=$other
  old_name=$other
else
  sha=$(git -C "$repo" rev-parse --verify --quiet "$other^{commit}") ||
    { echo "bench server: $other is neither a server binary nor a git revision" >&2; exit 1; }
  old_name="$other (${sha:0:12})"
  dir=$cache/$sha
  old_bin=$dir/build/server/orlendis-server
  if [ ! -x "$old_bin" ]; then
    echo "bench server: building $old_name in release in $dir" >&2
    rm -rf "$dir" && mkdir -p "$dir/src"
    git -C "$repo" archive "$sha" | tar -x -C "$dir/src"
    if ! { cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DORL_BUILD_SHELL=OFF \
      -DORL_BUILD_BENCH=OFF >"$dir/build.log" 2>&1 &&
      cmake --build "$dir/build" -j "${JOBS:-4}" --target orlendis-server >>"$dir/build.log" 2>&1; }; then
      tail -20 "$dir/build.log" >&2
      echo "bench server: $old_name does not build here (log: $dir/build.log); an older server may" \
        "need its own libraries (before its Beast transport it was built on libcpp-httplib-dev)" >&2
      exit 1
    fi
  fi
fi

cores=$(taskset -c "$server_cpus" nproc 2>/dev/null) ||
  { echo "bench server: BENCH_SERVER_CPUS=$server_cpus is not a CPU list of this machine" >&2; exit 1; }
pin_server="taskset -c $server_cpus"
pin_load="taskset -c $load_cpus"

# Our server first: its development certificate is the one all three serve.
ca=
start_server "$server" this
this_url=$url this_cookie=$cookie
cert=$work/data-this/tls/server.pem key=$work/data-this/tls/server-key.pem
start_server "$old_bin" old --cert "$cert" --key "$key"
old_url=$url old_cookie=$cookie

nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx"
chmod 755 "$work" "$work/web"
chmod 644 "$work/web/index.html"
{
  [ "$(id -u)" -eq 0 ] && echo 'user root;'
  echo "worker_processes $cores;"
  echo "pid $work/nginx/pid;"
  echo "error_log $work/nginx/error.log warn;"
  echo 'events { worker_connections 1024; }'
  echo 'http {'
  echo "  access_log $work/nginx/access.log;"
  for t in client_body proxy fastcgi uwsgi scgi; do echo "  ${t}_temp_path $work/nginx/$t;"; done
  echo '  include /etc/nginx/mime.types;'
  echo "  server {"
  echo "    listen 127.0.0.1:$nginx_port ssl;"
  echo "    ssl_certificate $cert;"
  echo "    ssl_certificate_key $key;"
  echo "    root $work/web;"
  echo '  }'
  echo '}'
} >"$work/nginx/nginx.conf"
$pin_server "$nginx_bin" -c "$work/nginx/nginx.conf" -p "$work/nginx" -g 'daemon off;' \
  2>"$work/nginx/stderr" &
pids+=("$!")
nginx_url=https://localhost:$nginx_port/
for _ in $(seq 100); do curl -s -o /dev/null --cacert "$ca" "$nginx_url" && break; sleep 0.1; done
cmp -s <(curl -sS --cacert "$ca" "$nginx_url") "$work/web/index.html" ||
  { cat "$work/nginx/stderr" "$work/nginx/error.log" >&2; echo "bench server: nginx does not serve the file" >&2; exit 1; }
for u in "$this_url" "$old_url"; do
  cmp -s <(curl -sS --cacert "$ca" "$u") "$work/web/index.html" ||
    { echo "bench server: $u does not serve the file" >&2; exit 1; }
done

# One wrk run: prints "RATE P99_MS". A rate of failures is no figure: any answer but 2xx stops it.
measure() {
  local out
  out=$($pin_load wrk -t4 -c16 -d"${seconds}s" --latency "$@")
  if grep -q 'Non-2xx' <<<"$out"; then
    echo "bench server: answers other than 2xx from ${*: -1}:" >&2
    echo "$out" >&2
    exit 1
  fi
  awk '/^Requests\/sec:/ {r=$2}
       $1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us$/, "", v); v/=1000} else if (v ~ /ms$/) {sub(/ms$/, "", v)}
                    else if (v ~ /s$/) {sub(/s$/, "", v); v*=1000}; p=v}
       END {printf "%s %.3f\n", r, p}' <<<"$out"
}

declare -A rate p99
runs=(this:session old:session this:static old:static nginx:static)
for ((round = 1; round <= rounds; round++)); do
  # Rotate the order, so no server always runs right after the same one.
  n=${#runs[@]}
  for ((i = 0; i < n; i++)); do
    run=${runs[$(((i + round - 1) % n))]}
    who=${run%%:*} what=${run##*:}
    case $run in
      this:session) got=$(measure -H "Cookie: $this_cookie" "${this_url}api/v1/auth/session") ;;
      old:session) got=$(measure -H "Cookie: $old_cookie" "${old_url}api/v1/auth/session") ;;
      this:static) got=$(measure "$this_url") ;;
      old:static) got=$(measure "$old_url") ;;
      nginx:static) got=$(measure "$nginx_url") ;;
    esac
    rate[$run:$round]=${got% *}
    p99[$run:$round]=${got#* }
    echo "round $round: $who $what ${got% *} requests/s, p99 ${got#* } ms"
  done
done

# Median, lowest and highest of a list of numbers.
stats() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {m = NR % 2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2;
  printf "%.2f (%.2f-%.2f)", m, v[1], v[NR]}'; }
median_of() { local k=$1 r vals=(); for ((r = 1; r <= rounds; r++)); do vals+=("${rate[$k:$r]}"); done
  printf '%s\n' "${vals[@]}" | sort -g | awk '{v[NR]=$1} END {printf "%.0f", NR % 2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
p99_of() { local k=$1 r vals=(); for ((r = 1; r <= rounds; r++)); do vals+=("${p99[$k:$r]}"); done
  printf '%s\n' "${vals[@]}" | sort -g | awk '{v[NR]=$1} END {printf "%.2f", NR % 2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
ratios() { local a=$1 b=$2 r vals=(); for ((r = 1; r <= rounds; r++)); do
  vals+=("$(awk -v x="${rate[$a:$r]}" -v y="${rate[$b:$r]}" 'BEGIN {printf "%.4f", x / y}')"); done
  stats "${vals[@]}"; }

echo "--- $rounds rounds of ${seconds} s, wrk 16 connections on CPUs $load_cpus; servers on CPUs $server_cpus ($cores threads or workers)"
echo "this build: $server"
echo "other:      $old_name"
printf '%-44s %10s %10s  %s\n' "benchmark" "this" "other" "ratio this/other, median (lowest-highest)"
printf '%-44s %10s %10s  %s\n' "read session, requests/s (median)" "$(median_of this:session)" \
  "$(median_of old:session)" "$(ratios this:session old:session)"
printf '%-44s %10s %10s\n' "read session, p99 ms (median)" "$(p99_of this:session)" "$(p99_of old:session)"
printf '%-44s %10s %10s  %s\n' "static GET /, requests/s (median)" "$(median_of this:static)" \
  "$(median_of old:static)" "$(ratios this:static old:static)"
printf '%-44s %10s %10s\n' "static GET /, p99 ms (median)" "$(p99_of this:static)" "$(p99_of old:static)"
printf '%-44s %10s %10s  %s\n' "static GET /, nginx, requests/s (median)" "$(median_of this:static)" \
  "$(median_of nginx:static)" "$(ratios this:static nginx:static)"
printf '%-44s %10s %10s\n' "static GET /, nginx, p99 ms (median)" "$(p99_of this:static)" "$(p99_of nginx:static)"
