#!/usr/bin/env bash
# The main job: the reference server with its database, and the shell pointed at it.
set -euo pipefail
cd "$(dirname "$0")/.."
shell=build/dev/desktop/shell/orlendis-desktop
[ -x "$shell" ] || { echo "make run: $shell is not built" >&2; exit 1; }
# ORLENDIS_PUBLIC_URL passes through unchanged; unset, the shell uses its default origin.
exec "$shell"
