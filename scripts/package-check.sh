#!/usr/bin/env bash
# Installs the desktop package with apt-get into a clean Debian root (12 by default, or 13) and
# starts the installed orlendis-desktop there, on a virtual display of this machine, against the
# reference server: the window must open and the client must reach the server's API. A start with a
# bad ORLENDIS_PUBLIC_URL must fail with its message. Needs root (chroot and mounts).
#   package-check.sh [--release 12|13] [PACKAGE.deb]   (default: the one in build/release/packages/)
#
# Kept in .cache/debianNN/ between runs (scripts/debian_root.sh): the clean root made by mmdebstrap
# from the Debian archive this machine's apt uses; the downloaded packages; and, per set of
# dependencies of a package, the root with those dependencies installed (made by installing the
# package into the clean root, then purging it). A run with unchanged dependencies installs into
# that layer in seconds; a change of dependencies installs into the clean root again.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "package-check: needs root (it uses chroot and mounts)" >&2; exit 77; }
# Every mount below lives in a private mount namespace, gone when the check ends however it ends.
if [ -z "${ORL_PACKAGE_CHECK_NS:-}" ]; then
  ORL_PACKAGE_CHECK_NS=1 exec unshare -m --propagation private bash "$0" "$@"
fi
release=12
if [ "${1:-}" = --release ]; then
  release=${2:?usage: package-check.sh [--release 12|13] [PACKAGE.deb]}
  shift 2
fi
source scripts/debian_root.sh
deb=${1:-$(ls build/release/packages/orlendis-desktop_*.deb 2>/dev/null | head -1)}
[ -f "$deb" ] || { echo "package-check: no package (run make package)" >&2; exit 1; }
deb=$(realpath "$deb")
server=build/dev/server/orlendis-server
[ -x "$server" ] || server=build/release/server/orlendis-server
[ -x "$server" ] || { echo "package-check: no orlendis-server built (make build)" >&2; exit 1; }
[ -f web/dist/index.html ] || { echo "package-check: web/dist is not built (make web)" >&2; exit 1; }

base=$(orl_root_base "$release")
cache=$(dirname "$base")
# One layer per set of dependencies (a package built on 12 and one built on 13 have different ones).
key=$(dpkg-deb -f "$deb" Depends | sha256sum | cut -c1-16)
layer=$cache/deps-$key
lower=$base
[ -d "$layer" ] && lower=$layer:$base
run=$(mktemp -d "$cache/run.XXXXXX")
root=$run/root
xvfb_pid=
server_pid=
cleanup() {
  orl_root_stop "$root"
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  orl_root_umount
  rm -rf "$run"
}
trap cleanup EXIT
mnt() { orl_mnt "$@"; }
orl_root_mount "$root" "$lower" "$run" "$cache/archives"
in_root() { orl_in_root "$root" "$@"; }

start=$SECONDS
if [ "$lower" = "$base" ]; then
  echo "package-check: installing $(basename "$deb") and its dependencies into a clean Debian $release root"
  in_root apt-get -q update >/dev/null
else
  echo "package-check: installing $(basename "$deb") into Debian $release (dependencies from the cached layer $(basename "$layer"))"
fi
cp "$deb" "$root/tmp/"
in_root apt-get -y -q install "/tmp/$(basename "$deb")" >"$run/install.log" 2>&1 ||
  { cat "$run/install.log"; echo "package-check: apt-get install failed on Debian $release" >&2; exit 1; }
grep -E 'newly installed' "$run/install.log" || true
echo "package-check: installed in $((SECONDS - start)) s"
in_root dpkg-query -W -f='${Status}\n' orlendis-desktop | grep -qx 'install ok installed'
for f in /usr/bin/orlendis-desktop /usr/share/applications/com.orlendis.desktop.desktop \
  /usr/share/metainfo/com.orlendis.desktop.metainfo.xml /usr/share/doc/orlendis-desktop/copyright \
  /usr/share/icons/hicolor/256x256/apps/com.orlendis.desktop.png; do
  [ -e "$root$f" ] || { echo "package-check: $f is not installed" >&2; exit 1; }
done

# A display of this machine, shared with the root through its socket.
display=
for n in $(seq 90 130); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=:$n; break; }
done
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$run/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
mkdir -p "$root/tmp/.X11-unix"
mnt --bind /tmp/.X11-unix "$root/tmp/.X11-unix"

# The reference server on this machine; the root trusts its development CA for this run only.
"$server" --listen 127.0.0.1:0 --data "$run/data" --web-root web/dist --password-cost min \
  >"$run/server.out" 2>"$run/server.err" &
server_pid=$!
for _ in $(seq 1 200); do grep -q '^listening on ' "$run/server.out" && break; sleep 0.05; done
port=$(sed -n 's|^listening on https://.*:\([0-9]*\)/$|\1|p' "$run/server.out")
[ -n "$port" ] || { cat "$run/server.err"; echo "package-check: the server did not start" >&2; exit 1; }
cat "$root/etc/ssl/certs/ca-certificates.crt" "$run/data/tls/ca.pem" >"$run/bundle.pem"
mnt --bind "$run/bundle.pem" "$root/etc/ssl/certs/ca-certificates.crt"

shell_env=(DISPLAY="$display" HOME=/tmp/home XDG_RUNTIME_DIR=/tmp/run)
in_root mkdir -p -m 700 /tmp/home /tmp/run
in_root env "${shell_env[@]}" ORLENDIS_PUBLIC_URL="https://localhost:$port" orlendis-desktop \
  >"$run/shell.log" 2>&1 &
shell_pid=$!
window=
for _ in $(seq 1 300); do
  window=$(DISPLAY=$display xwininfo -root -tree 2>/dev/null | awk '/"Orlendis": \("com.orlendis.desktop"/ {print $1; exit}')
  [ -n "$window" ] && grep -q 'GET /api/v1/setup/status 200' "$run/server.err" && break
  kill -0 "$shell_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$window" ] || ! grep -q 'GET /api/v1/setup/status 200' "$run/server.err"; then
  cat "$run/shell.log"
  echo "package-check: the installed shell showed no window on Debian $release on the client (window: ${window:-none})" >&2
  exit 1
fi
sleep 1
DISPLAY=$display import -window root "$(dirname "$deb")/package-check.png" 2>/dev/null || true
kill "$shell_pid" 2>/dev/null || true
wait "$shell_pid" 2>/dev/null || true
echo "package-check: the installed orlendis-desktop opened its window on the client"

code=0
bad=$(in_root env "${shell_env[@]}" ORLENDIS_PUBLIC_URL=http://orlendis.example orlendis-desktop 2>&1) || code=$?
if [ "$code" -ne 101 ] || ! grep -q 'ORLENDIS_PUBLIC_URL must be an HTTPS origin' <<<"$bad"; then
  echo "$bad"
  echo "package-check: a bad ORLENDIS_PUBLIC_URL gave status $code without its message" >&2
  exit 1
fi
echo "package-check: a bad ORLENDIS_PUBLIC_URL stops the installed shell with status 101"

if [ "$lower" = "$base" ]; then
  # Keep the dependencies for the next run: purge the package itself, drop this run's files.
  orl_root_stop "$root"
  in_root dpkg --purge orlendis-desktop >/dev/null
  rm -rf "$root/tmp/home" "$root/tmp/run" "$root/tmp/$(basename "$deb")"
  orl_root_umount 1
  umount "$root"
  orl_mounts=()
  # Layers unused for a week go (a package's dependencies change now and then).
  find "$cache" -maxdepth 1 -name 'deps-*' -mtime +7 -exec rm -rf {} +
  mv "$run/upper" "$layer"
  echo "package-check: dependencies kept as $(basename "$layer")"
fi
touch "$layer" 2>/dev/null || true
echo "package-check: ok on Debian $release"
