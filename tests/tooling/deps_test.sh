#!/usr/bin/env bash
# scripts/deps.sh in a copy of the tree: it leaves a web/node_modules that links to another tree's
# packages alone (npm ci there would empty the other tree), and a normal user without sudo who lacks
# a package is told which one and how to install it as root.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
tree=$SCRATCH/tree
copy_tree "$tree" scripts web/package.json web/package-lock.json

# A linked node_modules older than the lock file.
other=$SCRATCH/other-node_modules
mkdir -p "$other"
echo kept >"$other/marker"
touch -d '2000-01-01' "$other" "$other/marker"
ln -s "$other" "$tree/web/node_modules"
out=$(cd "$tree" && bash scripts/deps.sh 2>&1) || fail "deps.sh failed: $out"
[ -f "$other/marker" ] || fail "deps.sh emptied the linked node_modules: $out"
grep -q "web/node_modules links to $other" <<<"$out" || fail "deps.sh did not say it left the link: $out"

# No sudo, not root, a package missing: a copy of dpkg's status without jq's entry, seen by a
# normal user in a private mount namespace.
[ "$(id -u)" -eq 0 ] || { echo "deps: the linked node_modules kept (the sudo case needs root)"; exit 0; }
command -v sudo >/dev/null && skip "sudo is installed; the missing-sudo case cannot be shown here"
status=$SCRATCH/status
awk 'BEGIN {RS=""; ORS="\n\n"} !/^Package: jq\n/' /var/lib/dpkg/status >"$status"
chmod 644 "$status"
code=0
out=$(ORL_STATUS=$status ORL_TREE=$tree unshare -m --propagation private bash -c '
  mount --bind "$ORL_STATUS" /var/lib/dpkg/status
  cd "$ORL_TREE" && exec setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/tmp bash scripts/deps.sh
' 2>&1) || code=$?
[ "$code" -eq 1 ] || fail "deps.sh without sudo exited $code: $out"
grep -q "needs root, and this machine has no sudo" <<<"$out" || fail "no word about sudo: $out"
grep -qE '^  apt-get update && apt-get install -y --no-install-recommends jq$' <<<"$out" ||
  fail "the root command does not name exactly the missing package: $out"
echo "deps: the linked node_modules kept; the missing package named for root"
