#!/usr/bin/env bash
# The release's clang-tidy (scripts/toolchain.sh) with the checks of .clang-tidy over every C++ source of the dev build's compile
# database under desktop/, server/ and tests/ (generated sources are left out), in parallel. One
# test per file; with CI set, any warning fails its file.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
db=build/dev
source scripts/toolchain.sh
source scripts/suite_counts.sh
orl_counts "$1" tidy
if ! orl_require tidy "$ORL_CLANG_TIDY"; then
  orl_result setup 1
  orl_finish
fi
export ORL_CLANG_TIDY
# The generated headers the sources include exist only once the tree is built.
{ cmake --preset dev >/dev/null && cmake --build --preset dev -j "$(nproc)" >/dev/null; } || {
  echo "the dev build failed: run make build"
  orl_result dev-build 1
  orl_finish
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
for log in "$results"/*; do
  case "$log" in *.ok) continue ;; esac
  if grep -q 'warning:\|error:' "$log"; then
    cat "$log"
  fi
  [ -e "$log.ok" ]
  orl_result "$(basename "$log")" $?
done
orl_finish
