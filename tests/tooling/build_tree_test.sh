#!/usr/bin/env bash
# scripts/build.sh: a build tree copied to another path is named as such with what to do (make
# clean) before CMake fails on its cache, and a built tree builds nothing again.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
a=$SCRATCH/a
mkdir -p "$a/scripts"
cp "$ROOT/scripts/build.sh" "$a/scripts/"
cat >"$a/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(copied C)
file(WRITE ${CMAKE_BINARY_DIR}/hello.c "int main(void) { return 0; }\n")
add_executable(hello ${CMAKE_BINARY_DIR}/hello.c)
CMAKE
cat >"$a/CMakePresets.json" <<'JSON'
{ "version": 6, "configurePresets": [{ "name": "dev", "binaryDir": "${sourceDir}/build/dev" }],
  "buildPresets": [{ "name": "dev", "configurePreset": "dev" }] }
JSON
(cd "$a" && bash scripts/build.sh dev >/dev/null) || fail "the small project did not build"
again=$(cd "$a" && bash scripts/build.sh dev)
grep -q Linking <<<"$again" && fail "a built tree linked again: $again"
cp -a "$a" "$SCRATCH/b"
code=0
out=$(cd "$SCRATCH/b" && bash scripts/build.sh dev 2>&1) || code=$?
[ "$code" -eq 1 ] || fail "the copied tree gave exit $code: $out"
grep -q "was configured for the tree in $a, not this one in $SCRATCH/b" <<<"$out" || fail "no word on the copy: $out"
grep -q "Run make clean" <<<"$out" || fail "no advice to run make clean: $out"

# The real dev tree, when built: a second build links nothing, and the programs' shortcut runs no
# build tool at all.
if [ -x "$ROOT/build/dev/desktop/shell/orlendis-desktop" ]; then
  (cd "$ROOT" && bash scripts/build.sh dev >/dev/null && bash scripts/build.sh dev --programs >/dev/null)
  out=$(cd "$ROOT" && bash scripts/build.sh dev)
  grep -E 'Linking|Building' <<<"$out" && fail "a second build of build/dev did work: $out"
  out=$(cd "$ROOT" && bash scripts/build.sh dev --programs)
  [ -z "$out" ] || fail "an up-to-date make run still ran the build tool: $out"
fi
echo "build tree: copy detected, nothing rebuilt"
