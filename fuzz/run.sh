#!/bin/sh
# Builds every libFuzzer target with clang-14 into build-fuzz and runs each for
# a bounded time (FUZZ_SECONDS, default 60). Exits non-zero when a target
# finds a crash; the reproducer is left in build-fuzz/fuzz-findings.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD="$ROOT/build-fuzz"
SECONDS_EACH=${FUZZ_SECONDS:-60}
JOBS=${FUZZ_JOBS:-2}

# Every fuzz target, in the order they run.
TARGETS="
fuzz_validate_frame
fuzz_split_elements
fuzz_parse_tlv_elements
fuzz_fiscal_answers
"

# The whole tree is compiled with coverage instrumentation (fuzzer-no-link)
# and the sanitizers, so that the fuzzers see into the library core.
cmake -S "$ROOT" -B "$BUILD" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVIMRA_SANITIZE=fuzzer-no-link,address,undefined \
  -DVIMRA_BUILD_FUZZERS=ON -DVIMRA_BUILD_TESTS=OFF -DVIMRA_BUILD_BENCHMARKS=OFF
# shellcheck disable=SC2086
cmake --build "$BUILD" -j"$JOBS" --target $TARGETS

FINDINGS="$BUILD/fuzz-findings"
mkdir -p "$FINDINGS"
failed=""
for target in $TARGETS; do
  corpus="$BUILD/fuzz-corpus/$target"
  mkdir -p "$corpus"
  echo "== $target: ${SECONDS_EACH}s"
  if ! "$BUILD/bin/$target" -max_total_time="$SECONDS_EACH" -max_len=4096 \
       -artifact_prefix="$FINDINGS/$target-" "$corpus"; then
    failed="$failed $target"
  fi
done

if [ -n "$failed" ]; then
  echo "Crashes found by:$failed (reproducers in $FINDINGS)" >&2
  exit 1
fi
echo "No crashes."
