#!/usr/bin/env bash
# The web client: lint, format and type checks (one test each), the jsdom unit tests, and the checks
# of the built output (the document, the stylesheet, the builds, and the screens in a real browser).
set -uo pipefail
cd "$(dirname "$0")/../../web"
source ../scripts/node_env.sh # the Node make deps chose
source ../scripts/suite_counts.sh
orl_counts "$1" web

# Chromium (the checks in a real browser) makes $XDG_CONFIG_HOME/chromium/Crash Reports whatever
# profile it is given, and its libraries write to $XDG_CACHE_HOME: scratch ones keep the user's home
# as it was (npm reads ~/.npmrc, which stays where it is).
browser_dirs=$(mktemp -d)
trap 'rm -rf "$browser_dirs"' EXIT
export XDG_CONFIG_HOME=$browser_dirs/config XDG_CACHE_HOME=$browser_dirs/cache
# Installed packages must match the lock file (a pull may have added one). A linked node_modules
# belongs to another tree, which is left for its owner to reinstall; the checks below show whether
# what is there is enough.
if [ ! -d node_modules ] || ! npm ls --depth=0 >/dev/null 2>&1; then
  if [ -L node_modules ]; then
    echo "web: warning: node_modules (-> $(readlink node_modules)) does not match package-lock.json;"
    echo "web: run 'npm ci' there"
  else
    orl_npm "installing the web client's packages" ci --no-audit --no-fund || { orl_result packages 1; orl_finish; }
  fi
fi
if [ ! -f dist/index.html ]; then
  npm run --silent build || { orl_result build 1; orl_finish; }
fi

check() {
  local name=$1
  shift
  echo "--- web: $name"
  "$@"
  orl_result "$name" $?
}

check lint node_modules/.bin/eslint --max-warnings 0 .
check format node_modules/.bin/prettier --check .
check types node_modules/.bin/tsc --noEmit

# Vitest's own counts; a run that produced no report (a crash) counts as one failure.
vitest_suite() {
  local name=$1 config=$2 report
  report=$(mktemp --suffix=.json)
  echo "--- web: $name"
  node_modules/.bin/vitest run --config "$config" --reporter=default --reporter=json \
    --outputFile.json="$report"
  local status=$?
  local counts
  # The counts, then one line for each skipped (or to-do) test.
  counts=$(node -e '
    const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    console.log(r.numPassedTests, r.numFailedTests + (r.success || r.numFailedTests ? 0 : 1),
                r.numPendingTests + r.numTodoTests);
    for (const file of r.testResults)
      for (const t of file.assertionResults)
        if (["pending", "skipped", "todo"].includes(t.status))
          console.log(`skipped: ${process.argv[2]}: ${t.fullName}: marked ${t.status} in Vitest`);
  ' "$report" "$name" 2>/dev/null) || counts="0 1 0"
  echo "$counts" >"$report"
  orl_add_counts "$report"
  rm -f "$report"
  read -r _ f _ < <(head -n 1 <<<"$counts")
  if [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then orl_result "$name" 1; fi
}

# Sizes of the three files, raw and as Brotli at quality 11 (for the record, not a test).
if command -v brotli >/dev/null; then
  for f in dist/index.html dist/assets/*; do
    echo "--- web: size ${f#dist/}: $(wc -c <"$f") bytes, brotli-11 $(brotli -q 11 -c "$f" | wc -c) bytes"
  done
fi

vitest_suite unit vite.config.ts
vitest_suite dist vitest.dist.config.ts
orl_finish
