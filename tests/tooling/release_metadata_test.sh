#!/usr/bin/env bash
# One version and date, from cmake/debian/changelog: Debian's parser reads the entry without a
# warning and its date is RFC 5322 (the right day of the week); CMake refuses a changelog date that
# is not; the project, the AppStream release and the man page of the dev build carry that version
# and date, the manifest names none of its own; the man page lists exactly the settings the README
# says the shell reads.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$ROOT"

log=$(dpkg-parsechangelog -l cmake/debian/changelog 2>&1 >/dev/null)
[ -z "$log" ] || fail "dpkg-parsechangelog warns: $log"
version=$(dpkg-parsechangelog -l cmake/debian/changelog -S Version)
date=$(dpkg-parsechangelog -l cmake/debian/changelog -S Date)
epoch=$(dpkg-parsechangelog -l cmake/debian/changelog -S Timestamp)
[ "$(LC_ALL=C date -u -R -d "@$epoch")" = "$date" ] || fail "the changelog's date '$date' is not RFC 5322 for its moment"
day=$(date -u -d "@$epoch" +%F)

# CMake's reading of a changelog: a good one, and dates Debian would refuse or misread.
good=$(cmake -P cmake/release.cmake 2>&1) || fail "cmake/release.cmake on the changelog: $good"
grep -qF -- "-- version $version package $version+deb" <<<"$good" || fail "CMake read: $good"
grep -qF "date $day epoch $epoch" <<<"$good" || fail "CMake read another date: $good"
entry() { printf 'orlendis-desktop (1.0.0) stable; urgency=medium\n\n  * Release.\n\n -- Orlendis <p@orlendis.example>  %s\n' "$1"; }
for bad in "18 Dec 2026 12:00:00 +0000" "Thu, 18 Dec 2026 12:00:00 +0000" "2026-12-18" "Fri, 18 Dec 2026 12:00:00 UTC"; do
  entry "$bad" >"$SCRATCH/changelog"
  code=0
  out=$(cmake -DORL_CHANGELOG="$SCRATCH/changelog" -P cmake/release.cmake 2>&1) || code=$?
  [ "$code" -ne 0 ] || fail "CMake took the changelog date '$bad'"
  grep -q "RFC 5322\|is not a date" <<<"$out" || fail "CMake's message for '$bad': $out"
done

# What the dev build made from it.
build=build/dev
[ -f "$build/CMakeCache.txt" ] || skip "build/dev is not configured"
grep -qx "CMAKE_PROJECT_VERSION:STATIC=$version" "$build/CMakeCache.txt" || fail "the project's version is not $version"
metainfo=$build/desktop/shell/packaging/com.orlendis.desktop.metainfo.xml
grep -qF "<release version=\"$version\" date=\"$day\"/>" "$metainfo" || fail "the AppStream release is not $version of $day"
heading=$(zcat "$build/debian/orlendis-desktop.1.gz" | head -1)
[ "$heading" = ".TH ORLENDIS-DESKTOP 1 \"$day\" \"orlendis-desktop $version\" \"User Commands\"" ] ||
  fail "the man page's heading is not $version of $day: $heading"
[ "$(jq -r .identity.version desktop/shell/manifest.json)" = null ] ||
  fail "desktop/shell/manifest.json names a version of its own"

# The settings: README's configuration table rows read by the shell, and the man page's ENVIRONMENT.
readme=$(sed -n '/^## Configuration/,/^## /p' README.md | awk -F'|' '$3 ~ /the shell/ {print $2}' |
  grep -o 'ORLENDIS_[A-Z_]*' | sort -u)
man=$(sed -n '/^\.SH ENVIRONMENT/,/^\.SH [^E]/p' cmake/debian/orlendis-desktop.1.in | grep -A1 '^\.TP' |
  grep -o '^\.B ORLENDIS_[A-Z_]*' | sed 's/^\.B //' | sort -u)
[ -n "$readme" ] || fail "no settings read from README.md's configuration table"
[ "$readme" = "$man" ] || fail "README lists $(echo $readme), the man page $(echo $man)"
echo "release metadata: $version of $date everywhere; settings $(echo $readme) in README and man page"
