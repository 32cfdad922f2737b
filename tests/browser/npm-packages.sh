#!/usr/bin/env bash
# The browser test's npm packages, exactly as package-lock.json pins them, in
# tests/browser/node_modules.
#   npm-packages.sh install   fetches them from the npm registry unless they
#                             are there already (scripts/setup.sh runs it; no
#                             install scripts run and no browser is downloaded:
#                             the test uses Debian's Chromium)
#   npm-packages.sh check     fails at once when they are missing or older than
#                             the lock file, so the test never needs the network
set -euo pipefail
cd "$(dirname "$0")"
stamp=node_modules/.installed-lock.json
installed() { cmp -s package-lock.json "$stamp"; }
case "${1:-}" in
  install)
    installed && exit 0
    npm ci --no-audit --no-fund --ignore-scripts --loglevel=error
    cp package-lock.json "$stamp"
    ;;
  check)
    installed && exit 0
    echo "the browser test's npm packages are missing or older than tests/browser/package-lock.json:" \
      "run scripts/setup.sh (it installs them with npm ci)" >&2
    exit 1
    ;;
  *)
    echo "usage: $0 install|check" >&2
    exit 2
    ;;
esac
