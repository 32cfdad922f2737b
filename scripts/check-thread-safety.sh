#!/usr/bin/env bash
# Builds the library, the service and the simulator with clang and its
# thread-safety analysis as errors: every member marked GUARDED_BY is touched
# only with its mutex held, every function marked REQUIRES is called only
# with its mutex held (common/annotated_mutex.h).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/thread-safety
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVIMRA_SANITIZE= \
  -DCMAKE_CXX_FLAGS="-Wthread-safety -Werror=thread-safety" \
  -DVIMRA_BUILD_TESTS=OFF -DVIMRA_BUILD_BENCHMARKS=OFF -DVIMRA_BUILD_FUZZERS=OFF >/dev/null
cmake --build "$build" --target vimraext kevo-servis ecr-simulator
