#!/usr/bin/env bash
# `make package`: builds orlendis-desktop with the release preset (hardened, cmake/hardening.cmake)
# and makes its Debian package with CPack into build/release/packages/
# (orlendis-desktop_VERSION+debNN_ARCH.deb), then checks it with lintian -I: any tag beyond the
# documented false positives (cmake/debian/lintian-false-positives) fails. Prints the package's
# path last. The package is reproducible: SOURCE_DATE_EPOCH is the changelog's date unless set.
set -euo pipefail
cd "$(dirname "$0")/.."
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l cmake/debian/changelog -S Timestamp)}
export SOURCE_DATE_EPOCH
bash scripts/build.sh release orlendis-desktop
out=build/release/packages
rm -f "$out"/*.deb
(cd build/release && cpack --config CPackConfig.cmake >/dev/null)
shopt -s nullglob
debs=("$out"/*.deb)
[ "${#debs[@]}" -eq 1 ] || { echo "package: expected one package in $out, found ${#debs[@]}" >&2; exit 1; }
# Every tag, informational ones too; the false positives file says why each listed tag is one.
# Lintian 2.116 (Debian 12) leaves its ELF tables (mldbm-elf-*) behind in TMPDIR on every run: it
# gets a directory of its own, removed here. Can go once lintian removes them itself.
lintian_tmp=$(mktemp -d)
trap 'rm -rf "$lintian_tmp"' EXIT
tags=$(TMPDIR=$lintian_tmp lintian -I --suppress-tags-from-file cmake/debian/lintian-false-positives "${debs[0]}" 2>&1) ||
  { echo "$tags" >&2; echo "package: lintian failed" >&2; exit 1; }
# (lintian's own remark when run as root, as CI does)
tags=$(grep -v '^running with root privileges is not recommended!$' <<<"$tags" || true)
if [ -n "$tags" ]; then
  echo "$tags" >&2
  echo "package: lintian -I reports the tags above (fix them, or document a false positive in cmake/debian/lintian-false-positives)" >&2
  exit 1
fi
realpath "${debs[0]}"
