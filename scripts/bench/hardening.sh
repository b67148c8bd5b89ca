#!/usr/bin/env bash
# The cost of Debian's hardening flags (cmake/hardening.cmake): every Google Benchmark executable of
# the release build, against the same executable built with -DORL_HARDENING=OFF (build/release-plain),
# run in turns (three rounds); each benchmark's figure is its least CPU time over every repetition
# of every round (what a busy machine adds only ever lengthens a run); prints the hardened/plain
# ratio per benchmark and their geometric mean.
#   hardening.sh [REPETITIONS]     (default 5; ORL_BENCH_CPU=N runs every benchmark on CPU N)
set -euo pipefail
cd "$(dirname "$0")/../.."
reps=${1:-5}
jobs=${JOBS:-$(nproc)}
cmake --preset release >/dev/null
cmake --preset release -B build/release-plain -DORL_HARDENING=OFF >/dev/null
shopt -s nullglob
targets=()
for b in build/release/bench/*; do [ -x "$b" ] && targets+=("$(basename "$b")"); done
[ "${#targets[@]}" -gt 0 ] || cmake --build build/release -j "$jobs" >/dev/null
targets=()
for b in build/release/bench/*; do [ -x "$b" ] && targets+=("$(basename "$b")"); done
cmake --build build/release -j "$jobs" --target "${targets[@]}" >/dev/null
cmake --build build/release-plain -j "$jobs" --target "${targets[@]}" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pin=()
[ -z "${ORL_BENCH_CPU:-}" ] || pin=(taskset -c "$ORL_BENCH_CPU")
for t in "${targets[@]}"; do
  for round in 1 2 3; do
    for kind in release release-plain; do
      "${pin[@]}" "build/$kind/bench/$t" --benchmark_min_time=0.1 --benchmark_repetitions="$reps" \
        --benchmark_format=json >"$work/$t.$kind.$round.json" 2>/dev/null
    done
  done
done
python3 - "$work" "${targets[@]}" <<'PY'
import glob, json, math, os, sys
work, targets = sys.argv[1], sys.argv[2:]
def least(kind, t):
    out = {}
    for f in glob.glob(os.path.join(work, f"{t}.{kind}.*.json")):
        for b in json.load(open(f))["benchmarks"]:
            if b.get("run_type") == "iteration":
                out.setdefault(b["run_name"], []).append(b["cpu_time"])
    return {k: min(v) for k, v in out.items()}
ratios = []
print(f"{'benchmark':60} {'hardened/plain':>14}")
for t in targets:
    hard, plain = least("release", t), least("release-plain", t)
    for name in sorted(hard):
        if name in plain and plain[name] > 0:
            r = hard[name] / plain[name]
            ratios.append(r)
            print(f"{(t + ': ' + name)[:60]:60} {r:14.3f}")
if ratios:
    g = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
    print(f"hardening: geometric mean of {len(ratios)} ratios {g:.3f} (min {min(ratios):.3f}, max {max(ratios):.3f})")
PY
