# A suite's counts, sourced by scripts/suites/*.sh and scripts/lane.sh. A suite is given the path
# of a file into which it writes "PASSED FAILED SKIPPED" on the first line and then one line
# "skipped: NAME: REASON" for each thing it skipped (scripts/test.sh sums them).
#   orl_counts OUT LABEL        count into OUT; LABEL names the suite in a failure's line
#   orl_result NAME STATUS      one check: passed when STATUS is 0
#   orl_skip NAME REASON        one check skipped, and why
#   orl_add_counts FILE [WHAT]  adds the counts of FILE (that same format: junit_counts.py's, a
#                               nested suite's), its skip lines named WHAT: first
#   orl_finish                  writes OUT and exits, with status 0 only when nothing failed
orl_counts() {
  orl_counts_out=$(realpath -m "$1")
  orl_counts_label=$2
  orl_passed=0
  orl_failed=0
  orl_skipped=0
  orl_skips=()
}
orl_result() {
  if [ "$2" -eq 0 ]; then
    orl_passed=$((orl_passed + 1))
  else
    echo "--- $orl_counts_label: $1 FAILED"
    orl_failed=$((orl_failed + 1))
  fi
}
orl_skip() {
  orl_skipped=$((orl_skipped + 1))
  orl_skips+=("skipped: $1: $2")
}
orl_add_counts() {
  local file=$1 what=${2:-} p f k line
  read -r p f k < <(head -n 1 "$file" 2>/dev/null || echo "0 1 0")
  orl_passed=$((orl_passed + ${p:-0}))
  orl_failed=$((orl_failed + ${f:-1}))
  orl_skipped=$((orl_skipped + ${k:-0}))
  while IFS= read -r line; do
    orl_skips+=("skipped: ${what:+$what: }${line#skipped: }")
  done < <(tail -n +2 "$file" 2>/dev/null | grep '^skipped: ')
}
orl_finish() {
  {
    echo "$orl_passed $orl_failed $orl_skipped"
    if [ "${#orl_skips[@]}" -gt 0 ]; then printf '%s\n' "${orl_skips[@]}"; fi
  } >"$orl_counts_out"
  [ "$orl_failed" -eq 0 ]
  exit
}
