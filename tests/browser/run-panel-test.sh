#!/usr/bin/env bash
# Runs a browser test (panel.test.mjs unless BROWSER_TEST names another) from
# a folder of the build tree: its npm packages, pinned by package-lock.json,
# are installed there once (no install scripts run, no browser is downloaded:
# the test uses Debian's Chromium).
#   run-panel-test.sh WORK_DIR ECR_SIMULATOR KEVO_SERVIS [SCREENSHOT.png]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1
shift
mkdir -p "$work"
cp "$here/package.json" "$here/package-lock.json" "$here"/*.test.mjs "$work/"
cd "$work"
if ! cmp -s package-lock.json node_modules/.installed-lock.json; then
  npm ci --no-audit --no-fund --ignore-scripts --loglevel=error
  cp package-lock.json node_modules/.installed-lock.json
fi
exec node "${BROWSER_TEST:-panel.test.mjs}" "$@"
