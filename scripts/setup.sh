#!/usr/bin/env bash
# Installs the Debian 12 packages this project builds, tests and runs with,
# and the browser test's npm packages.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config ccache   # build tools
  qtbase5-dev                               # library: Qt 5.15 core and network
  libssl-dev openssl                        # library: OpenSSL 3 libcrypto; openssl CLI makes the test PKI
  libboost1.81-dev libboost-json1.81-dev    # service: Asio, Beast, Boost.JSON
  libsqlite3-dev                            # service: the payment journal (SQLite C interface)
  prometheus-cpp-dev                        # service: the metrics registry and its text format
  libgtest-dev libgmock-dev                 # tests
  libbenchmark-dev                          # benchmarks
  clang-14 libclang-rt-14-dev               # fuzz targets (libFuzzer), the thread-safety build
  curl ca-certificates                      # the run command's first sale
  python3-jsonschema python3-yaml           # tests: the API description against the service
  prometheus                                # tests: promtool checks the metrics scrape
  chromium                                  # the simulator control page's browser test
  dpkg-dev file                             # the Debian package: dpkg-shlibdeps finds its runtime dependencies
)
# The browser test's driver (puppeteer-core from npm) runs on Node.js; a
# machine that has node and npm from elsewhere keeps them.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
# "setup.sh bench": also what bench/run.sh compares the service with.
if [ "${1:-}" = bench ]; then
  packages+=(nginx-light wrk)               # HTTP baseline server and load generator
fi
# "setup.sh format": also the formatter scripts/format.sh runs.
if [ "${1:-}" = format ]; then
  packages+=(clang-format-14)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# The browser test's npm packages, pinned by tests/browser/package-lock.json:
# the only download besides Debian's, so that the tests need no network.
"$(dirname "$0")/../tests/browser/npm-packages.sh" install
