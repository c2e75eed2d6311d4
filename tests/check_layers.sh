#!/bin/sh
# Fails when a source file includes a header of a module it must not reach. The modules stand in
# layers, each reaching only those below it:
#   base    the platform seam, text, files, crypto, web, log
#   json    the JSON reader and writer
#   update  releases, trust, scan, download, apply
#   addons  the add-on catalogue and installers
#   app     the commands of the program
#   tools   the vendor's tool (it uses the client's modules to check what it signs, never app/)
# Tests may also include the shared test support (tests/). Run from anywhere; prints each
# offending include as file:line.
set -eu
cd "$(dirname "$0")/.."

allowed() {
  case "$1" in
    base) echo "base" ;;
    json) echo "json base" ;;
    update) echo "update json base" ;;
    addons) echo "addons update json base" ;;
    app) echo "app addons update json base" ;;
    tools) echo "tools addons update json base" ;;
    tests) echo "tests tools app addons update json base" ;;
  esac
}

status=0
for module in base json update addons app tools tests; do
  [ -d "$module" ] || continue
  own=$(allowed "$module")
  # One line a hit: file:line:#include "dir/...".
  hits=$(grep -rnoE '^#include "[a-z_]+/' --include='*.cpp' --include='*.h' --include='*.cc' \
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
