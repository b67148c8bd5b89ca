#!/usr/bin/env bash
# Installs every Debian and npm package the project needs. Idempotent: packages already present are
# skipped, and npm packages come from the committed lock file. Works on Debian 12 and 13: the
# toolchain's and Boost's package names come from scripts/toolchain.sh.
#   deps.sh           install what is missing
#   deps.sh --print   print the Debian packages this machine's release needs, one a line
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/toolchain.sh

as_root=()
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null 2>&1; then as_root=(sudo); fi
boost=$(orl_boost_package)
if [ -z "$boost" ] && { [ "$(id -u)" -eq 0 ] || [ "${#as_root[@]}" -gt 0 ]; }; then
  # A fresh machine's apt may not have read the archive's lists yet.
  "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
  boost=$(orl_boost_package)
fi
if [ -z "$boost" ]; then
  echo "deps: apt offers no Boost $ORL_BOOST_MIN or newer (libboost-dev or libboost1.NN-dev);" \
    "run apt-get update as root, then make again" >&2
  exit 1
fi

apt_packages=(
  # build tools
  build-essential cmake pkg-config $(orl_clang_packages) gperf git
  # shared C++ libraries
  libexpected-dev libgtest-dev libgmock-dev libbenchmark-dev libbrotli-dev brotli
  # the desktop shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libdbus-1-dev
  # the engine's web-process sandbox (its launcher and its D-Bus proxy)
  bubblewrap xdg-dbus-proxy
  # the reference server
  "$boost" libsqlitecpp-dev libsqlite3-dev libsodium-dev nlohmann-json3-dev
  libspdlog-dev libfmt-dev libcli11-dev libssl-dev openssl sqlite3 libcurl4-openssl-dev
  # icons
  librsvg2-bin icoutils imagemagick libpng-dev
  # headless GUI tests and WebDriver
  xvfb xauth dbus-x11 fonts-dejavu-core glib-networking xdotool x11-utils python3-gi python3-xlib webkit2gtk-driver
  # the screen-reader tests (speech from the reader's debug log, the accessible tree over AT-SPI)
  orca at-spi2-core python3-pyatspi
  # the Wayland lane (a headless compositor, and libweston's files for the tests' close module)
  weston $(apt-cache pkgnames libweston- 2>/dev/null | grep -E '^libweston-[0-9]+-dev$' | sort -V | tail -n 1)
  # browser tests, load tests, desktop integration checks
  chromium nodejs npm wrk hyperfine curl ca-certificates desktop-file-utils appstream
  # the static-file reference in the server benchmark
  nginx-light
  # the Debian package and its checks
  lintian mmdebstrap devscripts
  # tools used by scripts
  jq python3 binutils util-linux mount iproute2
)

if [ "${1:-}" = --print ]; then
  printf '%s\n' "${apt_packages[@]}"
  exit 0
fi

missing=()
declare -A status
while read -r name state; do status[$name]=$state; done < <(
  dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${apt_packages[@]}" 2>/dev/null || true)
for p in "${apt_packages[@]}"; do
  # nodejs/npm may come from outside Debian on some machines; a working command is enough.
  case "$p" in
    nodejs) command -v node >/dev/null 2>&1 && continue ;;
    npm) command -v npm >/dev/null 2>&1 && continue ;;
  esac
  [ "${status[$p]:-}" = ii ] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "deps: installing ${#missing[@]} Debian packages: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      {
        echo "deps: installing these packages needs root, and this machine has no sudo."
        echo "deps: as root, run:"
        echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
        echo "deps: then run make again."
      } >&2
      exit 1
    fi
    sudo_cmd=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "deps: Debian packages present"
fi

# The web build's Node: the system's node when it fits every engines range in web/package-lock.json,
# else the pinned one (scripts/node_env.sh) from the npm registry, kept in the tools directory.
# Debian 12's own node (18) and npm (9) are enough to fetch it.
source scripts/node_env.sh
node_fits() {
  # The verdict is kept for this node and this lock file, so the check costs nothing on later runs.
  local key verdict=build/node-fits
  key="$1 $2 $(stat -c %Y web/package-lock.json)"
  [ -f "$verdict" ] && [ "$(cat "$verdict")" = "$key" ] && return 0
  python3 scripts/node_fits.py web/package-lock.json "$2" >/dev/null || return 1
  mkdir -p build && echo "$key" >"$verdict"
}
# Where the machine's npm, on the machine's node, reads its global configuration.
machine_npm_globalconfig() {
  (PATH=${PATH//"$ORL_NODE_BIN:"/} && unset npm_config_globalconfig && cd / && npm config get globalconfig)
}
if [ -f web/package-lock.json ]; then
  system_node=$(command -v node || true)
  if [ -n "$system_node" ] && node_fits "$system_node" "$(node --version)"; then
    echo "deps: Node $(node --version) ($system_node) fits web/package-lock.json"
  else
    if [ -n "$system_node" ]; then
      echo "deps: Node $(node --version) ($system_node) does not fit web/package-lock.json, which needs" \
        "$(python3 scripts/node_fits.py --floor web/package-lock.json | paste -sd' ' - |
          sed 's/^\([^ ]*\)/\1 or later/; s/ no \([0-9]*\)\.x/, not \1/g'); it misses:"
      python3 scripts/node_fits.py web/package-lock.json "$(node --version)" | sed 's/^/deps:   /' || true
    else
      echo "deps: no node on PATH"
    fi
    echo "deps: installing Node $ORL_NODE_VERSION from the npm registry into $ORL_TOOLS_DIR"
    target=$ORL_NODE_HOME
    staging=$target.partial
    rm -rf "$staging"
    mkdir -p "$staging"
    # --prefix keeps the install in the staging directory, and would also move npm's global
    # configuration there: the machine's is named instead, and recorded for later npm calls.
    npm_globalconfig=$(machine_npm_globalconfig)
    (cd "$staging" && npm_config_globalconfig=$npm_globalconfig orl_npm "fetching Node $ORL_NODE_VERSION" \
      install --no-save --no-package-lock --no-audit --no-fund --loglevel=error \
      --prefix "$staging" "node@$ORL_NODE_VERSION") || exit 1
    got=$("$staging/node_modules/.bin/node" --version 2>/dev/null || true)
    if [ "$got" != "v$ORL_NODE_VERSION" ]; then
      echo "deps: the installed Node reports '${got:-nothing}', not v$ORL_NODE_VERSION; see $staging" >&2
      exit 1
    fi
    rm -rf "$target"
    mv "$staging" "$target"
    echo "$npm_globalconfig" >"$ORL_NPM_GLOBALCONFIG_RECORD"
    source scripts/node_env.sh
  fi
  if [ -x "$ORL_NODE_BIN/node" ] && [ ! -s "$ORL_NPM_GLOBALCONFIG_RECORD" ]; then
    # A pinned Node installed before the record was kept.
    machine_npm_globalconfig >"$ORL_NPM_GLOBALCONFIG_RECORD"
    source scripts/node_env.sh
  fi
fi

if [ -f web/package-lock.json ]; then
  if [ -L web/node_modules ]; then
    # A link to another tree's packages (a second work tree, say): npm ci would empty that tree.
    echo "deps: web/node_modules links to $(readlink web/node_modules); leaving it as it is"
  elif [ ! -d web/node_modules ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
    echo "deps: installing npm packages from web/package-lock.json"
    (cd web && orl_npm "installing the web client's packages" ci --no-audit --no-fund) || exit 1
  else
    echo "deps: npm packages present"
  fi
fi
