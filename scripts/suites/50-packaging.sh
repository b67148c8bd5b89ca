#!/usr/bin/env bash
# The Debian package: make package (release build, CPack, lintian with no errors), what the package
# holds, and its install with apt-get into a clean Debian 12 root where the installed shell must
# open its window (scripts/package-check.sh; the root is cached in .cache/debian12/).
set -uo pipefail
out=$(realpath -m "$1")
cd "$(dirname "$0")/../.."
passed=0
failed=0
skips=()
finish() {
  {
    echo "$passed $failed ${#skips[@]}"
    if [ "${#skips[@]}" -gt 0 ]; then printf '%s\n' "${skips[@]}"; fi
  } >"$out"
  [ "$failed" -eq 0 ]
  exit
}
result() {
  if [ "$2" -eq 0 ]; then
    passed=$((passed + 1))
  else
    echo "--- packaging: $1 FAILED"
    failed=$((failed + 1))
  fi
}

echo "--- packaging: make package and lintian"
deb=$(bash scripts/package.sh | tail -1)
result package "${PIPESTATUS[0]}"
[ -f "$deb" ] || finish

echo "--- packaging: contents of $(basename "$deb")"
contents() {
  local version arch name work
  version=$(sed -n 's/^project(orlendis VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  arch=$(dpkg --print-architecture)
  name=$(basename "$deb")
  [ "$name" = "orlendis-desktop_${version}_${arch}.deb" ] || { echo "package named $name"; return 1; }
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  dpkg-deb -x "$deb" "$work"
  # Stripped: no symbol table and no debug sections.
  if readelf -S "$work/usr/bin/orlendis-desktop" | grep -qE '\.symtab|\.debug_'; then
    echo "usr/bin/orlendis-desktop is not stripped"
    return 1
  fi
  # Dependencies computed from the executable, the engine among them.
  # (grep reads to the end: an early exit would break the pipe under pipefail)
  dpkg-deb -f "$deb" Depends | grep 'libwebkit2gtk-4.1-0 (>=' >/dev/null || { echo "Depends lacks the engine"; return 1; }
  local f
  for f in usr/share/doc/orlendis-desktop/copyright usr/share/man/man1/orlendis-desktop.1.gz; do
    [ -f "$work/$f" ] || { echo "no $f"; return 1; }
  done
  desktop-file-validate "$work/usr/share/applications/com.orlendis.desktop.desktop" || return 1
  appstreamcli validate --no-net "$work/usr/share/metainfo/com.orlendis.desktop.metainfo.xml" >/dev/null ||
    { echo "AppStream metadata invalid"; return 1; }
}
contents
result contents $?

echo "--- packaging: install into a clean Debian 12 root"
bash scripts/package-check.sh "$deb"
code=$?
if [ "$code" -eq 77 ]; then
  skips+=("skipped: clean-root: the install into a clean Debian 12 root needs root")
else
  result clean-root "$code"
fi
finish
