#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh

# A fresh tree with the default generator builds too (not only Ninja).
scripts/check-default-generator.sh
# That Release tree also makes the Debian package, installed and started in a
# throw-away root.
scripts/test-package.sh build/default-generator
# clang's thread-safety analysis over the library, the service and the
# simulator: the locks the annotations name are held where they say.
scripts/check-thread-safety.sh

build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVIMRA_SANITIZE=address,undefined -DVIMRA_BUILD_BENCHMARKS=OFF
cmake --build "$build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j2 --timeout 300

# The library's and the service's threads once more, under ThreadSanitizer.
scripts/test-tsan.sh -j2 --timeout 300
