#!/usr/bin/env bash
# The Debian package: make package (hardened release build, CPack, lintian -I with nothing beyond
# the documented false positives), what the package holds (scripts/package_checks.sh), hardening-check
# on its executable, the same bytes from a copy of the tree at another path, and its install with
# apt-get into clean Debian 12 and Debian 13 roots where the installed shell must open its window
# (scripts/package-check.sh; the roots are cached in .cache/debian12/ and .cache/debian13/).
set -uo pipefail
cd "$(dirname "$0")/../.."
source scripts/suite_counts.sh
orl_counts "$1" packaging

echo "--- packaging: make package and lintian"
# make package leaves nothing in the temporary directory (lintian, cpack and the build clean up).
package_tmp=$(mktemp -d)
deb=$(TMPDIR=$package_tmp bash scripts/package.sh | tail -1)
orl_result package "${PIPESTATUS[0]}"
left=$(ls -A "$package_tmp")
[ -z "$left" ] || echo "make package left in TMPDIR: $left"
rm -rf "$package_tmp"
orl_result package-temporary-files "$([ -z "$left" ]; echo $?)"
[ -f "$deb" ] || orl_finish

echo "--- packaging: contents of $(basename "$deb")"
bash scripts/package_checks.sh contents "$deb"
orl_result contents $?
echo "--- packaging: hardening of the packaged executable"
bash scripts/package_checks.sh hardening "$deb"
orl_result hardening $?

echo "--- packaging: the same bytes from a copy of the tree at another path"
reproducible() {
  local other tree again
  other=$(mktemp -d /tmp/orl-reproducible.XXXXXX)
  trap 'rm -rf "$other"' RETURN
  tree=$other/a/tree/at/another/path
  mkdir -p "$tree"
  # The tree's own files (tracked, and new ones not ignored), without any build output.
  git ls-files -z -co --exclude-standard | grep -zv '^web/node_modules$' | tar --null -T - -cf - | tar -C "$tree" -xf -
  ln -s "$(realpath web/node_modules)" "$tree/web/node_modules"
  # The copy has no tools directory of its own: it uses this tree's pinned Node, if there is one.
  local tools
  tools=$(source scripts/node_env.sh && echo "$ORL_TOOLS_DIR")
  (cd "$tree" && export ORL_TOOLS_DIR="$tools" && bash scripts/web_build.sh && bash scripts/package.sh) \
    >"$other/log" 2>&1 ||
    { cat "$other/log"; return 1; }
  again=$(tail -1 "$other/log")
  if ! cmp "$deb" "$again"; then
    diff <(dpkg-deb -c "$deb") <(dpkg-deb -c "$again")
    mkdir "$other/one" "$other/two"
    dpkg-deb -R "$deb" "$other/one" && dpkg-deb -R "$again" "$other/two" && diff -r "$other/one" "$other/two"
    return 1
  fi
  echo "$(basename "$deb"): the same $(stat -c %s "$deb") bytes built in $tree"
}
reproducible
orl_result reproducible $?

echo "--- packaging: install into a clean Debian 12 root"
bash scripts/package-check.sh "$deb"
code=$?
if [ "$code" -eq 77 ]; then
  orl_skip clean-root "the install into a clean Debian 12 root needs root"
else
  orl_result clean-root "$code"
fi
echo "--- packaging: the same package installs into a clean Debian 13 root"
bash scripts/package-check.sh --release 13 "$deb"
code=$?
if [ "$code" -eq 77 ]; then
  orl_skip clean-root-13 "the install into a clean Debian 13 root needs root"
else
  orl_result clean-root-13 "$code"
fi
orl_finish
