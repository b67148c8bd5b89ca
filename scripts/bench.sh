#!/usr/bin/env bash
# Builds the release preset and runs every benchmark: the Google Benchmark executables in
# build/release/bench/ and the scripted benchmarks in scripts/bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
shopt -s nullglob
for b in build/release/bench/*; do
  [ -x "$b" ] || continue
  echo "=== benchmark $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
for s in scripts/bench/*.sh; do
  echo "=== benchmark $(basename "$s" .sh)"
  bash "$s"
done
