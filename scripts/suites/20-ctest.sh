#!/usr/bin/env bash
# Every C++ test registered with ctest in the dev build, inside a virtual display and a private
# session bus (tests that need no display or another bus set that up themselves). The tests run
# with a home directory of their own, which they must leave empty: nothing a test starts may write
# into the user's home (caches, settings), counted as one more test.
set -uo pipefail
cd "$(dirname "$0")/../.."
source scripts/suite_counts.sh
orl_counts "$1" ctest
junit=$(mktemp --suffix=.xml)
home=$(mktemp -d)
runtime=
trap 'rm -f "$junit"; rm -rf "$home" $runtime' EXIT
# Without a login session's runtime directory GLib falls back to the cache directory in the home
# (the accessibility bus's and dconf's files): the tests get one of their own, as a session has.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  runtime=$(mktemp -d)
  export XDG_RUNTIME_DIR=$runtime
fi
# There is no accessibility bus here: nothing should look for one (the web processes would warn).
export NO_AT_BRIDGE=1 WEBKIT_A11Y_BUS_ADDRESS=
HOME=$home xvfb-run -a -s '-screen 0 1280x1024x24' dbus-run-session -- \
  ctest --test-dir build/dev --output-on-failure -j "$(nproc)" --output-junit "$junit"
status=$?
python3 scripts/junit_counts.py "$junit" "$junit.counts"
orl_add_counts "$junit.counts"
rm -f "$junit.counts"
left=$(cd "$home" && find . -mindepth 1 -maxdepth 3 | sort)
if [ -n "$left" ]; then
  echo "the tests left in their home directory (a test must point the engine's caches elsewhere):"
  echo "$left"
fi
orl_result home-left-as-it-was "$([ -z "$left" ]; echo $?)"
# (a ctest that failed without a failing case: a crash, a timeout outside any case)
[ "$status" -eq 0 ] || [ "$orl_failed" -gt 0 ] || orl_result ctest "$status"
orl_finish
