#!/usr/bin/env bash
# Builds the web client into web/dist when its inputs changed since the last build: the sources, the
# document, the build and TypeScript configuration (with the bundled-packages list it writes to
# build/web-client-packages.json), package.json and the lock file. A digest of their
# names and contents is kept in build/web-client.sha256, so an edit, a new file, a deleted file and a
# checkout of older files all count as a change.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/node_env.sh
[ -f web/package.json ] || exit 0
stamp=build/web-client.sha256

inputs_digest() {
  local inputs=() p
  # (the globs are matched in web/, where the files are)
  for p in $(cd web && echo index.html package.json package-lock.json tsconfig*.json vite.config.* \
    bundled-packages.ts src public); do
    [ -e "web/$p" ] && inputs+=("$p")
  done
  (cd web && find "${inputs[@]}" -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum |
    cut -d' ' -f1)
}

digest=$(inputs_digest)
if [ -f web/dist/index.html ] && [ -f build/web-client-packages.json ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$digest" ]; then
  echo "web: client up to date"
  exit 0
fi

version=$(node --version 2>/dev/null || echo none)
if ! python3 scripts/node_fits.py web/package-lock.json "$version" >/dev/null; then
  echo "web: Node $version on PATH does not fit web/package-lock.json; run make deps" >&2
  exit 1
fi
rm -f "$stamp"
if command -v npm >/dev/null 2>&1; then
  (cd web && npm run --silent build)
else
  # A machine with the pinned Node and no npm (a build root): Node runs the script itself.
  (cd web && node --run build)
fi
mkdir -p build
echo "$digest" >"$stamp"
