#!/usr/bin/env bash
# A plain Debian 12 has only Debian's node 18 and npm 9, too old for the web build. In a private mount
# namespace, Debian's nodejs and npm packages (fetched from the archive apt is configured for, kept
# in .cache/) are laid over /usr, so node and npm are Debian's; then `make web` in a copy of the
# tree must fetch the pinned Node and build the client with it.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need_mounts
cache=$ROOT/.cache/debian12-node
if [ ! -x "$cache/usr/bin/node" ]; then
  # Debian's own nodejs (a machine may carry a newer one from elsewhere), npm and what npm runs on.
  version=$(apt-cache madison nodejs | awk -F'|' '$3 ~ /bookworm/ {gsub(/ /, "", $2); print $2; exit}')
  [ -n "$version" ] || skip "apt knows no Debian 12 nodejs (run apt-get update)"
  closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances --no-pre-depends npm | grep -v '^ ' | sort -u |
    grep -E '^(node-|libnode|npm$|libjs-|eslint$|gyp$|handlebars$)')
  debs=$SCRATCH/debs
  mkdir -p "$debs"
  (cd "$debs" && apt-get download -q "nodejs=$version" $closure >/dev/null 2>&1) ||
    fail "cannot download Debian's nodejs $version and npm"
  rm -rf "$cache.partial"
  mkdir -p "$cache.partial"
  for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$cache.partial"; done
  rm -rf "$cache"
  mv "$cache.partial" "$cache"
fi

tree=$SCRATCH/tree
copy_tree "$tree" Makefile scripts web
log=$SCRATCH/make-web.log
status=0
ORL_TREE=$tree ORL_USR=$cache/usr with_mounts 'mount -t overlay overlay -o "lowerdir=$ORL_USR:/usr" /usr' bash -c '
  set -e
  # (npm writes a log of every call under its cache: one in the copy keeps it out of ~/.npm)
  echo "node on PATH: $(node --version), npm $(npm_config_cache=$ORL_TREE/.npm-probe npm --version)"
  cd "$ORL_TREE" && make --no-print-directory web
' >"$log" 2>&1 || status=$?
cat "$log"
[ "$status" -eq 0 ] || fail "make web on Debian's node failed (status $status)"
grep -qx 'node on PATH: v18.20.4, npm 9.2.0' "$log" || fail "the namespace did not show Debian's node 18 and npm 9"
source "$ROOT/scripts/node_env.sh"
grep -q "installing Node $ORL_NODE_VERSION from the npm registry" "$log" || fail "make deps did not fetch the pinned Node"
node=$tree/.tools/node-$ORL_NODE_VERSION/node_modules/.bin/node
[ "$("$node" --version)" = "v$ORL_NODE_VERSION" ] || fail "no Node $ORL_NODE_VERSION in the copy's .tools/"
[ -f "$tree/web/dist/index.html" ] || fail "no web/dist/index.html"
ls "$tree"/web/dist/assets/*.js >/dev/null || fail "no script module in web/dist/assets"
echo "plain Debian 12: the client built on Node $ORL_NODE_VERSION"
