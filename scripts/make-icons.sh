#!/usr/bin/env bash
# Renders desktop/shell/icons/icon.svg into the four committed bundle icons. Run it after editing
# the SVG and commit the results; the build only reads icons/32x32.png.
set -euo pipefail
cd "$(dirname "$0")/../desktop/shell/icons"
for tool in rsvg-convert icotool; do
  command -v "$tool" >/dev/null || { echo "make-icons: $tool missing (bash scripts/deps.sh)" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

render() { rsvg-convert --format=png --width="$1" --height="$1" --output="$2" icon.svg; }

render 32 32x32.png
render 128 128x128.png
render 256 128x128@2x.png
for size in 16 24 48 64; do render "$size" "$tmp/$size.png"; done
# Sizes a desktop picks from; the largest as PNG inside the ICO, the small ones as bitmaps.
icotool --create --output=icon.ico \
  "$tmp/16.png" "$tmp/24.png" 32x32.png "$tmp/48.png" "$tmp/64.png" --raw=128x128@2x.png
echo "make-icons: wrote icon.ico 32x32.png 128x128.png 128x128@2x.png"
