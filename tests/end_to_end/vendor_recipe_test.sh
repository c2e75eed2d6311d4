#!/bin/sh
# Runs the README's vendor recipe (the block between <!-- vendor-recipe --> and
# <!-- /vendor-recipe -->) as written, with the development key, a sample release and the
# default update host, in a scratch folder of its own. Then: the programs are optimised builds
# with that key, the site is signed, the Linux program updates an installation from the site
# (served by the local test server in a private network namespace), and build/native,
# build/windows and their CMake caches, like the source tree, are as they were.
#   tests/end_to_end/vendor_recipe_test.sh
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/freshen-vendor-recipe.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# What must stay as it was: the two build folders' caches and settings, and the source tree.
fingerprint() {
  for b in native windows; do
    for f in CMakeCache.txt build.ninja generated/build_config.h; do
      if [ -f "$src/build/$b/$f" ]; then sha256sum "$src/build/$b/$f"; else echo "no $b/$f"; fi
    done
  done
  git -C "$src" status --porcelain --untracked-files=all 2>/dev/null || true
}
before=$(fingerprint)

sed -n '/^<!-- vendor-recipe -->$/,/^<!-- \/vendor-recipe -->$/p' "$src/README.md" |
  sed '1,2d;$d' | sed '$d' >"$work/recipe.sh"
grep -q 'cmake --preset release' "$work/recipe.sh" || fail "no recipe block in README.md"

# A sample release of three files and a full installer.
mkdir -p "$work/product/sub" "$work/install"
printf 'service 2\n' >"$work/product/KdraSvc.exe"
printf 'dll 2\n' >"$work/product/sub/KdraDll.dll"
printf 'same\n' >"$work/product/Templates.ini"
printf 'setup\n' >"$work/KeldoraneSetup-2.0.exe"
printf 'service 1\n' >"$work/install/KdraSvc.exe"
printf 'same\n' >"$work/install/Templates.ini"

host=update.keldorane.example
if ! (cd "$src" && HOST=$host VERSION=2.0 PRODUCT="$work/product" \
      SETUP="$work/KeldoraneSetup-2.0.exe" KEY="$src/tests/fixtures/development_signing_key.pem" \
      WORK="$work/vendor" sh -eu "$work/recipe.sh") >"$work/recipe.log" 2>&1; then
  cat "$work/recipe.log"
  fail "the recipe failed"
fi

build=$work/vendor/build
cache=$build/CMakeCache.txt
[ -x "$build/freshen" ] || fail "no $build/freshen"
[ -x "$build/freshen-publish" ] || fail "no $build/freshen-publish"
[ -f "$work/vendor/build-windows/Freshen.exe" ] || fail "no Freshen.exe"
grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$cache" || fail "the Linux build is not Release"
grep -qx 'FRESHEN_SANITIZE:BOOL=OFF' "$cache" || fail "the Linux build has sanitizers"
grep -qx 'FRESHEN_TESTS:BOOL=OFF' "$cache" || fail "the Linux build has tests"
if grep -q '__asan_init' "$build/freshen"; then fail "freshen is built with AddressSanitizer"; fi
dev_key=$("$build/freshen-publish" pubkey --key "$src/tests/fixtures/development_signing_key.pem")
for c in "$cache" "$work/vendor/build-windows/CMakeCache.txt"; do
  grep -qx "FRESHEN_PUBLIC_KEY:STRING=$dev_key" "$c" || fail "$c does not hold the key"
  grep -qx "FRESHEN_UPDATE_HOST:STRING=$host" "$c" || fail "$c does not hold the host"
done
site=$work/vendor/site
"$build/freshen-publish" verify --public-key "$dev_key" --release "$site/update.php" \
    --dir "$site/files/2.0" || fail "the site's release does not verify"
"$build/freshen-publish" verify --public-key "$dev_key" "$site/setup/KeldoraneSetup-2.0.exe" ||
  fail "the installer's signature does not verify"

# The optimised program updates an installation from the site as the recipe made it.
out=$(FRESHEN_UPDATE_HOST=$host FRESHEN_TEST_WWW_FROM="$site" "$src/tests/netns_run.sh" \
      "$build/freshen" update Keldorane /channel:stable /path:"$work/install" \
      /temp:"$work/download" /embedded) && code=0 || code=$?
[ "$code" -eq 2 ] || fail "the update ended with $code, not 2: $out"
diff -r -x addons "$work/product" "$work/install" || fail "the installation differs from the release"

[ "$(fingerprint)" = "$before" ] || fail "build/native, build/windows or the source tree changed"
echo "PASS"
