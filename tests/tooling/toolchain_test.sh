#!/usr/bin/env bash
# The toolchain named once (scripts/toolchain.sh): make deps asks for no versioned clang and for a
# Boost the archive has and CMake accepts; the format and tidy suites name a missing git,
# clang-format or clang-tidy instead of reporting 0 passed 0 failed or blaming the files; a
# formatter that cannot read .clang-format is reported as that.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$ROOT/scripts/toolchain.sh"

# What deps.sh would install on this machine's release.
mapfile -t packages < <(cd "$ROOT" && bash scripts/deps.sh --print)
[ "${#packages[@]}" -gt 10 ] || fail "deps.sh --print printed ${#packages[@]} packages"
declare -A offered
while read -r name candidate; do offered[$name]=$candidate; done < <(
  apt-cache policy "${packages[@]}" 2>/dev/null | awk '/^[^ ]/ {sub(":$", "", $1); p = $1} /^ *Candidate:/ {print p, $2}')
for p in "${packages[@]}"; do
  case "$p" in
    clang-[0-9]* | clang-format-[0-9]* | clang-tidy-[0-9]* | libclang-rt-[0-9]*-dev)
      fail "deps.sh names the versioned $p; the release's default clang is wanted" ;;
  esac
  [[ "${offered[$p]:-}" == [0-9]* ]] || [ "$p" = nodejs ] || [ "$p" = npm ] ||
    fail "deps.sh asks for $p, which apt here does not offer"
done
boost=$(printf '%s\n' "${packages[@]}" | grep -E '^libboost(1\.[0-9]+)?-dev$') ||
  fail "deps.sh asks for no Boost development package"
[ "$(wc -l <<<"$boost")" -eq 1 ] || fail "deps.sh asks for more than one Boost: $boost"
# The Boost it asks for is the one CMake finds, and is new enough.
found=$(sed -n 's/^#define BOOST_LIB_VERSION "\([0-9_]*\)"/\1/p' /usr/include/boost/version.hpp | tr _ .)
if dpkg-query -W -f='${db:Status-Abbrev}' "$boost" 2>/dev/null | grep -q '^ii'; then
  orl_version_ge "$found" "$ORL_BOOST_MIN" || fail "the installed Boost is $found, older than $ORL_BOOST_MIN"
fi

# path_without TOOL...: a directory with every command of /usr/bin and /bin except those named.
path_without() {
  local dir=$SCRATCH/bin-$(echo "$@" | tr ' ' _) f name
  mkdir -p "$dir"
  for f in /usr/bin/* /bin/*; do
    name=${f##*/}
    [[ " $* " == *" $name "* ]] && continue
    [ -e "$dir/$name" ] || ln -s "$f" "$dir/$name"
  done
  echo "$dir"
}

tree=$SCRATCH/tree
copy_tree "$tree" scripts .clang-format desktop/lib/base
git -C "$tree" init -q && git -C "$tree" add -A
# suite_run NAME PATH: runs one suite with that PATH; sets $out (its output), $counts, $code.
suite_run() {
  code=0
  out=$(cd "$tree" && PATH=$2 bash "scripts/suites/$1.sh" "$SCRATCH/counts" 2>&1) || code=$?
  counts=$(cat "$SCRATCH/counts" 2>/dev/null || echo none)
}
expect_failure() {
  [ "$code" -ne 0 ] || fail "$1: the suite passed: $out"
  [ "$counts" = "0 1 0" ] || fail "$1: the suite counted '$counts', not one failure: $out"
  grep -q -- "$2" <<<"$out" || fail "$1: the suite did not say '$2': $out"
  if grep -q 'not formatted:' <<<"$out"; then fail "$1: the suite blamed the files: $out"; fi
}

suite_run 10-format "$(path_without git)"
expect_failure "format without git" "git is missing"
suite_run 10-format "$(path_without "$ORL_CLANG_FORMAT")"
expect_failure "format without clang-format" "$ORL_CLANG_FORMAT is missing"
suite_run 55-tidy "$(path_without "$ORL_CLANG_TIDY")"
expect_failure "tidy without clang-tidy" "$ORL_CLANG_TIDY is missing"

# With everything there: the copied files pass, a misformatted one is named, a broken
# .clang-format is reported as the formatter's failure.
suite_run 10-format "$PATH"
[ "$code" -eq 0 ] || fail "format on clean files: $out"
read -r passed failed _ <<<"$counts"
[ "$passed" -gt 0 ] && [ "$failed" -eq 0 ] || fail "format on clean files counted '$counts'"
victim=$(cd "$tree" && git ls-files '*.cpp' | head -1)
printf 'int   misformatted ;\n' >>"$tree/$victim"
suite_run 10-format "$PATH"
grep -q "not formatted: $victim" <<<"$out" || fail "the misformatted $victim was not named: $out"
[ "$counts" = "$((passed - 1)) 1 0" ] || fail "one misformatted file counted '$counts'"
git -C "$tree" checkout -q -- "$victim"
echo 'ColumnLimit: [' >"$tree/.clang-format"
suite_run 10-format "$PATH"
[ "$code" -ne 0 ] || fail "format passed with a broken .clang-format"
grep -q "$ORL_CLANG_FORMAT failed on" <<<"$out" || fail "a broken .clang-format not reported as such: $out"
if grep -q 'not formatted:' <<<"$out"; then fail "a broken .clang-format blamed on the files: $out"; fi
echo "toolchain: unversioned clang, Boost $found ($boost); missing git, clang-format, clang-tidy named"
