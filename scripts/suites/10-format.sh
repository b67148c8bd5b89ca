#!/usr/bin/env bash
# clang-format check over every tracked C++ file: one test per file.
set -uo pipefail
cd "$(dirname "$0")/../.."
passed=0
failed=0
while IFS= read -r -d '' file; do
  [ -f "$file" ] || continue
  if clang-format-14 --dry-run -Werror "$file" 2>/dev/null; then
    passed=$((passed + 1))
  else
    echo "not formatted: $file (run: make format)"
    failed=$((failed + 1))
  fi
done < <(git ls-files -z '*.cpp' '*.hpp' '*.h' '*.cc')
echo "$passed $failed" >"$1"
[ "$failed" -eq 0 ]
