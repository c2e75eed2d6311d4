#!/bin/sh
# The self-check of install_deps.sh: the full list passes on this machine, and a list without
# wine fails with a message naming the program and the package.
set -u
here="$(dirname "$0")"
if ! out=$("$here/install_deps.sh" --check 2>&1); then
  echo "the full list fails its own check:"; echo "$out"; exit 1
fi
full=$(sed -n '/^packages=/,/}"/p' "$here/install_deps.sh" | sed 's/^packages="${FRESHEN_DEPS_PACKAGES:-//; s/}"$//')
without_wine=$(echo $full | tr ' ' '\n' | grep -vx wine | tr '\n' ' ')
if out=$(FRESHEN_DEPS_PACKAGES="$without_wine" "$here/install_deps.sh" --check 2>&1); then
  echo "a list without wine passed the check"; exit 1
fi
echo "$out" | grep -q "'wineboot' comes from the package 'wine'" || {
  echo "the message does not name wineboot and wine:"; echo "$out"; exit 1; }
echo "PASS"
