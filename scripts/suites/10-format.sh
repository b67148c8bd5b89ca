#!/usr/bin/env bash
# clang-format check over every tracked C++ file: one test per file. The tracked files come from git
# and the formatter is the release's clang-format (scripts/toolchain.sh); without either the suite
# fails naming what is missing, and a formatter that cannot read a file or .clang-format is reported
# as that, not as a file left unformatted.
set -uo pipefail
cd "$(dirname "$0")/../.."
source scripts/toolchain.sh
source scripts/suite_counts.sh
orl_counts "$1" format
fail() {
  echo "format: $*"
  orl_result setup 1
  orl_finish
}
orl_require format git "$ORL_CLANG_FORMAT" || fail "cannot check the formatting"
files=$(mktemp)
trap 'rm -f "$files"' EXIT
git ls-files -z '*.cpp' '*.hpp' '*.h' '*.cc' >"$files" 2>/dev/null || fail "$PWD is not a git checkout: git ls-files lists the files to check"
[ -s "$files" ] || fail "git ls-files lists no C++ file in $PWD"
while IFS= read -r -d '' file; do
  [ -f "$file" ] || continue
  if log=$("$ORL_CLANG_FORMAT" --dry-run -Werror "$file" 2>&1); then
    orl_result "$file" 0
  elif grep -q -- '-Wclang-format-violations' <<<"$log"; then
    echo "not formatted: $file (run: make format)"
    orl_result "$file" 1
  else
    echo "$ORL_CLANG_FORMAT failed on $file:"
    echo "$log" | head -5
    orl_result "$file" 1
  fi
done <"$files"
orl_finish
