#!/bin/sh
# Fails when a source file includes a header of a module it must not reach. The modules stand in
# layers, each reaching only those below it:
#   base    the platform seam, in folders that stand in layers of their own:
#     base/core    status codes, buffers, handles
#     base/text    text, wide strings, case, base64, command lines, safe names, path text
#     base/system  account, console, OS version, DLL loading, the program's path and machine
#     base/files   file handles and I/O, the folder layer, whole files, the private folder
#     base/host    processes and the registry (both built on files)
#     base/crypto  SHA-256, file hashes, signatures
#     base/log     the run log
#     base/web     HTTPS downloads (they log their requests)
#   json    the JSON reader and writer
#   update  releases, trust, scan, download, apply
#   addons  the add-on catalogue and installers
#   app     the commands of the program
#   tools   the vendor's tool (it uses the client's modules to check what it signs, never app/)
# Tests may also include the shared test support (tests/), and a test of a base/ folder any of
# base/. Run from anywhere; prints each
# offending include as file:line.
set -eu
cd "$(dirname "$0")/.."

core="base/core"
text="$core base/text"
system="$text base/system"
files="$system base/files"
base="$files base/host base/crypto base/log base/web"

allowed() {
  case "$1" in
    base/core) echo "$core" ;;
    base/text) echo "$text" ;;
    base/system) echo "$system" ;;
    base/files) echo "$files" ;;
    base/host) echo "$files base/host" ;;
    base/crypto) echo "$files base/crypto" ;;
    base/log) echo "$files base/log" ;;
    base/web) echo "$files base/log base/web" ;;
    json) echo "json $base" ;;
    update) echo "update json $base" ;;
    addons) echo "addons update json $base" ;;
    app) echo "app addons update json $base" ;;
    tools) echo "tools addons update json $base" ;;
    tests) echo "tests tools app addons update json $base" ;;
  esac
}

status=0
# A file of base/ lies in a folder of its own; one directly in base/ is out of place.
stray=$(find base -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' \) 2>/dev/null || true)
if [ -n "$stray" ]; then
  printf '%s: belongs in a folder of base/\n' $stray
  status=1
fi
for module in base/core base/text base/system base/files base/host base/crypto base/log base/web \
  json update addons app tools tests; do
  [ -d "$module" ] || continue
  own=$(allowed "$module")
  # One line a hit: file:line:#include "dir/...".
  hits=$(grep -rnoE '^#include "(base/[a-z_]+|[a-z_]+)/' --include='*.cpp' --include='*.h' --include='*.cc' \
    "$module" || true)
  [ -n "$hits" ] || continue
  bad=$(printf '%s\n' "$hits" | while IFS= read -r hit; do
    file=${hit%%:*}
    target=${hit##*\"}
    target=${target%/}
    ok=""
    for layer in $own; do
      [ "$target" = "$layer" ] && ok=1
    done
    # A test may use the shared test support whatever module it lies in.
    case "$file" in
      *_test.cpp | *_test.h | tests/*) [ "$target" = "tests" ] && ok=1 ;;
    esac
    # A test of a base/ folder may check it with the rest of base/ (a hash of what files wrote).
    case "$file" in
      base/*_test.cpp) case "$target" in base/*) ok=1 ;; esac ;;
    esac
    [ -n "$ok" ] || printf '%s\n' "${hit%:#include*}: $module must not include $target/"
  done)
  if [ -n "$bad" ]; then
    printf '%s\n' "$bad"
    status=1
  fi
done
if [ "$status" -eq 0 ]; then
  echo "Every include keeps to its layer."
else
  echo "Includes above break the layers (see tests/check_layers.sh)."
fi
exit $status
