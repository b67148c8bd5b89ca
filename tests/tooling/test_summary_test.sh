#!/usr/bin/env bash
# scripts/test.sh sums what the suites report into one closing line "N passed, N failed, N skipped"
# and names each skipped thing before it; a suite writing only "PASSED FAILED" still counts, and a
# suite that fails without counting a failure counts as one. scripts/junit_counts.py turns ctest's
# skipped cases (GoogleTest's and the GUI harness's) into that third field and their reasons.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
tree=$SCRATCH/tree
mkdir -p "$tree/scripts/suites"
cp "$ROOT/scripts/test.sh" "$ROOT/scripts/junit_counts.py" "$tree/scripts/"

cat >"$tree/report.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="4" failures="1" disabled="0" skipped="2">
  <testcase name="probe.passes" status="run"><system-out>[  PASSED  ] 1 test.</system-out></testcase>
  <testcase name="probe.fails" status="fail"><failure message="Failed"/></testcase>
  <testcase name="probe.root_only" status="notrun"><skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
    <system-out>probe_test.cpp:9: Skipped
root opens any file whatever its mode
[  SKIPPED ] probe.root_only (0 ms)</system-out></testcase>
  <testcase name="gui.case.test_x" status="notrun"><skipped message="SKIP_RETURN_CODE=77"/>
    <system-out>ok
skipped: case.test_x: takes the namespace capability away from root</system-out></testcase>
</testsuite>
XML
cat >"$tree/scripts/suites/10-old.sh" <<'SH'
echo "2 0" >"$1"
SH
cat >"$tree/scripts/suites/20-ctest.sh" <<'SH'
python3 scripts/junit_counts.py report.xml "$1"
SH
cat >"$tree/scripts/suites/30-crash.sh" <<'SH'
exit 3
SH
code=0
out=$(cd "$tree" && bash scripts/test.sh 2>&1) || code=$?
[ "$code" -eq 1 ] || fail "test.sh exited $code with two failures: $out"
[ "$(tail -n 1 <<<"$out")" = "3 passed, 2 failed, 2 skipped" ] || fail "closing line: $out"
grep -qx '  20-ctest: probe.root_only: root opens any file whatever its mode' <<<"$out" ||
  fail "the GoogleTest skip is not named with its reason: $out"
grep -qx '  20-ctest: gui.case.test_x: takes the namespace capability away from root' <<<"$out" ||
  fail "the GUI harness's skip is not named with its reason: $out"
grep -qx '=== suite 10-old: 2 passed, 0 failed, 0 skipped (0 s)' <<<"$out" ||
  fail "a suite of two fields is not read: $out"
grep -q '^failing suites: 20-ctest 30-crash$' <<<"$out" || fail "the failing suites: $out"

# Nothing skipped, nothing failed: no list, the same closing line.
rm "$tree/scripts/suites/20-ctest.sh" "$tree/scripts/suites/30-crash.sh"
out=$(cd "$tree" && bash scripts/test.sh 2>&1) || fail "test.sh failed with nothing failing: $out"
[ "$(tail -n 1 <<<"$out")" = "2 passed, 0 failed, 0 skipped" ] || fail "closing line: $out"
grep -q '^skipped:' <<<"$out" && fail "a skip list with nothing skipped: $out"
echo "test.sh: passed, failed and skipped summed, the skipped named"
