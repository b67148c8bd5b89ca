#!/usr/bin/env bash
# make run when the development CA is already trusted system-wide: scripts/run.sh starts the shell
# without a namespace of its own (so it works where user namespaces are refused), and the client
# still reaches the server. The system-wide trust is a bundle with the CA added, bound over the
# system's in a private mount namespace of this test.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need_mounts
need_built_programs
data=$SCRATCH/data
mkdir -p "$SCRATCH/home"
# The server makes its CA on first start.
"$build/server/orlendis-server" --listen 127.0.0.1:0 --data "$data" --web-root "$ROOT/web/dist" \
  >"$SCRATCH/first.out" 2>&1 &
first=$!
for _ in $(seq 1 200); do [ -f "$data/tls/ca.pem" ] && grep -q '^listening on ' "$SCRATCH/first.out" && break; sleep 0.05; done
kill "$first"
wait "$first" 2>/dev/null || true
[ -f "$data/tls/ca.pem" ] || fail "the server made no CA"
cat /etc/ssl/certs/ca-certificates.crt "$data/tls/ca.pem" >"$SCRATCH/trusted.pem"

ORL_ROOT=$ROOT ORL_SCRATCH=$SCRATCH with_mounts '
  mount --bind "$ORL_SCRATCH/trusted.pem" /etc/ssl/certs/ca-certificates.crt
  readlink /proc/self/ns/mnt >"$ORL_SCRATCH/test-ns"' bash -c '
  HOME=$ORL_SCRATCH/home ORLENDIS_SERVER_DATA=$ORL_SCRATCH/data ORLENDIS_RUN_LISTEN=127.0.0.1:0 \
    exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$ORL_ROOT/scripts/run.sh"
' >"$SCRATCH/run.out" 2>&1 </dev/null &
run=$!
# The shell among this run's own processes (other shells may be running on the machine).
shell_of_run() {
  local pids=("$run") next p
  while [ "${#pids[@]}" -gt 0 ]; do
    next=()
    for p in "${pids[@]}"; do
      if [ "$(cat "/proc/$p/comm" 2>/dev/null)" = orlendis-deskto ]; then echo "$p"; return; fi
      mapfile -t -O "${#next[@]}" next < <(pgrep -P "$p")
    done
    pids=("${next[@]}")
  done
}
shell_pid=
for _ in $(seq 1 600); do
  shell_pid=$(shell_of_run)
  [ -n "$shell_pid" ] && grep -q 'GET /api/v1/setup/status 200' "$SCRATCH/run.out" && break
  kill -0 "$run" 2>/dev/null || break
  sleep 0.1
done
grep -q 'GET /api/v1/setup/status 200' "$SCRATCH/run.out" || { kill "$run" 2>/dev/null; fail "the client did not reach the server: $(cat "$SCRATCH/run.out")"; }
[ -n "$shell_pid" ] || { kill "$run" 2>/dev/null; fail "no shell process found under the run"; }
shell_ns=$(readlink "/proc/$shell_pid/ns/mnt")
kill -TERM "$shell_pid"
wait "$run" || true
[ "$shell_ns" = "$(cat "$SCRATCH/test-ns")" ] || fail "the shell ran in a namespace of its own ($shell_ns)"
echo "run: a system-wide trusted CA needs no namespace"
