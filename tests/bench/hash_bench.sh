#!/bin/sh
# The hashing benchmark of both builds on one 512 MiB file: the Linux build's HashFile against
# `openssl dgst -sha256` (Google Benchmark, bench preset), then beside it the Windows build's
# HashFile under Wine, whose SHA-256 is Wine's own.
# The file is $FRESHEN_BENCH_FILE, else build/bench/bench_data/hash_512mib.bin (made when missing).
set -eu
cd "$(dirname "$0")/../.."
cmake --preset bench >/dev/null
cmake --build --preset bench --target hash_bench >/dev/null
file="${FRESHEN_BENCH_FILE:-$PWD/build/bench/bench_data/hash_512mib.bin}"
case "$file" in /*) ;; *) file="$PWD/$file" ;; esac
echo "== Linux build (freshen), Release"
FRESHEN_BENCH_FILE="$file" build/bench/hash_bench --benchmark_color=false

echo
echo "== Windows build (Freshen.exe) under Wine"
if [ -f build/windows/build.ninja ]; then
  cmake --build --preset windows --target hash_speed >/dev/null
  build/windows/wine_run.sh build/windows/hash_speed.exe "Z:$(printf '%s' "$file" | tr / '\\')" 3
else
  echo "not configured: run 'cmake --preset windows' first"
fi
