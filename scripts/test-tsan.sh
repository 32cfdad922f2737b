#!/bin/sh
# Builds the library, the simulated ECR, the service and every test program
# that starts threads with ThreadSanitizer into build/tsan and runs them, by
# their CTest labels: library-threads (the connection layer, the key
# exchange, the worker, the fiscal exports against the simulated ECR, the
# protected send, the simulator's library tests) and service-threads (the
# service's device manager, journal and HTTP layer, and the end-to-end tests,
# with the service and the simulated ECR as child processes built with the
# sanitizer too).
#   scripts/test-tsan.sh [extra ctest arguments]
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/tsan"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVIMRA_SANITIZE=thread \
  -DVIMRA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target vimraext_connection_tests vimraext_relay_tests vimraext_pairing_tests \
  vimraext_worker_tests vimraext_fiscal_device_tests gmp3_send_tests vimra_simulator_library_tests \
  kevo_manager_tests kevo_journal_tests kevo_servis_http_tests kevo_servis_e2e_tests sanitizer_suppression_canary \
  -j"${JOBS:-2}"

# GLib and glibc are not built with ThreadSanitizer; the suppressions cover
# only reports inside them (see the file).
# Reports make the process fail at its end (exit code 66) rather than at once,
# so a report from the simulated ECR child process (also built with the
# sanitizer) is printed without ending the test that started it.
TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
export TSAN_OPTIONS
cd "$build"
ctest -L '^(library|service)-threads$' --output-on-failure "$@"
