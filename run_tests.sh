#!/bin/sh
# Builds both builds (and the fuzz targets) and runs every test of both.
set -eu
cd "$(dirname "$0")"
tests/install_deps.sh
jobs=$(nproc)
start=$(date +%s)

cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

status=0
ctest --preset native -j "$jobs" || status=1
ctest --preset windows -j "$jobs" || status=1
tests/run_fuzzers.sh build/fuzz "${FRESHEN_FUZZ_SECONDS:-60}" || status=1

echo "All tests took $(( $(date +%s) - start )) s; result: $([ $status -eq 0 ] && echo PASS || echo FAIL)"
exit $status
