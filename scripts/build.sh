#!/usr/bin/env bash
# Configures (when needed) and builds one CMake preset.
#   build.sh PRESET             every target
#   build.sh PRESET TARGET...   those targets
#   build.sh PRESET --programs  only orlendis-desktop and orlendis-server, and not even the build
#                               tool's own check when no source, CMake file or web/dist file is newer
#                               than both programs (what make run wants: a built tree starts at once)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:?usage: build.sh PRESET [--programs | TARGET...]}
shift
mode=${1:-all}
dir=build/$preset
cache=$dir/CMakeCache.txt
jobs=${JOBS:-$(nproc)}

if [ -f "$cache" ]; then
  configured_in=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")
  if [ "$configured_in" != "$PWD" ]; then
    {
      echo "build: $dir was configured for the tree in $configured_in, not this one in $PWD"
      echo "build: (the tree was copied or moved). Run make clean, then make again."
    } >&2
    exit 1
  fi
fi
if [ ! -f "$cache" ] || [ CMakePresets.json -nt "$cache" ]; then
  cmake --preset "$preset" >/dev/null
fi

if [ "$mode" = --programs ]; then
  # The stamp's time is when the last good build of the two programs began: a file saved during
  # that build is newer, so the next run builds again.
  stamp=$dir/programs.stamp
  if [ -f "$stamp" ] && [ -x "$dir/desktop/shell/orlendis-desktop" ] && [ -x "$dir/server/orlendis-server" ] &&
    [ -z "$(find CMakeLists.txt CMakePresets.json "$cache" cmake desktop server web/dist \
      -newer "$stamp" -type f -print -quit 2>/dev/null)" ]; then
    exit 0
  fi
  touch "$stamp.new"
  cmake --build --preset "$preset" -j "$jobs" --target orlendis-desktop orlendis-server
  mv "$stamp.new" "$stamp"
  exit 0
fi
if [ "$mode" != all ]; then
  exec cmake --build --preset "$preset" -j "$jobs" --target "$@"
fi
exec cmake --build --preset "$preset" -j "$jobs"
