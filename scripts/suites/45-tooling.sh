#!/usr/bin/env bash
# The build front door's own behaviour (tests/tooling/): the Node chosen for the web build, on a
# simulated plain Debian 12 too; make deps' messages; the web client's build stamp; the build tree
# checks; make run's hint when user namespaces are refused. Each script is one test; exit 77 skips.
set -uo pipefail
cd "$(dirname "$0")/../.."
source scripts/suite_counts.sh
orl_counts "$1" tooling
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for t in tests/tooling/*_test.sh; do
  name=$(basename "$t" .sh)
  echo "--- tooling: $name"
  bash "$t" | tee "$log"
  status=${PIPESTATUS[0]}
  if [ "$status" -eq 77 ]; then
    reason=$(sed -n 's/^skipped: //p' "$log" | head -n 1)
    orl_skip "$name" "${reason:-no reason given}"
  else
    orl_result "$name" "$status"
  fi
done
orl_finish
