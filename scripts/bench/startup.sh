#!/usr/bin/env bash
# Start-up of orlendis-desktop against a bare GTK + WebKitGTK program (release build), as paired
# ratios, in four settings. Extra arguments (--pairs N) go to every run.
set -euo pipefail
cd "$(dirname "$0")/../.."
bench=(/usr/bin/python3 desktop/bench/startup_bench.py
  --shell build/release/desktop/shell/orlendis-desktop
  --bare build/release/bench-tools/bare_webview)
# The shell as a user starts it (ORLENDIS_RENDERER unset), against the bare program.
"${bench[@]}" --label "as started" "$@"
# The shell forced onto the engine's default renderer, as the bare program runs.
"${bench[@]}" --label "engine default renderer" --shell-renderer gpu "$@"
# Both programs without the DMA-BUF renderer: what the shell itself adds on equal terms.
"${bench[@]}" --label "both without DMA-BUF" --shell-renderer software --bare-renderer software "$@"
# A desktop portal that takes 200 ms to answer the colour-scheme Read.
"${bench[@]}" --label "slow portal" --portal-delay-ms 200 --size "$@"
