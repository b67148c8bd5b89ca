#!/usr/bin/env bash
# scripts/web_build.sh builds the client only when its inputs changed: a second run leaves web/dist
# untouched, and a changed content (even with the old time stamp) or a new source file rebuilds.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
[ -d "$ROOT/web/node_modules" ] || skip "web/node_modules is not installed (make deps)"
tree=$SCRATCH/tree
copy_tree "$tree" scripts web
rm -f "$tree/web/node_modules" # (a work tree's own link to another tree's packages)
ln -s "$ROOT/web/node_modules" "$tree/web/node_modules"
# The copy has no tools directory of its own: use the Node make deps chose for this tree.
export ORL_TOOLS_DIR=${ORL_TOOLS_DIR:-$ROOT/.tools}
source "$ROOT/scripts/node_env.sh" # the tree's own Node, as make deps chose it
build() { (cd "$tree" && bash scripts/web_build.sh 2>&1); }

out=$(build) || fail "first build failed: $out"
[ -f "$tree/web/dist/index.html" ] || fail "no web/dist/index.html after the first build"
touch -d '2001-01-01' "$tree/web/dist/index.html"
out=$(build)
[ "$out" = "web: client up to date" ] || fail "unchanged inputs rebuilt the client: $out"
[ "$(stat -c %Y "$tree/web/dist/index.html")" = "$(date -d 2001-01-01 +%s)" ] || fail "web/dist was rewritten"

# Same time stamp, different content.
src=$(cd "$tree/web" && ls src/*.tsx | head -1)
cp -p "$tree/web/$src" "$SCRATCH/orig"
echo "// changed" >>"$tree/web/$src"
touch -r "$SCRATCH/orig" "$tree/web/$src"
out=$(build)
grep -q 'built in' <<<"$out" || fail "a changed source with its old time stamp did not rebuild: $out"
[ "$(build)" = "web: client up to date" ] || fail "the rebuild left no stamp"

# A new file.
echo 'export const extra = 1;' >"$tree/web/src/extra_input.ts"
out=$(build)
grep -q 'built in' <<<"$out" || fail "a new source file did not rebuild: $out"

# The build configuration (its file names are globs in the script).
for input in vite.config.ts tsconfig.json bundled-packages.ts; do
  [ -f "$tree/web/$input" ] || continue
  echo >>"$tree/web/$input"
  out=$(build)
  grep -q 'built in' <<<"$out" || fail "a changed web/$input did not rebuild: $out"
done
echo "web stamp: skips unchanged inputs, rebuilds on content, on a new file and on the configuration"
