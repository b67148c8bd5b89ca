#!/usr/bin/env bash
# Checks of a built orlendis-desktop package, shared by the packaging suite and the release lanes:
#   package_checks.sh contents PACKAGE.deb    name and version (+debNN of the Debian release this runs
#                                             on), a stripped executable without .comment, computed
#                                             dependencies, the documents, the desktop entry and the
#                                             AppStream metadata valid for this release's tools
#   package_checks.sh hardening PACKAGE.deb   hardening-check on the packaged executable
set -uo pipefail
cd "$(dirname "$0")/.."
what=${1:?usage: package_checks.sh contents|hardening PACKAGE.deb}
deb=${2:?usage: package_checks.sh contents|hardening PACKAGE.deb}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work" || exit 1
exe=$work/usr/bin/orlendis-desktop

contents() {
  local version release arch name
  version=$(dpkg-parsechangelog -l cmake/debian/changelog -S Version)
  release=$(. /etc/os-release && echo "$VERSION_ID")
  arch=$(dpkg --print-architecture)
  name=$(basename "$deb")
  [ "$name" = "orlendis-desktop_${version}+deb${release}_${arch}.deb" ] ||
    { echo "package named $name, not for version $version on Debian $release"; return 1; }
  [ "$(dpkg-deb -f "$deb" Version)" = "${version}+deb${release}" ] ||
    { echo "package version $(dpkg-deb -f "$deb" Version)"; return 1; }
  # Stripped: no symbol table, no debug sections, no compiler notes.
  if readelf -S "$exe" | grep -E '\.symtab|\.debug_|\.comment|\] \.note +' >&2; then
    echo "usr/bin/orlendis-desktop is not stripped of the sections above"
    return 1
  fi
  # Dependencies computed from the executable, the engine among them.
  # (grep reads to the end: an early exit would break the pipe under pipefail)
  dpkg-deb -f "$deb" Depends | grep 'libwebkit2gtk-4.1-0 (>=' >/dev/null || { echo "Depends lacks the engine"; return 1; }
  local f
  for f in usr/share/doc/orlendis-desktop/copyright usr/share/doc/orlendis-desktop/changelog.gz \
    usr/share/man/man1/orlendis-desktop.1.gz; do
    [ -f "$work/$f" ] || { echo "no $f"; return 1; }
  done
  # The installed changelog names the package's own version.
  zcat "$work/usr/share/doc/orlendis-desktop/changelog.gz" | head -1 | grep -F "(${version}+deb${release})" >/dev/null ||
    { echo "the changelog's first entry is not ${version}+deb${release}"; return 1; }
  # Every npm package the embedded client bundles has its paragraph and licence text; and the list
  # of bundled packages has every package the client needs at run time (the lock file's non-dev
  # ones), so an empty or partial list cannot pass for a complete one.
  python3 scripts/make_copyright.py --check "$work/usr/share/doc/orlendis-desktop/copyright" \
    build/web-client-packages.json || return 1
  python3 - build/web-client-packages.json web/package-lock.json <<'PY' || return 1
import json, sys
listed = {p["name"] for p in json.load(open(sys.argv[1]))}
lock = json.load(open(sys.argv[2]))["packages"]
runtime = {path.rsplit("node_modules/", 1)[-1] for path, p in lock.items() if path and not p.get("dev")}
missing = sorted(runtime - listed)
if missing:
    sys.exit(f"the bundled-packages list lacks the run-time packages {missing}")
PY
  desktop-file-validate "$work/usr/share/applications/com.orlendis.desktop.desktop" || return 1
  appstreamcli validate --no-net "$work/usr/share/metainfo/com.orlendis.desktop.metainfo.xml" ||
    { echo "AppStream metadata invalid for appstream $(appstreamcli --version | sed -n 's/.*version: //p')"; return 1; }
}

hardening() {
  local options=() report entries
  # Debian's amd64 C start-up files (glibc 2.36 in 12, 2.41 in 13) carry no IBT/SHSTK property, so
  # the linker marks no executable built there, ours included, as protected however it was
  # compiled. Without the marking the check is that our code was compiled with -fcf-protection:
  # endbr64 at the function entries (a build without it has a handful, from libgcc). Drop this
  # when the start-up files of every release built on carry the property.
  if ! readelf -n "$exe" | grep -q 'x86 feature: IBT, SHSTK'; then
    entries=$(objdump -d --no-show-raw-insn "$exe" | grep -c 'endbr64')
    [ "$entries" -gt 1000 ] ||
      { echo "only $entries endbr64 instructions: the executable was not compiled with -fcf-protection"; return 1; }
    echo " (no IBT/SHSTK marking from the start-up files; $entries endbr64 function entries)"
    options+=(--nocfprotection)
  fi
  report=$(hardening-check "${options[@]}" "$exe" 2>&1)
  local status=$?
  echo "$report"
  [ "$status" -eq 0 ] || { echo "hardening-check fails the packaged executable"; return 1; }
  local line
  for line in "Position Independent Executable: yes" "Stack protected: yes" \
    "Fortify Source functions: yes" "Read-only relocations: yes" "Immediate binding: yes"; do
    grep -qF "$line" <<<"$report" || { echo "hardening-check does not say '$line'"; return 1; }
  done
}

case "$what" in
  contents) contents ;;
  hardening) hardening ;;
  *) echo "package_checks: no check '$what'" >&2; exit 2 ;;
esac
