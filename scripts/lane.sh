#!/usr/bin/env bash
# A release lane: a clean clone of this tree's HEAD built and tested in a clean root of another
# Debian release with that release's own packages, then packaged there, and the package installed
# into a second clean root of the release where it must open its window.
#   lane.sh RELEASE RESULTS      (RELEASE 13; RESULTS gets "PASSED FAILED")
#
# In the build root: the packages scripts/deps.sh names for that release (its own toolchain and
# Boost), less the ones only other suites use (browsers, the screen reader, the Wayland compositor,
# the benchmark tools); one release build, reused by its ctest suites (libraries, server, real
# windows under Xvfb) and by make package; lintian -I on the package; the format check with the
# release's clang-format. On this machine:
# hardening-check on the packaged executable, then scripts/package-check.sh --release RELEASE.
# Kept in .cache/debianRELEASE/: the clean root, and the build root's packages as a layer per
# package list (build-KEY). Needs root.
set -uo pipefail
release=${1:?usage: lane.sh RELEASE RESULTS}
out=$(realpath -m "${2:?usage: lane.sh RELEASE RESULTS}")
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "lane: needs root (chroot and mounts)"; exit 77; }
if [ -z "${ORL_LANE_NS:-}" ]; then
  ORL_LANE_NS=1 exec unshare -m --propagation private bash "$0" "$@"
fi
source scripts/debian_root.sh
tree=$PWD
jobs=${JOBS:-$(nproc)}
source scripts/suite_counts.sh
orl_counts "$out" "lane $release"
# Used only by suites the lane does not run (browsers and WebDriver, benchmarks, the sanitizer and tidy suites, the package checks' own tools), and npm: the
# web client's packages are this tree's web/node_modules (the same lock file), so Debian 13's npm
# and its 340 node-* packages are not needed for a build with Debian 13's nodejs.
not_in_lane=" chromium nginx-light wrk hyperfine mmdebstrap \
devscripts webkit2gtk-driver npm clang clang-tidy libclang-rt-dev "

base=$(orl_root_base "$release") || { orl_result clean-root 1; orl_finish; }
cache=$(dirname "$base")
run=$(mktemp -d "$cache/run.XXXXXX")
root=$run/root
cleanup() {
  orl_root_stop "$root"
  orl_root_umount
  rm -rf "$run"
}
trap cleanup EXIT

# The release's package list, as its own apt resolves scripts/deps.sh's names.
orl_root_mount "$root" "$base" "$run" "$cache/archives"
mkdir -p "$root/src"
git clone -q --no-hardlinks "$tree" "$root/src" || { orl_result clone 1; orl_finish; }
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "lane $release: note: the lane builds the last commit; uncommitted changes are not in it"
mapfile -t wanted < <(orl_in_root "$root" bash /src/scripts/deps.sh --print)
packages=()
for p in "${wanted[@]}"; do [[ "$not_in_lane" == *" $p "* ]] || packages+=("$p"); done
[ "${#packages[@]}" -gt 10 ] || { echo "lane $release: deps.sh --print gave: ${wanted[*]}"; orl_result package-list 1; orl_finish; }
# make deps' full list installs there too (checked, not installed).
orl_in_root "$root" apt-get install -s -qq --no-install-recommends "${wanted[@]}" >"$run/simulate.log" 2>&1
status=$?
[ "$status" -eq 0 ] || cat "$run/simulate.log"
orl_result "make-deps-list-installs" "$status"
key=$(printf '%s\n' "${packages[@]}" | sort | sha256sum | cut -c1-16)
layer=$cache/build-$key
if [ ! -d "$layer" ]; then
  echo "lane $release: installing ${#packages[@]} packages into the build root"
  start=$SECONDS
  # (unsafe-io: no fsync per file; the layer is kept only once the install has succeeded)
  orl_in_root "$root" apt-get install -y -qq --no-install-recommends -o DPkg::Options::=--force-unsafe-io "${packages[@]}" >"$run/install.log" 2>&1 ||
    { tail -30 "$run/install.log"; orl_result build-root 1; orl_finish; }
  echo "lane $release: build root ready in $((SECONDS - start)) s"
  orl_root_stop "$root"
  rm -rf "$root/src"
  orl_root_umount 1
  umount "$root"
  orl_mounts=()
  find "$cache" -maxdepth 1 -name 'build-*' -exec rm -rf {} +
  mv "$run/upper" "$layer"
else
  orl_root_stop "$root"
  orl_root_umount 1
  umount "$root"
  orl_mounts=()
  rm -rf "$run/upper"
fi
rm -rf "$run/work"
# The build root: the clean root with the packages' layer, and a clean clone.
orl_root_mount "$root" "$layer:$base" "$run" "$cache/archives"
mkdir -p "$root/src"
git clone -q --no-hardlinks "$tree" "$root/src" || { orl_result clone 1; orl_finish; }
touch "$layer"
modules=$(realpath web/node_modules 2>/dev/null) && [ -d "$modules" ] ||
  { echo "lane $release: web/node_modules is missing: run make deps"; orl_result web-packages 1; orl_finish; }
# (an overlay: the build writes its config bundle there, and this tree's packages stay as they are)
mkdir -p "$root/src/web/node_modules" "$run/modules-upper" "$run/modules-work"
orl_mnt -t overlay overlay -o "lowerdir=$modules,upperdir=$run/modules-upper,workdir=$run/modules-work" \
  "$root/src/web/node_modules"
# The Node make deps chose for the web build (Debian 13's nodejs 20.19 is older than the lock file
# wants, so there too make deps installs the pinned one from the npm registry): this tree's.
source scripts/node_env.sh
tools_env=()
if [ -x "$ORL_NODE_BIN/node" ]; then
  mkdir -p "$root/src/.tools"
  orl_mnt --bind -o ro "$ORL_TOOLS_DIR" "$root/src/.tools"
  tools_env=(ORL_TOOLS_DIR=/src/.tools)
fi

# The release's clang-format gives the committed format too (Debian 12's is 14, 13's is 19).
orl_in_root "$root" bash -c 'cd /src && clang-format --version && bash scripts/suites/10-format.sh /tmp/format.counts' \
  >"$run/format.log" 2>&1
status=$?
sed "s/^/lane $release: format: /" "$run/format.log" | grep -v ': format: $' | head -20
orl_result format "$status"

echo "lane $release: release build of a clean clone ($(git log -1 --format=%h))"
start=$SECONDS
orl_in_root "$root" env CI=true JOBS="$jobs" "${tools_env[@]}" bash -euo pipefail -c '
  cd /src
  bash scripts/web_build.sh
  cmake --preset release -DORL_BUILD_BENCH=OFF >/dev/null
  cmake --build --preset release -j "$JOBS" >build/release-build.log 2>&1 || { tail -40 build/release-build.log; exit 1; }
' 2>&1 | sed "s/^/lane $release: /"
status=${PIPESTATUS[0]}
orl_result build "$status"
echo "lane $release: built in $((SECONDS - start)) s"
[ "$status" -eq 0 ] || orl_finish

# Tests known to fail on this release for a reason still open (scripts/lane-known-failures).
known=()
while read -r r regex reason; do
  [ "$r" = "$release" ] || continue
  known+=("$regex")
  orl_skip "lane $release: $regex" "$reason"
done < <(grep -v '^#' scripts/lane-known-failures | grep -v '^ *$')
exclude=(-LE e2e)
[ "${#known[@]}" -eq 0 ] || exclude+=(-E "$(IFS='|'; echo "${known[*]}")")

echo "lane $release: ctest in the release build, under Xvfb"
start=$SECONDS
# A login session's runtime directory, as 20-ctest gives its tests and a real session has: without
# one GLib and the accessibility bus fall back to the cache directory, which several tests point at
# scratch directories they remove while other tests' web processes still bind what is in them.
orl_in_root_isolated "$root" env NO_AT_BRIDGE=1 WEBKIT_A11Y_BUS_ADDRESS= bash -c '
  cd /src
  export XDG_RUNTIME_DIR=$(mktemp -d)
  xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
    ctest --test-dir build/release --output-on-failure -j "$0" "${@:1}" --output-junit /src/build/lane.xml
' "$jobs" "${exclude[@]}" >"$run/ctest.log" 2>&1
status=$?
grep -E '^[0-9]+% tests passed|The following tests FAILED|^\s+[0-9]+ - .*(Failed|Timeout|Exception)' "$run/ctest.log" | sed "s/^/lane $release: /"
[ "$status" -eq 0 ] || grep -B2 -A40 -E '\*\*\*Failed|\*\*\*Timeout' "$run/ctest.log" | head -200
if [ -f "$root/src/build/lane.xml" ]; then
  python3 scripts/junit_counts.py "$root/src/build/lane.xml" "$run/counts"
  orl_add_counts "$run/counts" "lane $release"
  read -r _ f _ < <(head -n 1 "$run/counts")
  [ "$status" -eq 0 ] || [ "$f" -gt 0 ] || orl_result ctest 1
else
  orl_result ctest 1
fi
echo "lane $release: ctest took $((SECONDS - start)) s"

echo "lane $release: make package in the root"
orl_in_root "$root" bash -c 'cd /src && bash scripts/package.sh' >"$run/package.log" 2>&1
status=$?
[ "$status" -eq 0 ] || cat "$run/package.log"
orl_result package "$status"
deb=$(tail -1 "$run/package.log")
deb=$root$deb
[ "$status" -eq 0 ] && [ -f "$deb" ] || orl_finish
echo "lane $release: $(basename "$deb")"
orl_in_root "$root" bash /src/scripts/package_checks.sh contents "${deb#"$root"}"
orl_result contents $?
bash scripts/package_checks.sh hardening "$deb"
orl_result hardening $?

mkdir -p build/lane$release
cp "$deb" build/lane$release/
deb=$PWD/build/lane$release/$(basename "$deb")
# The installed package on a second clean root of the release.
ORL_PACKAGE_CHECK_NS= bash scripts/package-check.sh --release "$release" "$deb"
orl_result clean-root-install $?
orl_finish
