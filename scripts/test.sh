#!/usr/bin/env bash
# Runs every test suite in scripts/suites/ in order. Each suite is called with the path of a file into
# which it writes "PASSED FAILED"; this script sums them into one closing line and fails when any
# suite failed or reported a failure.
set -uo pipefail
cd "$(dirname "$0")/.."
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

total_passed=0
total_failed=0
broken=()
for suite in scripts/suites/*.sh; do
  name=$(basename "$suite" .sh)
  echo "=== suite $name"
  out="$results/$name"
  start=$SECONDS
  bash "$suite" "$out"
  status=$?
  read -r passed failed < <(cat "$out" 2>/dev/null || echo "0 0")
  passed=${passed:-0}
  failed=${failed:-0}
  if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
    # A suite that failed without counting a failure (a crash, a build error) still counts as one.
    failed=1
  fi
  [ "$failed" -eq 0 ] || broken+=("$name")
  echo "=== suite $name: $passed passed, $failed failed ($((SECONDS - start)) s)"
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
done

[ "${#broken[@]}" -eq 0 ] || echo "failing suites: ${broken[*]}"
echo "$total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ]
