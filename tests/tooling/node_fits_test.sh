#!/usr/bin/env bash
# Which Node versions satisfy a lock file's engines ranges: the range forms npm uses, and the real
# lock file against Debian 12's node and the pinned one; the lowest version that satisfies them all,
# which is the floor the README states.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
fits=$ROOT/scripts/node_fits.py

lock() {
  python3 -c 'import json, sys; print(json.dumps({"packages": {"": {"engines": {"node": sys.argv[1]}}}}))' "$1" \
    >"$SCRATCH/lock.json"
}
# range; version; 0 fits, 1 does not
while IFS=';' read -r range version want; do
  lock "$range"
  got=0
  python3 "$fits" "$SCRATCH/lock.json" "$version" >/dev/null || got=$?
  [ "$got" = "$want" ] || fail "range '$range', version $version: exit $got, expected $want"
done <<'CASES'
>=20.19;20.19.0;0
>=20.19;20.18.9;1
>= 18;18.0.0;0
^20.19.0 || ^22.13.0 || >=24;22.12.0;1
^20.19.0 || ^22.13.0 || >=24;22.13.0;0
^20.19.0 || ^22.13.0 || >=24;23.0.0;1
^20.19.0 || ^22.13.0 || >=24;24.0.0;0
18 || 20 || >=22;19.9.0;1
18 || 20 || >=22;20.99.1;0
^0.8.1;0.9.0;1
~1.2;1.2.9;0
~1.2;1.3.0;1
>=1.2.3 <2;2.0.0;1
1.x;1.99.0;0
1.2 - 2.3;2.3.9;0
1.2 - 2.3;2.4.0;1
*;4.0.0;0
CASES

# A form it does not know is an error, not a pass.
lock "@latest"
code=0
python3 "$fits" "$SCRATCH/lock.json" 22.0.0 2>/dev/null || code=$?
[ "$code" = 2 ] || fail "an unreadable range gave exit $code, not 2"

# The real lock: the version deps.sh pins fits it, Debian 12's node does not.
source "$ROOT/scripts/node_env.sh"
python3 "$fits" "$ROOT/web/package-lock.json" "$ORL_NODE_VERSION" ||
  fail "the pinned Node $ORL_NODE_VERSION does not fit web/package-lock.json (raise ORL_NODE_VERSION)"
if python3 "$fits" "$ROOT/web/package-lock.json" 18.20.4 >/dev/null; then
  fail "Node 18.20.4 reported as fitting web/package-lock.json"
fi

# The floor of several ranges (one package each, split at "&"), with the major lines above it that
# fit none.
locks() {
  python3 -c 'import json, sys
print(json.dumps({"packages": {f"node_modules/p{i}": {"engines": {"node": r}}
                               for i, r in enumerate(sys.argv[1:])}}))' "$@" >"$SCRATCH/lock.json"
}
while IFS=';' read -r ranges want; do
  IFS='&' read -r -a each <<<"$ranges"
  locks "${each[@]}"
  got=$(python3 "$fits" --floor "$SCRATCH/lock.json" | paste -sd, -) || fail "--floor failed on $ranges"
  [ "$got" = "$want" ] || fail "floor of '$ranges': '$got', expected '$want'"
done <<'CASES'
>=20.19;20.19.0
>=18&>=22.12.0;22.12.0
>=20.19&^20.19.0 || ^22.13.0 || >=24&>=22.12.0;22.13.0,no 23.x
^20.19.0 || >=22.12.0&^20.0.0 || ^22.0.0 || >=24.0.0;20.19.0,no 21.x,no 23.x
>1.2.3 <2;1.2.4
*;0.0.0
CASES

# The README states the real lock file's floor (and the major lines that do not fit).
read -r -a floor < <(python3 "$fits" --floor "$ROOT/web/package-lock.json" | paste -sd' ' -)
stated=$(grep -o 'needs Node [0-9]*\.[0-9]* or later[^.]*' "$ROOT/README.md" | head -n 1)
[ "$stated" ] || fail "the README states no Node floor"
want=${floor[0]%.0}
grep -q "needs Node $want or later" <<<"$stated" ||
  fail "the README says '$stated'; the lock file's floor is ${floor[*]}"
for gap in "${floor[@]:1}"; do
  [ "$gap" = no ] && continue
  major=${gap%.x}
  grep -q "not $major\b" <<<"$stated" || fail "the README says '$stated', but no Node $major fits"
done
echo "node_fits ok"
