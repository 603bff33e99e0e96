#!/usr/bin/env bash
# Runs the browser tests: installs Chromium and the test driver, serves the site (and one with
# excerpts on) on free loopback ports with copies of the small fixture import directory, runs the
# tests in headless Chromium with node's test runner, and stops them. Screenshots: BUILD/e2e/.
# Usage: run.sh [--build-dir DIR]   (default: the build directory of scripts/test.sh)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
name=run.sh

build="$root/build"
while [ $# -gt 0 ]; do
    case "$1" in
        --build-dir) build="$2"; shift 2 ;;
        -h|--help) sed -n '2,6p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 0 ;;
        *) echo "$name: unknown argument $1" >&2; exit 2 ;;
    esac
done
mkdir -p "$build"
build="$(cd "$build" && pwd)"

"$root/scripts/install-deps.sh" browser
# The driver only: playwright-core downloads no browser, the tests use Debian's Chromium.
(cd "$here" && npm ci --no-audit --no-fund --loglevel=error)

# A fresh copy each run: the crawl writes copies into it.
state="$build/e2e"
import="$state/import"
rm -rf "$import" "$state/screenshots"
mkdir -p "$state/screenshots"
cp -r "$root/tests/fixtures/e2e/import" "$import"

port="$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => {
    console.log(s.address().port); s.close(); });')"

# A second site runs with excerpts on, over its own database and a copy of the import with one
# more page, whose text holds markup.
excerptState="$build/e2e-excerpts"
excerptImport="$excerptState/import"
rm -rf "$excerptImport"
mkdir -p "$excerptState"
cp -r "$root/tests/fixtures/e2e/import" "$excerptImport"
mkdir -p "$excerptImport/notes.example"
printf '%s\n' '<html><head><title>Markup notes</title><script>var tiger = 1;</script></head>' \
    '<body><p>Write &lt;b&gt;tiger&lt;/b&gt; or &lt;script&gt;alert("tiger")&lt;/script&gt;' \
    'to see the markup as text.</p></body></html>' >"$excerptImport/notes.example/markup.html"
echo "notes.example/markup.html" >>"$excerptImport/table_small.txt"
excerptPort="$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => {
    console.log(s.address().port); s.close(); });')"

trap '"$root/scripts/serve.sh" --stop --state-dir "$state";
    "$root/scripts/serve.sh" --stop --state-dir "$excerptState"' EXIT
url="$("$root/scripts/serve.sh" --detach --port "$port" --state-dir "$state" \
    --import-dir "$import" --build-dir "$build")"
excerptUrl="$("$root/scripts/serve.sh" --detach --excerpts --port "$excerptPort" \
    --state-dir "$excerptState" --import-dir "$excerptImport" --build-dir "$build")"

echo "$name: testing $url in headless Chromium" >&2
VORNIK_E2E_URL="$url" \
VORNIK_E2E_EXCERPTS_URL="$excerptUrl" \
VORNIK_E2E_IMPORT_DIR="$import" \
VORNIK_E2E_DB_CONFIG="$state/db/vornik.conf" \
VORNIK_E2E_SITE_DIR="$root/tests/fixtures/e2e/site" \
VORNIK_E2E_SCREENSHOTS="$state/screenshots" \
    node --test --test-concurrency=1 "$here"/*.test.mjs
