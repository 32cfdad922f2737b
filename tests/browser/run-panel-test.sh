#!/usr/bin/env bash
# Runs the control page's browser test (panel.test.mjs) with the npm packages
# scripts/setup.sh installed beside it; without them it fails at once and names
# the set-up command (the test itself never fetches anything).
#   run-panel-test.sh ECR_SIMULATOR KEVO_SERVIS [SCREENSHOT.png]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/npm-packages.sh" check
exec node "$here/panel.test.mjs" "$@"
