# Sourced (not run) by every step that runs the web client's tools: when scripts/deps.sh has
# installed the project's pinned Node (because the system's node was missing or older than
# web/package-lock.json needs), it goes first on PATH, so node, npm and npx all run on it.
# ORL_TOOLS_DIR moves the tools directory (default: .tools/ in the tree).
ORL_NODE_VERSION=22.23.3
ORL_TOOLS_DIR=${ORL_TOOLS_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.tools}
ORL_NODE_HOME=$ORL_TOOLS_DIR/node-$ORL_NODE_VERSION
ORL_NODE_BIN=$ORL_NODE_HOME/node_modules/.bin
# Where the machine's own npm reads its global configuration (npmrc: a registry mirror, a proxy, a
# CA file), as deps.sh found it. npm running on the pinned Node, or given --prefix, would look in
# that prefix instead and miss it.
ORL_NPM_GLOBALCONFIG_RECORD=$ORL_TOOLS_DIR/npm-globalconfig
if [ -x "$ORL_NODE_BIN/node" ]; then
  case ":$PATH:" in
    *":$ORL_NODE_BIN:"*) ;;
    *) PATH=$ORL_NODE_BIN:$PATH ;;
  esac
  export PATH
  if [ -z "${npm_config_globalconfig:-}${NPM_CONFIG_GLOBALCONFIG:-}" ] &&
    [ -s "$ORL_NPM_GLOBALCONFIG_RECORD" ]; then
    npm_config_globalconfig=$(<"$ORL_NPM_GLOBALCONFIG_RECORD")
    export npm_config_globalconfig
  fi
fi
# npm's download cache goes into the tools directory, unless the user's configuration (the
# environment or a user or global npmrc) names a cache of its own.
if [ -z "${npm_config_cache:-}${NPM_CONFIG_CACHE:-}" ] &&
  ! grep -qsE '^[[:space:]]*cache[[:space:]]*=' \
    "${npm_config_userconfig:-${NPM_CONFIG_USERCONFIG:-$HOME/.npmrc}}" \
    "${npm_config_globalconfig:-${NPM_CONFIG_GLOBALCONFIG:-/etc/npmrc}}"; then
  npm_config_cache=$ORL_TOOLS_DIR/npm-cache
  export npm_config_cache
fi
export ORL_NODE_VERSION ORL_TOOLS_DIR ORL_NODE_HOME ORL_NODE_BIN ORL_NPM_GLOBALCONFIG_RECORD

# orl_npm WHAT ARG...: runs npm ARG...; when it fails, says so with WHAT, repeats npm's own error
# lines, and shows the configuration it used (registry, proxies, CA file, the npmrc files read),
# with any password in a URL left out. Returns npm's status.
orl_npm() {
  local what=$1 log status=0
  shift
  log=$(mktemp)
  npm "$@" 2>&1 | tee "$log" || status=${PIPESTATUS[0]}
  if [ "$status" -ne 0 ]; then
    {
      echo "npm: $what failed (npm exit status $status): npm $*"
      echo "npm: it said:"
      grep -E '^npm (error|ERR!)' "$log" | tail -n 15 | sed 's/^/npm:   /'
      echo "npm: the configuration it used:"
      local key
      for key in registry cafile proxy https-proxy noproxy strict-ssl globalconfig userconfig; do
        printf 'npm:   %s = %s\n' "$key" "$(npm config get "$key" 2>/dev/null | head -n 1)"
      done | sed -E 's#(://)[^/@[:space:]]+@#\1(credentials left out)@#'
      echo "npm: a registry that needs its own CA or a proxy is set in your npmrc or the global one"
      echo "npm: above, e.g.: npm config set --location=user cafile /path/to/ca.pem (or proxy, https-proxy)"
    } >&2
  fi
  rm -f "$log"
  return "$status"
}
