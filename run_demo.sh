#!/bin/sh
# The local demo. Builds both programs and runs Freshen.exe under Wine and freshen natively.
# (The update command is not built yet: until it is, the demo shows the usage text.)
set -eu
cd "$(dirname "$0")"
tests/install_deps.sh
jobs=$(nproc)
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs" --target freshen_program
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs" --target freshen_program

prefix="$PWD/build/windows/wineprefix"
tests/wine_prefix.sh "$prefix"
echo "== Freshen.exe /embedded (under Wine)"
status=0
WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  wine build/windows/Freshen.exe /embedded || status=$?
echo "== exit code (low byte, as a Linux shell sees it): $status"
echo "== freshen (Linux build)"
status=0
build/native/freshen || status=$?
echo "== exit code: $status"
