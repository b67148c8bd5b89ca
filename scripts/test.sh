#!/usr/bin/env bash
# Runs every test suite in scripts/suites/ in order. Each suite is called with the path of a file into
# which it writes "PASSED FAILED [SKIPPED]" on the first line and, after it, one line
# "skipped: NAME: REASON" for each thing it skipped; this script sums them into one closing line,
# after naming what was skipped, and fails when any suite failed or reported a failure.
set -uo pipefail
cd "$(dirname "$0")/.."
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

total_passed=0
total_failed=0
total_skipped=0
broken=()
skips=()
for suite in scripts/suites/*.sh; do
  name=$(basename "$suite" .sh)
  echo "=== suite $name"
  out="$results/$name"
  start=$SECONDS
  bash "$suite" "$out"
  status=$?
  read -r passed failed skipped < <(head -n 1 "$out" 2>/dev/null || echo "0 0 0")
  passed=${passed:-0}
  failed=${failed:-0}
  skipped=${skipped:-0}
  if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
    # A suite that failed without counting a failure (a crash, a build error) still counts as one.
    failed=1
  fi
  [ "$failed" -eq 0 ] || broken+=("$name")
  while IFS= read -r line; do
    skips+=("$name: ${line#skipped: }")
  done < <(tail -n +2 "$out" 2>/dev/null | grep '^skipped: ')
  echo "=== suite $name: $passed passed, $failed failed, $skipped skipped ($((SECONDS - start)) s)"
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  total_skipped=$((total_skipped + skipped))
done

if [ "$total_skipped" -gt 0 ]; then
  echo "skipped:"
  if [ "${#skips[@]}" -gt 0 ]; then printf '  %s\n' "${skips[@]}"; fi
  [ "${#skips[@]}" -eq "$total_skipped" ] ||
    echo "  ($((total_skipped - ${#skips[@]})) more, not named by their suites)"
fi
[ "${#broken[@]}" -eq 0 ] || echo "failing suites: ${broken[*]}"
echo "$total_passed passed, $total_failed failed, $total_skipped skipped"
[ "$total_failed" -eq 0 ]
