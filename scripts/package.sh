#!/usr/bin/env bash
# `make package`: builds orlendis-desktop with the release preset and makes its Debian package with
# CPack into build/release/packages/ (orlendis-desktop_VERSION_ARCH.deb), then checks it with lintian
# (no errors allowed). Prints the package's path last.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh release orlendis-desktop
out=build/release/packages
rm -f "$out"/*.deb
(cd build/release && cpack --config CPackConfig.cmake >/dev/null)
shopt -s nullglob
debs=("$out"/*.deb)
[ "${#debs[@]}" -eq 1 ] || { echo "package: expected one package in $out, found ${#debs[@]}" >&2; exit 1; }
lintian --fail-on error "${debs[0]}"
realpath "${debs[0]}"
