#!/bin/sh
# The local demo: a real update. Builds both programs and the publishing tool, makes a sample
# installation of the product and a newer release of it (signed with the development key by
# freshen-publish), serves the release from the local test server inside a private network
# namespace, and runs the update command twice: the first run updates the installation, the
# second finds nothing left to do.
#   ./run_demo.sh           with Freshen.exe under Wine
#   ./run_demo.sh --linux   with the Linux build, freshen
set -eu
cd "$(dirname "$0")"
# A UTF-8 locale whatever the caller's: Wine takes the Unix side's character set from it.
export LC_ALL=C.UTF-8
tests/install_deps.sh
jobs=$(nproc)
which="${1:-}"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs" --target freshen_program freshen-publish
if [ "$which" != "--linux" ]; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j "$jobs" --target freshen_program
  tests/wine_prefix.sh "$PWD/build/windows/wineprefix"
fi

demo="$PWD/build/demo"
rm -rf "$demo"
mkdir -p "$demo/install/32" "$demo/install/lang/de" "$demo/release/32" "$demo/release/lang/de" \
  "$demo/release/lang/fr" "$demo/www"
# The installed version ...
printf 'Keldorane service 5.70\n' >"$demo/install/KdraSvc.exe"
printf 'Keldorane driver helper 5.70\n' >"$demo/install/32/KdraDll.dll"
printf '[Templates]\nbrowser=1\n' >"$demo/install/Templates.ini"
printf 'Nachrichten 5.70\n' >"$demo/install/lang/de/KdraMsg.dll"
# ... and the newer release: two files changed, one the same, one added.
printf 'Keldorane service 5.71\n' >"$demo/release/KdraSvc.exe"
printf 'Keldorane driver helper 5.71\n' >"$demo/release/32/KdraDll.dll"
cp "$demo/install/Templates.ini" "$demo/release/Templates.ini"
cp "$demo/install/lang/de/KdraMsg.dll" "$demo/release/lang/de/KdraMsg.dll"
printf 'Messages 5.71\n' >"$demo/release/lang/fr/KdraMsg.dll"

echo "== The release, made and signed with freshen-publish and the development key"
build/native/freshen-publish release --key tests/fixtures/development_signing_key.pem \
  --dir "$demo/release" --base-url https://files.keldorane.example/r/ --version 5.71 \
  --answer release --out "$demo/www/update.php"
cp -R "$demo/release" "$demo/www/r"
find "$demo/release" -type f | sed "s|$demo/release/|   |" | sort

# tests/netns_run.sh writes the program's exit status into $status_file once the program has run:
# without it, the exit code is the set-up's (a mount that failed, the server not started).
status_file="$demo/status"
run() {
  code=0
  rm -f "$status_file"
  if [ "$which" = "--linux" ]; then
    FRESHEN_NETNS_STATUS="$status_file" FRESHEN_TEST_WWW_FROM="$demo/www" tests/netns_run.sh \
      build/native/freshen \
      update Keldorane /channel:stable "/path:$demo/install" "/temp:$demo/download" || code=$?
  else
    win_install="Z:$(printf '%s' "$demo/install" | tr / '\\')"
    win_temp="Z:$(printf '%s' "$demo/download" | tr / '\\')"
    FRESHEN_NETNS_STATUS="$status_file" FRESHEN_TEST_WWW_FROM="$demo/www" tests/netns_run.sh \
      build/windows/wine_run.sh \
      build/windows/Freshen.exe update Keldorane /channel:stable /embedded \
      "/path:$win_install" "/temp:$win_temp" >"$demo/out.txt" || code=$?
    tr -d '\r' <"$demo/out.txt"  # Windows programs end their lines with CR LF
  fi
  if [ ! -f "$status_file" ]; then
    echo "== The set-up failed before the program ran (tests/netns_run.sh ended with $code)."
    exit 1
  fi
  return $code
}

program="Freshen.exe (under Wine)"
[ "$which" = "--linux" ] && program="freshen (Linux build)"
for round in first second; do
  echo "== $program update Keldorane /channel:stable, $round run"
  status=0
  run || status=$?
  echo "== exit code: $status (the number of installed files; a Linux shell sees the low byte)"
done
echo "== The installation now"
find "$demo/install" -type f | sort | while read -r f; do
  printf '   %s: %s\n' "${f#$demo/install/}" "$(head -n 1 "$f")"
done
# addons/ holds the program's own state record (the release last installed), no release file.
if diff -r -x addons "$demo/release" "$demo/install" >/dev/null; then
  echo "== The installation equals the release (beside the program's record in addons/)."
else
  echo "== The installation differs from the release!"
  exit 1
fi
