#!/usr/bin/env bash
# Configures a fresh tree with CMake's default generator and builds the library
# and the service. Ninja's single build graph orders rules across directories
# by itself; other generators need the target-level dependencies, so a missing
# one shows here and not in the Ninja builds of the other scripts.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/default-generator
rm -rf "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVIMRA_SANITIZE= \
  -DVIMRA_BUILD_TESTS=OFF -DVIMRA_BUILD_BENCHMARKS=OFF -DVIMRA_BUILD_FUZZERS=OFF >/dev/null
cmake --build "$build" -j2 --target vimraext kevo-servis ecr-simulator
