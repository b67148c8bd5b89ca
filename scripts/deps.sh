#!/usr/bin/env bash
# Installs every Debian and npm package the project needs. Idempotent: packages already present are
# skipped, and npm packages come from the committed lock file.
set -euo pipefail
cd "$(dirname "$0")/.."

apt_packages=(
  # build tools
  build-essential cmake pkg-config clang-14 libclang-rt-14-dev clang-format-14 gperf
  # shared C++ libraries
  libexpected-dev libgtest-dev libgmock-dev libbenchmark-dev libicu-dev libbrotli-dev brotli
  # the desktop shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libdbus-1-dev
  # the reference server
  libcpp-httplib-dev libsqlitecpp-dev libsqlite3-dev libsodium-dev nlohmann-json3-dev
  libspdlog-dev libfmt-dev libcli11-dev libssl-dev openssl sqlite3
  # icons
  librsvg2-bin icoutils imagemagick libpng-dev
  # headless GUI tests and WebDriver
  xvfb xauth dbus-x11 fonts-dejavu-core glib-networking xdotool x11-utils python3-gi python3-xlib webkit2gtk-driver
  # browser tests, load tests, desktop integration checks
  chromium nodejs npm wrk hyperfine curl ca-certificates desktop-file-utils appstream
  # tools used by scripts
  jq python3 binutils util-linux iproute2
)

missing=()
for p in "${apt_packages[@]}"; do
  # nodejs/npm may come from outside Debian on some machines; a working command is enough.
  case "$p" in
    nodejs) command -v node >/dev/null 2>&1 && continue ;;
    npm) command -v npm >/dev/null 2>&1 && continue ;;
  esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "deps: installing ${#missing[@]} Debian packages: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "deps: Debian packages present"
fi

if [ -f web/package-lock.json ]; then
  if [ ! -d web/node_modules ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
    echo "deps: installing npm packages from web/package-lock.json"
    (cd web && npm ci --no-audit --no-fund)
  else
    echo "deps: npm packages present"
  fi
fi
