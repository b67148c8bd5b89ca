#!/usr/bin/env bash
# How long `make run` on a built tree takes to its first screen, against scripts/run.sh alone: both
# start the reference server and the shell under a virtual display, and the clock stops when the
# client has read the installation's setup status (it then draws its first screen). Runs are
# interleaved in pairs; medians and their ratio are reported. RUNS (default 7) pairs.
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${RUNS:-7}
preset=${PRESET:-dev}
make --no-print-directory -s build PRESET="$preset" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -z "${ORL_BENCH_INNER:-}" ]; then
  ORL_BENCH_INNER=1 exec xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- bash "$0" "$@"
fi

# One start: prints the seconds from exec to the client's first API answer, then stops everything.
one() {
  local out=$work/out start now
  : >"$out"
  start=$(date +%s.%N)
  HOME=$work/home ORLENDIS_SERVER_DATA=$work/data ORLENDIS_RUN_LISTEN=127.0.0.1:0 \
    setsid "$@" >"$out" 2>&1 </dev/null &
  local pid=$!
  for _ in $(seq 1 1200); do
    grep -q 'GET /api/v1/setup/status 200' "$out" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.005
  done
  now=$(date +%s.%N)
  grep -q 'GET /api/v1/setup/status 200' "$out" || { cat "$out" >&2; echo "make-run bench: no first screen" >&2; exit 1; }
  kill -TERM -- "-$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$start $now" | awk '{printf "%.3f\n", $2 - $1}'
}

mkdir -p "$work/home"
one bash scripts/run.sh >/dev/null # warm the data directory, the certificates and the caches
script_times=()
make_times=()
for i in $(seq 1 "$runs"); do
  if ((i % 2)); then
    script_times+=("$(one env ORLENDIS_BUILD_DIR=build/$preset bash scripts/run.sh)")
    make_times+=("$(one make --no-print-directory -s run PRESET="$preset")")
  else
    make_times+=("$(one make --no-print-directory -s run PRESET="$preset")")
    script_times+=("$(one env ORLENDIS_BUILD_DIR=build/$preset bash scripts/run.sh)")
  fi
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
ms=$(median "${script_times[@]}")
mm=$(median "${make_times[@]}")
echo "scripts/run.sh to first screen: median ${ms} s (${script_times[*]})"
echo "make run to first screen:       median ${mm} s (${make_times[*]})"
awk -v a="$mm" -v b="$ms" 'BEGIN {printf "make run / scripts/run.sh: %.2f\n", a / b}'
