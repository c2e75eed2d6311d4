#!/bin/sh
# Makes the Wine prefix of a build directory once: Windows 10, no Mono or Gecko prompts.
# Safe to call from many tests at once (flock); a ready prefix is left as it is.
set -eu
prefix="$1"
mkdir -p "$(dirname "$prefix")"
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
exec 9>"$prefix.lock"
flock 9
if [ -f "$prefix/.freshen-ready" ]; then
  exit 0
fi
rm -rf "$prefix"
wineboot --init >/dev/null 2>&1
# Wine reports Windows 6.1 in a new prefix; the program's branches on the major version are
# tested as unit tests, the runs here use Windows 10.
wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1
wineserver -w
touch "$prefix/.freshen-ready"

