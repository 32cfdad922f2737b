#!/usr/bin/env bash
# Runs the control page's browser test (panel.test.mjs) from a folder of the
# build tree: its npm packages, pinned by package-lock.json, are installed
# there once (no install scripts run, no browser is downloaded: the test uses
# Debian's Chromium).
#   run-panel-test.sh WORK_DIR ECR_SIMULATOR KEVO_SERVIS [SCREENSHOT.png]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1
shift
mkdir -p "$work"
cp "$here/package.json" "$here/package-lock.json" "$here/panel.test.mjs" "$work/"
cd "$work"
if ! cmp -s package-lock.json node_modules/.installed-lock.json; then
  npm ci --no-audit --no-fund --ignore-scripts --loglevel=error
  cp package-lock.json node_modules/.installed-lock.json
fi
exec node panel.test.mjs "$@"
