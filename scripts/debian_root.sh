# Clean Debian roots for the package checks and the Debian 13 lane (sourced; needs root). Each
# release's root is made once by mmdebstrap from the Debian mirror this machine's apt is configured
# with, and kept in .cache/debianNN/base; runs work on an overlay of it, mounted in the caller's
# private mount namespace, so the cached root stays clean.

# orl_codename RELEASE: 12 -> bookworm, 13 -> trixie.
orl_codename() {
  case "$1" in
    12) echo bookworm ;;
    13) echo trixie ;;
    *) echo "debian_root: no codename known for Debian $1" >&2; return 1 ;;
  esac
}

# orl_root_sources RELEASE: this machine's Debian entries (the archive, its updates and security
# suites) with their suites renamed to RELEASE's, read now, so nothing names a mirror.
orl_root_sources() {
  local codename
  codename=$(orl_codename "$1") || return 1
  apt-get indextargets --format '$(TARGET_OF) $(REPO_URI) $(RELEASE) $(COMPONENT)' \
    'Created-By: Packages' 'Origin: Debian' | grep '^deb ' |
    sed -E "s/^(deb [^ ]+) [a-z]+(-updates|-security)? /\1 $codename\2 /" | sort -u
}

# orl_root_base RELEASE: makes .cache/debianRELEASE/base when it is not there yet; prints its path.
# Concurrent callers wait for one another.
orl_root_base() {
  local release=$1 cache base sources start
  # (the real path: orl_root_stop finds a root's processes by what /proc says their root is, which
  # is never a path through a link, as .cache is in a worktree that shares another tree's roots)
  cache=$(realpath -m "$PWD/.cache")/debian$release
  base=$cache/base
  mkdir -p "$cache/archives/partial"
  (
    flock 9
    [ -f "$base/.orl-complete" ] && exit 0
    mapfile -t sources < <(orl_root_sources "$release")
    [ "${#sources[@]}" -gt 0 ] ||
      { echo "debian_root: apt has no Debian sources to make a root from (apt-get update?)" >&2; exit 1; }
    echo "debian_root: making a clean Debian $release root in $base from: ${sources[*]}" >&2
    start=$SECONDS
    rm -rf "$base" "$cache"/deps-* "$cache"/build-*
    mmdebstrap --quiet --variant=apt --skip=cleanup/apt/lists "$(orl_codename "$release")" "$base" \
      "${sources[@]}" >&2
    touch "$base/.orl-complete"
    echo "debian_root: root made in $((SECONDS - start)) s" >&2
  ) 9>"$cache/.lock" || return 1
  echo "$base"
}

# Mounts made by orl_root_mount, in order; orl_root_umount undoes them.
orl_mounts=()
orl_mnt() {
  mount "$@"
  orl_mounts+=("${!#}")
}

# orl_root_mount ROOT LOWER RUN: ROOT becomes an overlay of LOWER (colon-separated layers, top
# first) whose changes go to RUN/upper, with /proc, /dev, /sys and the release's package cache
# ARCHIVES (optional 4th argument) inside.
orl_root_mount() {
  local root=$1 lower=$2 run=$3 archives=${4:-}
  mkdir -p "$run/upper" "$run/work" "$root"
  orl_mnt -t overlay overlay -o "lowerdir=$lower,upperdir=$run/upper,workdir=$run/work" "$root"
  orl_mnt -t proc proc "$root/proc"
  # Slaves of this machine's trees, so that unmounting them later leaves this machine's own mounts.
  orl_mnt --rbind /dev "$root/dev"
  mount --make-rslave "$root/dev"
  # A real system has /sys; the engine's sandbox binds parts of it into every web process.
  orl_mnt --rbind /sys "$root/sys"
  mount --make-rslave "$root/sys"
  [ -z "$archives" ] || orl_mnt --bind "$archives" "$root/var/cache/apt/archives"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
}

# orl_root_stop ROOT: ends every process still running inside ROOT (the shell's web processes, a
# bus it activated, a virtual display).
orl_root_stop() {
  local root=$1 p pids=() i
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

# orl_root_umount [KEEP]: unmounts all but the first KEEP mounts (default 0), newest first.
orl_root_umount() {
  local keep=${1:-0} i
  for ((i = ${#orl_mounts[@]} - 1; i >= keep; i--)); do umount -l "${orl_mounts[i]}" 2>/dev/null || true; done
  orl_mounts=("${orl_mounts[@]:0:keep}")
}

# orl_in_root ROOT COMMAND...: runs COMMAND inside ROOT (chroot) with a clean environment.
orl_in_root() {
  local root=$1
  shift
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive \
    LANG=C.UTF-8 "$@"
}

# orl_in_root_isolated ROOT COMMAND...: as orl_in_root, but ROOT is the root of mount and PID
# namespaces of its own (pivot_root, not chroot): the kernel refuses user namespaces to a chrooted
# process, and the engine's sandbox and the tests run as a normal user need them, as on a real
# system. Every process started inside ends when COMMAND does. Needs mount in ROOT.
orl_in_root_isolated() {
  local root=$1
  shift
  # (the command runs as a child: the namespace's first process gets only the signals it handles,
  # and programs such as xvfb-run wait for one)
  unshare -m -p --fork --propagation private /bin/bash -c '
    cd "$1" && shift && pivot_root . . && umount -l . && cd / && mount -t proc proc /proc || exit 1
    /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
    exit $?' _ "$root" "$@"
}
