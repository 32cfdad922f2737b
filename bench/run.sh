#!/bin/sh
# Builds the benchmarks as Release without sanitizers into build-bench and runs
# each. Arguments go to every benchmark; without any, each runs ten
# interleaved repetitions and prints their aggregates, which keeps the
# figures comparable on a busy machine (compare the CPU medians).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD="$ROOT/build-bench"
JOBS=${BENCH_JOBS:-2}

# Every benchmark program, in the order they run.
TARGETS="
protection_bench
connection_bench
"

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIMRA_SANITIZE= \
  -DVIMRA_BUILD_TESTS=ON -DVIMRA_BUILD_BENCHMARKS=ON -DVIMRA_BUILD_FUZZERS=OFF
# shellcheck disable=SC2086
# connection_bench drives the simulated ECR, so that is built too.
cmake --build "$BUILD" -j"$JOBS" --target $TARGETS ecr-simulator

if [ "$#" -eq 0 ]; then
  set -- --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true
fi

for target in $TARGETS; do
  echo "== $target"
  "$BUILD/bin/$target" "$@"
done
