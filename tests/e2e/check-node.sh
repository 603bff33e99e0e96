#!/usr/bin/env bash
# Checks that the Node.js on PATH is new enough for the pinned browser driver: the lowest major
# version the locked playwright-core allows (its engines field in package-lock.json).
# Exits non-zero with a message saying what is needed when it is older, or missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
name=check-node.sh

if ! command -v node >/dev/null; then
    echo "$name: Node.js is not installed; scripts/install-deps.sh browser installs Debian's nodejs and npm" >&2
    exit 1
fi
node - "$here/package-lock.json" <<'JS'
const [lockPath] = process.argv.slice(2);
const lock = require(lockPath);
const driver = lock.packages['node_modules/playwright-core'];
const range = (driver.engines && driver.engines.node) || '';
const match = /^>=\s*(\d+)/.exec(range);
const needed = match ? Number(match[1]) : 0;
const found = Number(process.versions.node.split('.')[0]);
if (found < needed) {
    console.error(`check-node.sh: playwright-core ${driver.version} (pinned in tests/e2e/package.json) ` +
        `needs Node.js ${range}, but ${process.execPath} is ${process.version}. ` +
        `Install a Node.js of major version ${needed} or newer first in PATH, or pin a ` +
        `playwright-core whose engines field allows ${process.version}.`);
    process.exit(1);
}
JS
