#!/usr/bin/env bash
# clang-format check over every tracked C++ file: one test per file. The tracked files come from git
# and the formatter is the release's clang-format (scripts/toolchain.sh); without either the suite
# fails naming what is missing, and a formatter that cannot read a file or .clang-format is reported
# as that, not as a file left unformatted.
set -uo pipefail
out=$(realpath -m "$1")
cd "$(dirname "$0")/../.."
source scripts/toolchain.sh
fail() {
  echo "format: $*"
  echo "0 1" >"$out"
  exit 1
}
orl_require format git "$ORL_CLANG_FORMAT" || fail "cannot check the formatting"
files=$(mktemp)
trap 'rm -f "$files"' EXIT
git ls-files -z '*.cpp' '*.hpp' '*.h' '*.cc' >"$files" 2>/dev/null || fail "$PWD is not a git checkout: git ls-files lists the files to check"
[ -s "$files" ] || fail "git ls-files lists no C++ file in $PWD"
passed=0
failed=0
while IFS= read -r -d '' file; do
  [ -f "$file" ] || continue
  if log=$("$ORL_CLANG_FORMAT" --dry-run -Werror "$file" 2>&1); then
    passed=$((passed + 1))
  elif grep -q -- '-Wclang-format-violations' <<<"$log"; then
    echo "not formatted: $file (run: make format)"
    failed=$((failed + 1))
  else
    echo "$ORL_CLANG_FORMAT failed on $file:"
    echo "$log" | head -5
    failed=$((failed + 1))
  fi
done <"$files"
echo "$passed $failed" >"$out"
[ "$failed" -eq 0 ]
