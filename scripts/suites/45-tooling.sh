#!/usr/bin/env bash
# The build front door's own behaviour (tests/tooling/): the Node chosen for the web build, on a
# simulated plain Debian 12 too; make deps' messages; the web client's build stamp; the build tree
# checks; make run's hint when user namespaces are refused. Each script is one test; exit 77 skips.
set -uo pipefail
out=$(realpath -m "$1")
cd "$(dirname "$0")/../.."
passed=0
failed=0
skips=()
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for t in tests/tooling/*_test.sh; do
  name=$(basename "$t" .sh)
  echo "--- tooling: $name"
  bash "$t" | tee "$log"
  case ${PIPESTATUS[0]} in
    0) passed=$((passed + 1)) ;;
    77)
      reason=$(sed -n 's/^skipped: //p' "$log" | head -n 1)
      skips+=("skipped: $name: ${reason:-no reason given}")
      ;;
    *) echo "--- tooling: $name FAILED"; failed=$((failed + 1)) ;;
  esac
done
{
  echo "$passed $failed ${#skips[@]}"
  if [ "${#skips[@]}" -gt 0 ]; then printf '%s\n' "${skips[@]}"; fi
} >"$out"
[ "$failed" -eq 0 ]
