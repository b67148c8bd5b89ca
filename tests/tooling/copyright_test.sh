#!/usr/bin/env bash
# scripts/make_copyright.py: the copyright file gets a paragraph, with the licence text, for each
# bundled npm package of the list the web build writes; the check fails when the file lacks a
# bundled package, or has it with another version or without its licence text; a package without
# a licence text is refused rather than listed bare.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
make=$ROOT/scripts/make_copyright.py
template=$ROOT/cmake/debian/copyright.in
pkg() { printf '{"name": "%s", "version": "%s", "license": "MIT", "license_text": "MIT License\\n\\nCopyright (c) %s authors\\n\\nPermission is hereby granted.\\n"}' "$1" "$2" "$1"; }
echo "[$(pkg alpha 1.0.0), $(pkg "@scope/beta" 2.1.0)]" >"$SCRATCH/two.json"
echo "[$(pkg alpha 1.0.0), $(pkg "@scope/beta" 2.1.0), $(pkg gamma 3.0.0)]" >"$SCRATCH/three.json"
echo "[$(pkg alpha 1.0.1), $(pkg "@scope/beta" 2.1.0)]" >"$SCRATCH/newer.json"

python3 "$make" "$template" "$SCRATCH/two.json" "$SCRATCH/copyright" || fail "could not write the copyright file"
grep -q '^Files: embedded/web-client/@scope/beta/\*$' "$SCRATCH/copyright" || fail "no paragraph for @scope/beta"
grep -q '^Copyright: alpha authors$' "$SCRATCH/copyright" || fail "alpha's holder not taken from its licence"
grep -q '^ Permission is hereby granted.$' "$SCRATCH/copyright" || fail "the licence text is not in the file"
head -1 "$SCRATCH/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
  fail "the file does not start with the DEP-5 header"
python3 "$make" --check "$SCRATCH/copyright" "$SCRATCH/two.json" || fail "the check refused the file it was made for"

# A bundle with one more package, or a newer one, than the file lists.
code=0
out=$(python3 "$make" --check "$SCRATCH/copyright" "$SCRATCH/three.json") || code=$?
[ "$code" -ne 0 ] && grep -q 'gamma 3.0.0 is bundled but has no paragraph' <<<"$out" || fail "a missing package passed: $out"
code=0
out=$(python3 "$make" --check "$SCRATCH/copyright" "$SCRATCH/newer.json") || code=$?
[ "$code" -ne 0 ] && grep -q 'alpha: the paragraph is not for version 1.0.1' <<<"$out" || fail "a stale version passed: $out"
# A paragraph whose licence text was cut.
sed '/^ Permission is hereby granted.$/d' "$SCRATCH/copyright" >"$SCRATCH/cut"
code=0
out=$(python3 "$make" --check "$SCRATCH/cut" "$SCRATCH/two.json") || code=$?
[ "$code" -ne 0 ] && grep -q "lacks the package's licence text" <<<"$out" || fail "a cut licence text passed: $out"
# No licence text at all: refused.
echo '[{"name": "bare", "version": "1.0.0", "license": "MIT", "license_text": ""}]' >"$SCRATCH/bare.json"
code=0
out=$(python3 "$make" "$template" "$SCRATCH/bare.json" "$SCRATCH/bare" 2>&1) || code=$?
[ "$code" -ne 0 ] && grep -q 'bare 1.0.0 ships no licence text' <<<"$out" || fail "a package without licence text was listed: $out"
echo "copyright: bundled packages listed with their texts; missing, stale and cut ones caught"
