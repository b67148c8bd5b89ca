#!/usr/bin/env bash
# Every C++ test registered with ctest in the dev build, inside a virtual display and a private
# session bus (tests that need no display or another bus set that up themselves).
set -uo pipefail
cd "$(dirname "$0")/../.."
junit=$(mktemp --suffix=.xml)
trap 'rm -f "$junit"' EXIT
# There is no accessibility bus here: nothing should look for one (the web processes would warn).
export NO_AT_BRIDGE=1 WEBKIT_A11Y_BUS_ADDRESS=
xvfb-run -a -s '-screen 0 1280x1024x24' dbus-run-session -- \
  ctest --test-dir build/dev --output-on-failure -j "$(nproc)" --output-junit "$junit"
status=$?
python3 scripts/junit_counts.py "$junit" "$1"
exit $status
