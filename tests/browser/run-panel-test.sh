#!/usr/bin/env bash
# Runs a browser test (panel.test.mjs unless BROWSER_TEST names another) with
# the npm packages scripts/setup.sh installed beside it; without them it fails
# at once and names the set-up command (the test itself never fetches
# anything).
#   run-panel-test.sh ECR_SIMULATOR KEVO_SERVIS [SCREENSHOT.png]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/npm-packages.sh" check
exec node "$here/${BROWSER_TEST:-panel.test.mjs}" "$@"
