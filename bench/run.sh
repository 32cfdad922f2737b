#!/bin/sh
# Builds the benchmarks as Release without sanitizers into build-bench and runs
# each. Arguments go to every benchmark; without any, each runs ten
# interleaved repetitions and prints their aggregates, which keeps the
# figures comparable on a busy machine (compare the CPU medians).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD="$ROOT/build-bench"
JOBS=${BENCH_JOBS:-2}

# nginx and wrk are the HTTP benchmark's baseline and load generator.
"$ROOT/scripts/setup.sh" bench

# Every Google Benchmark program, in the order they run.
TARGETS="
protection_bench
connection_bench
journal_bench
"

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIMRA_SANITIZE= \
  -DVIMRA_BUILD_TESTS=ON -DVIMRA_BUILD_BENCHMARKS=ON -DVIMRA_BUILD_FUZZERS=OFF
# shellcheck disable=SC2086
# connection_bench drives the simulated ECR, so that is built too; the
# service benchmarks need the service and its library. The soak is built as
# well but runs long and is started by hand (build-bench/bin/soak [N]).
cmake --build "$BUILD" -j"$JOBS" --target $TARGETS checkout_bench events_bench ecr-simulator kevo-servis vimraext soak

if [ "$#" -eq 0 ]; then
  set -- --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true
fi

for target in $TARGETS; do
  echo "== $target"
  "$BUILD/bin/$target" "$@"
done

echo "== HTTP throughput"
"$ROOT/bench/http_bench.sh" "$BUILD"
echo "== checkout_bench"
"$BUILD/bin/checkout_bench"
echo "== events_bench"
"$BUILD/bin/events_bench"
