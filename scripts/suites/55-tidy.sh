#!/usr/bin/env bash
# The release's clang-tidy (scripts/toolchain.sh) with the checks of .clang-tidy over every C++ source of the dev build's compile
# database under desktop/, server/ and tests/ (generated sources are left out), in parallel. One
# test per file; with CI set, any warning fails its file.
set -uo pipefail
out=$(realpath -m "$1")
cd "$(dirname "$0")/../.."
root=$(pwd)
db=build/dev
source scripts/toolchain.sh
if ! orl_require tidy "$ORL_CLANG_TIDY"; then
  echo "0 1" >"$out"
  exit 1
fi
export ORL_CLANG_TIDY
# The generated headers the sources include exist only once the tree is built.
{ cmake --preset dev >/dev/null && cmake --build --preset dev -j "$(nproc)" >/dev/null; } || {
  echo "the dev build failed: run make build"
  echo "0 1" >"$out"
  exit 1
}
strict=()
if [ -n "${CI:-}" ] && [ "${CI}" != "false" ]; then strict=(--warnings-as-errors='*'); fi
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
export root results db
tidy_one() {
  local file=$1 log
  log="$results/$(echo "$file" | tr / _)"
  if "$ORL_CLANG_TIDY" -p "$db" --quiet --extra-arg=-Wno-unknown-warning-option "${@:2}" "$file" \
    >"$log" 2>&1; then
    touch "$log.ok"
  fi
}
export -f tidy_one
python3 - "$db/compile_commands.json" "$root" <<'PY' | xargs -0 -r -P "$(nproc)" -I{} \
  bash -c 'tidy_one "$@"' _ {} "${strict[@]}"
import json, os, sys
root = sys.argv[2]
seen = set()
for entry in json.load(open(sys.argv[1])):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    rel = os.path.relpath(path, root)
    if rel.split(os.sep)[0] in ("desktop", "server", "tests") and path not in seen:
        seen.add(path)
        sys.stdout.write(path + "\0")
PY
passed=0
failed=0
for log in "$results"/*; do
  case "$log" in *.ok) continue ;; esac
  if grep -q 'warning:\|error:' "$log"; then
    cat "$log"
  fi
  if [ -e "$log.ok" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
done
echo "$passed $failed" >"$out"
[ "$failed" -eq 0 ]
