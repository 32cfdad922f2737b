#!/bin/sh
# Builds every libFuzzer target with clang-14 into build-fuzz and runs each,
# one after the other, until FUZZ_RUNS executions (default 10000000) or
# FUZZ_SECONDS seconds (default 60), whichever comes first. Each starts from
# its seed corpus in fuzz/corpus and its regression inputs; what it learns
# stays in build-fuzz/fuzz-corpus. Exits non-zero when a target finds a crash;
# the reproducer is left in build-fuzz/fuzz-findings (copy it into
# fuzz/regressions/<target> once fixed). Arguments name the targets to run
# (all by default).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD="$ROOT/build-fuzz"
SECONDS_EACH=${FUZZ_SECONDS:-60}
RUNS_EACH=${FUZZ_RUNS:-10000000}
JOBS=${FUZZ_JOBS:-2}

# Every fuzz target, in the order they run.
ALL_TARGETS="
fuzz_validate_frame
fuzz_split_elements
fuzz_parse_tlv_elements
fuzz_fiscal_answers
fuzz_http_request
fuzz_json_requests
"
TARGETS=${*:-$ALL_TARGETS}

# The whole tree is compiled with coverage instrumentation (fuzzer-no-link)
# and the sanitizers, so that the fuzzers see into the library and service.
cmake -S "$ROOT" -B "$BUILD" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVIMRA_SANITIZE=fuzzer-no-link,address,undefined \
  -DVIMRA_BUILD_FUZZERS=ON -DVIMRA_BUILD_TESTS=OFF -DVIMRA_BUILD_BENCHMARKS=OFF
# shellcheck disable=SC2086
cmake --build "$BUILD" -j"$JOBS" --target $TARGETS

# Each run is millions of small inputs that free little: a 16 MB quarantine
# still holds the frees of hundreds of inputs, where the default 256 MB keeps
# the allocator touching fresh pages, and five frames of allocation and free
# stack place a finding, which its fuzz_replay test then shows in full.
# Options already in ASAN_OPTIONS come later and win.
export ASAN_OPTIONS="quarantine_size_mb=16:malloc_context_size=5${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

FINDINGS="$BUILD/fuzz-findings"
mkdir -p "$FINDINGS"
failed=""
for target in $TARGETS; do
  corpus="$BUILD/fuzz-corpus/$target"
  mkdir -p "$corpus"
  echo "== $target: up to $RUNS_EACH runs or ${SECONDS_EACH}s"
  if ! "$BUILD/bin/$target" -runs="$RUNS_EACH" -max_total_time="$SECONDS_EACH" -max_len=4096 \
       -print_final_stats=1 -artifact_prefix="$FINDINGS/$target-" \
       "$corpus" "$ROOT/fuzz/corpus/$target" "$ROOT/fuzz/regressions/$target"; then
    failed="$failed $target"
  fi
done

if [ -n "$failed" ]; then
  echo "Crashes found by:$failed (reproducers in $FINDINGS)" >&2
  exit 1
fi
echo "No crashes."
