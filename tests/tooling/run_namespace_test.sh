#!/usr/bin/env bash
# make run as a normal user on a system that refuses user namespaces: scripts/run.sh says what the
# refusal means and the two ways out, instead of only unshare's own message. The refusal is real:
# the user runs inside a user namespace whose limit allows no further one.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need_built_programs
mkdir -p "$SCRATCH/home" "$SCRATCH/data"
code=0
out=$(ORL_ROOT=$ROOT ORL_SCRATCH=$SCRATCH unshare -U -r bash -c '
  echo 1 >/proc/sys/user/max_user_namespaces
  exec unshare -U --map-user=1000 --map-group=1000 env HOME="$ORL_SCRATCH/home" \
    ORLENDIS_SERVER_DATA="$ORL_SCRATCH/data" ORLENDIS_RUN_LISTEN=127.0.0.1:0 bash "$ORL_ROOT/scripts/run.sh"
' 2>&1 </dev/null) || code=$?
[ "$code" -eq 1 ] || fail "run.sh exited $code: $out"
grep -q '^make run: unshare: unshare failed' <<<"$out" || fail "the system's refusal is not shown: $out"
grep -q 'Either enable user namespaces' <<<"$out" || fail "no word on enabling user namespaces: $out"
grep -q 'update-ca-certificates' <<<"$out" || fail "no word on trusting the CA system-wide: $out"
grep -q "cp $SCRATCH/data/tls/ca.pem /usr/local/share/ca-certificates/" <<<"$out" ||
  fail "the hint does not name the real CA file: $out"
echo "run: the namespace refusal explained"
