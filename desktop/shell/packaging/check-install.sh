#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and checks what a desktop needs: the executable, a
# valid desktop entry whose window class matches the program, valid AppStream metadata and the
# hicolor icons at their sizes. Usage: check-install.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "check-install: $*" >&2; exit 1; }
[ -x "$prefix/bin/orlendis-desktop" ] || fail "bin/orlendis-desktop missing"
entry=$prefix/share/applications/com.orlendis.desktop.desktop
desktop-file-validate "$entry" || fail "desktop entry invalid"
grep -qx 'StartupWMClass=com.orlendis.desktop' "$entry" || fail "StartupWMClass differs from the window class (the identifier)"
appstreamcli validate --no-net "$prefix/share/metainfo/com.orlendis.desktop.metainfo.xml" >/dev/null ||
  fail "AppStream metadata invalid"
for size in 32 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/com.orlendis.desktop.png
  [ -f "$icon" ] || fail "icon ${size}x${size} missing"
  actual=$(identify -format '%wx%h' "$icon")
  [ "$actual" = "${size}x${size}" ] || fail "icon ${size}x${size} is $actual"
done
echo "install tree ok"
