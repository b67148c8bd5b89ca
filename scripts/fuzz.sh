#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS (default 60), starting from
# the committed corpus in desktop/fuzz/corpus/<target>/ and keeping new inputs in a scratch copy.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
cmake --preset fuzz -DORL_BUILD_BENCH=OFF >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
shopt -s nullglob
for f in build/fuzz/fuzz/*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  work=desktop/fuzz/corpus-work/$name
  mkdir -p "$work"
  cp -n desktop/fuzz/corpus/"$name"/* "$work"/ 2>/dev/null || true
  echo "=== fuzzing $name for ${seconds}s"
  "$f" -max_total_time="$seconds" -timeout=10 "$work"
done
