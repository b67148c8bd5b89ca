#!/usr/bin/env bash
# Start-up time and memory of orlendis-desktop against a bare GTK + WebKitGTK program (release build).
set -euo pipefail
cd "$(dirname "$0")/../.."
exec /usr/bin/python3 desktop/bench/startup_bench.py \
  --shell build/release/desktop/shell/orlendis-desktop \
  --bare build/release/bench-tools/bare_webview "$@"
