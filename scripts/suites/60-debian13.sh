#!/usr/bin/env bash
# The Debian 13 lane (scripts/lane.sh 13): a clean clone built, tested under Xvfb and packaged in a
# clean Debian 13 root with Debian 13's own packages, the package checked there with Debian 13's
# lintian and installed into a second clean Debian 13 root, where it must open its window.
set -uo pipefail
out=$(realpath -m "$1")
cd "$(dirname "$0")/../.."
bash scripts/lane.sh 13 "$out"
status=$?
if [ "$status" -eq 77 ]; then
  printf '0 0 1\nskipped: debian13-lane: the Debian 13 roots need root (chroot and mounts)\n' >"$out"
  exit 0
fi
exit "$status"
