# Shared by the tooling tests: a scratch copy of the tree, failure reporting, and private mounts
# (as root, or as a normal user through user namespaces).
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

# need_mounts: with_mounts must work here: as root, or as a user the system lets make user namespaces.
need_mounts() {
  [ "$(id -u)" -eq 0 ] || unshare -rm true 2>/dev/null ||
    skip "needs root, or user namespaces for a normal user (the system refuses them)"
}

# with_mounts 'MOUNTS' CMD...: runs CMD in a private mount namespace in which the shell commands
# MOUNTS have made their mounts first, under the caller's own uid and gid. For a normal user the
# mounts take a user namespace in which the caller is root, and a second one, entered once they are
# made, maps the caller's ids back (as scripts/with_ca.sh does), so CMD sees the same user either way.
with_mounts() {
  local mounts=$1
  shift
  if [ "$(id -u)" -eq 0 ]; then
    unshare -m --propagation private bash -c "set -e; $mounts"$'\n''exec "$@"' sh "$@"
  else
    unshare -rm --propagation private bash -c "set -e; $mounts"$'\n''uid=$1 gid=$2; shift 2
      exec unshare -U --map-user="$uid" --map-group="$gid" -- "$@"' sh "$(id -u)" "$(id -g)" "$@"
  fi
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
