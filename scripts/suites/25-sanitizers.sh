#!/usr/bin/env bash
# The GTK-free libraries and the server, built with the release's clang (scripts/toolchain.sh) and
# AddressSanitizer + UBSan, their tests run clean.
set -uo pipefail
cd "$(dirname "$0")/../.."
source scripts/toolchain.sh
orl_require sanitizers "$ORL_CC" "$ORL_CXX" || { echo "0 1" >"$1"; exit 1; }
cmake --preset asan -DORL_BUILD_SHELL=OFF -DORL_BUILD_BENCH=OFF >/dev/null || { echo "0 1" >"$1"; exit 1; }
cmake --build --preset asan -j "$(nproc)" || { echo "0 1" >"$1"; exit 1; }
junit=$(mktemp --suffix=.xml)
trap 'rm -f "$junit"' EXIT
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$(nproc)" -LE gui --output-junit "$junit"
status=$?
python3 scripts/junit_counts.py "$junit" "$1"
exit $status
