#!/usr/bin/env bash
# Installs the desktop package with apt-get into a clean Debian 12 root and starts the installed
# orlendis-desktop there, on a virtual display of this machine, against the reference server: the
# window must open and the client must reach the server's API. A start with a bad
# ORLENDIS_PUBLIC_URL must fail with its message. Needs root (chroot and mounts).
#   package-check.sh [PACKAGE.deb]      (default: the one in build/release/packages/)
#
# Kept in .cache/debian12/ between runs: the clean root made by mmdebstrap from the Debian archive
# this machine's apt uses; the downloaded packages; and, per set of dependencies of the package, the
# root with those dependencies installed (made by installing the package into the clean root, then
# purging it). A run with unchanged dependencies installs into that layer in seconds; a change of
# dependencies installs into the clean root again.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "package-check: needs root (it uses chroot and mounts)" >&2; exit 77; }
# Every mount below lives in a private mount namespace, gone when the check ends however it ends.
if [ -z "${ORL_PACKAGE_CHECK_NS:-}" ]; then
  ORL_PACKAGE_CHECK_NS=1 exec unshare -m --propagation private bash "$0" "$@"
fi
deb=${1:-$(ls build/release/packages/orlendis-desktop_*.deb 2>/dev/null | head -1)}
[ -f "$deb" ] || { echo "package-check: no package (run make package)" >&2; exit 1; }
deb=$(realpath "$deb")
server=build/dev/server/orlendis-server
[ -x "$server" ] || server=build/release/server/orlendis-server
[ -x "$server" ] || { echo "package-check: no orlendis-server built (make build)" >&2; exit 1; }
[ -f web/dist/index.html ] || { echo "package-check: web/dist is not built (make web)" >&2; exit 1; }

cache=$PWD/.cache/debian12
base=$cache/base
mkdir -p "$cache/archives/partial"

if [ ! -f "$base/.orl-complete" ]; then
  # The Debian 12 entries of this machine's own apt sources, read now, so nothing names a mirror.
  mapfile -t sources < <(apt-get indextargets --format '$(TARGET_OF) $(REPO_URI) $(RELEASE) $(COMPONENT)' \
    'Created-By: Packages' 'Origin: Debian' 'Codename: bookworm' | grep '^deb ' | sort -u)
  [ "${#sources[@]}" -gt 0 ] || { echo "package-check: apt has no Debian 12 sources (apt-get update?)" >&2; exit 1; }
  echo "package-check: making a clean Debian 12 root in $base"
  start=$SECONDS
  rm -rf "$base" "$cache"/deps-*
  mmdebstrap --quiet --variant=apt --skip=cleanup/apt/lists bookworm "$base" "${sources[@]}"
  touch "$base/.orl-complete"
  echo "package-check: root made in $((SECONDS - start)) s"
fi

key=$(dpkg-deb -f "$deb" Depends | sha256sum | cut -c1-16)
layer=$cache/deps-$key
lower=$base
[ -d "$layer" ] && lower=$layer:$base
run=$(mktemp -d "$cache/run.XXXXXX")
root=$run/root
mkdir -p "$run/upper" "$run/work" "$root"
mounts=()
xvfb_pid=
server_pid=
# Every process still running inside the root (the shell's web processes, a bus it activated).
stop_root_processes() {
  local p pids=() i
  for i in 1 2 3 4 5 6 7 8 9 10; do
    pids=()
    for p in /proc/[0-9]*; do
      [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && pids+=("${p#/proc/}")
    done
    [ "${#pids[@]}" -gt 0 ] || return 0
    if [ "$i" -lt 6 ]; then kill -TERM "${pids[@]}" 2>/dev/null || true; else kill -KILL "${pids[@]}" 2>/dev/null || true; fi
    sleep 0.2
  done
}
cleanup() {
  stop_root_processes
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[i]}" 2>/dev/null || true; done
  rm -rf "$run"
}
trap cleanup EXIT
mnt() { mount "$@"; mounts+=("${!#}"); }

mnt -t overlay overlay -o "lowerdir=$lower,upperdir=$run/upper,workdir=$run/work" "$root"
mnt -t proc proc "$root/proc"
# Slaves of this machine's trees, so that unmounting them later leaves this machine's own mounts.
mnt --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
# A real system has /sys; the engine's sandbox binds parts of it into every web process.
mnt --rbind /sys "$root/sys"
mount --make-rslave "$root/sys"
mnt --bind "$cache/archives" "$root/var/cache/apt/archives"
cp /etc/resolv.conf "$root/etc/resolv.conf"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive "$@"; }

start=$SECONDS
if [ "$lower" = "$base" ]; then
  echo "package-check: installing $(basename "$deb") and its dependencies into the clean root"
  in_root apt-get -q update >/dev/null
else
  echo "package-check: installing $(basename "$deb") (dependencies from the cached layer $(basename "$layer"))"
fi
cp "$deb" "$root/tmp/"
in_root apt-get -y -q install "/tmp/$(basename "$deb")" >"$run/install.log" 2>&1 ||
  { cat "$run/install.log"; echo "package-check: apt-get install failed" >&2; exit 1; }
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
  window=$(DISPLAY=$display xwininfo -root -tree 2>/dev/null | awk '/"Orlendis": \("orlendis-desktop"/ {print $1; exit}')
  [ -n "$window" ] && grep -q 'GET /api/v1/setup/status 200' "$run/server.err" && break
  kill -0 "$shell_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$window" ] || ! grep -q 'GET /api/v1/setup/status 200' "$run/server.err"; then
  cat "$run/shell.log"
  echo "package-check: the installed shell showed no window on the client (window: ${window:-none})" >&2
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
  stop_root_processes
  in_root dpkg --purge orlendis-desktop >/dev/null
  rm -rf "$root/tmp/home" "$root/tmp/run" "$root/tmp/$(basename "$deb")"
  for ((i = ${#mounts[@]} - 1; i >= 1; i--)); do umount -l "${mounts[i]}"; done
  umount "$root"
  mounts=()
  rm -rf "$cache"/deps-*
  mv "$run/upper" "$layer"
  echo "package-check: dependencies kept as $(basename "$layer")"
fi
echo "package-check: ok"
