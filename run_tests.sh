#!/bin/sh
# Builds both builds (and the fuzz targets) and runs every test of both.
set -eu
cd "$(dirname "$0")"
# A UTF-8 locale whatever the caller's: Wine takes the Unix side's character set from it.
export LC_ALL=C.UTF-8
tests/install_deps.sh
jobs=$(nproc)
start=$(date +%s)
before=$(git status --porcelain --untracked-files=all 2>/dev/null || true)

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
tests/check_format.sh || status=1
tests/check_layers.sh || status=1
# The README's first command, the demo, must keep working too (it reuses the builds above).
if ! ./run_demo.sh >build/demo.log 2>&1; then
  cat build/demo.log
  echo "The demo (./run_demo.sh) failed."
  status=1
fi

# A test run leaves the source tree as it found it.
if git rev-parse --git-dir >/dev/null 2>&1; then
  left=$(git status --porcelain --untracked-files=all)
  if [ "$left" != "$before" ]; then
    echo "The test run changed the source tree:"
    echo "$left"
    status=1
  fi
fi

echo "All tests took $(( $(date +%s) - start )) s; result: $([ $status -eq 0 ] && echo PASS || echo FAIL)"
exit $status
