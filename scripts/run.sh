#!/usr/bin/env bash
# The main job: the reference server with its database, and the shell pointed at it.
set -euo pipefail
echo "make run: the shell and the reference server are not built yet." >&2
exit 1
