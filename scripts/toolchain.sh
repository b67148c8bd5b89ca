# The toolchain and the versioned libraries, named once for every Debian release the project builds
# on (12 and 13): sourced by scripts/deps.sh and the test suites; cmake/toolchain.cmake reads the
# same ORL_* lines below (keep them plain NAME=value).
#
# Debian's unversioned clang packages follow each release's default LLVM (14 on Debian 12, 19 on
# Debian 13), so the tools are called by their unversioned names. Boost is the release's default
# libboost-dev when that is new enough, else the newest versioned libboost1.NN-dev the archive has.
ORL_BOOST_MIN=1.81
ORL_CLANG_MIN=14
ORL_CC=clang
ORL_CXX=clang++
ORL_CLANG_FORMAT=clang-format
ORL_CLANG_TIDY=clang-tidy

# The Debian packages of the clang toolchain (compilers, sanitizer runtime, format, tidy).
orl_clang_packages() { echo clang libclang-rt-dev clang-format clang-tidy; }

# version_ge A B: A >= B for dotted versions.
orl_version_ge() { dpkg --compare-versions "$1" ge "$2"; }

# The Boost development package for this machine's archive; empty when apt knows none that is new
# enough (apt-get update not run yet, or a release too old).
orl_boost_package() {
  local candidate best='' best_version='' name version
  candidate=$(apt-cache policy libboost-dev 2>/dev/null | sed -n 's/^ *Candidate: //p')
  # 1.83.0.2 -> 1.83: the default package's version is Boost's own, with Debian's suffix.
  if [ -n "$candidate" ] && [ "$candidate" != "(none)" ] &&
    orl_version_ge "$(echo "$candidate" | sed 's/^[0-9]*://; s/^\([0-9]*\.[0-9]*\).*/\1/')" "$ORL_BOOST_MIN"; then
    echo libboost-dev
    return 0
  fi
  while read -r name; do
    version=${name#libboost}
    version=${version%-dev}
    orl_version_ge "$version" "$ORL_BOOST_MIN" || continue
    apt-cache policy "$name" 2>/dev/null | grep "^ *Candidate: [0-9]" >/dev/null || continue
    if [ -z "$best" ] || orl_version_ge "$version" "$best_version"; then
      best=$name
      best_version=$version
    fi
  done < <(apt-cache pkgnames libboost1. 2>/dev/null | grep -E '^libboost1\.[0-9]+-dev$' | sort -u)
  echo "$best"
}

# orl_require WHO TOOL...: every TOOL is a command here, else one line per missing tool naming it
# (and the package that has it), and status 1.
orl_require() {
  local who=$1 tool missing=0
  shift
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "$who: $tool is missing (Debian package $(orl_package_of "$tool")): run make deps"
      missing=1
    fi
  done
  return "$missing"
}

orl_package_of() {
  case "$1" in
    "$ORL_CC" | "$ORL_CXX") echo clang ;;
    *) echo "$1" ;;
  esac
}
