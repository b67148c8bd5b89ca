# Shared by the tooling tests: a scratch copy of the tree, failure reporting, and the root-only guard.
# A test exits 0 when it passes, 77 when it cannot run here (said why), anything else when it fails.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
SCRATCH=$(mktemp -d)
chmod 755 "$SCRATCH"
trap 'rm -rf "$SCRATCH"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

skip() {
  echo "skipped: $*"
  exit 77
}

need_root() {
  [ "$(id -u)" -eq 0 ] || skip "needs root (mount namespaces)"
}

# need_built_programs: what make run starts must be there (both programs in build/dev, the client in
# web/dist); sets $build.
need_built_programs() {
  build=$ROOT/build/dev
  [ -x "$build/desktop/shell/orlendis-desktop" ] && [ -x "$build/server/orlendis-server" ] ||
    skip "build/dev is not built"
  [ -f "$ROOT/web/dist/index.html" ] || skip "web/dist is not built"
}

# copy_tree DEST PATH...: the tree's files (tracked, and new ones not ignored) under the given paths.
copy_tree() {
  local dest=$1
  shift
  mkdir -p "$dest"
  (cd "$ROOT" && git ls-files -z -co --exclude-standard -- "$@" |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf -) | tar -C "$dest" -xf -
}
