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

# recipe_block <marker>: the sh block between <!-- marker --> and <!-- /marker --> of README.md.
recipe_block() {
  sed -n "/^<!-- $1 -->\$/,/^<!-- \\/$1 -->\$/p" "$src/README.md" | sed '1,2d;$d' | sed '$d'
}
recipe_block vendor-recipe >"$work/recipe.sh"
grep -q 'cmake --preset release' "$work/recipe.sh" || fail "no recipe block in README.md"
recipe_block vendor-recipe-patched >"$work/patched.sh"
grep -q -- '--remove-missing' "$work/patched.sh" || fail "no patched-release block in README.md"

# changed <from> <to>: a copy of from with one byte changed (where depends on to's name), so
# that each release's service differs a little from the one before.
changed() { cp "$1" "$2" && printf 'X' | dd of="$2" bs=1 seek=$((1000 + ${#2})) conv=notrunc 2>/dev/null; }

# Three releases: 1.0 and 2.0 still supported, 3.0 the patched one. The service is large and
# random, so that only a patch keeps its download small; KdraOld.dll is gone in 3.0. 2.0 is
# the recipe's own release, with a full installer.
mkdir -p "$work/product-1.0/sub" "$work/product/sub" "$work/product-3.0/sub" "$work/install"
head -c 300000 /dev/urandom >"$work/product-1.0/KdraSvc.exe"
changed "$work/product-1.0/KdraSvc.exe" "$work/product/KdraSvc.exe"
changed "$work/product/KdraSvc.exe" "$work/product-3.0/KdraSvc.exe"
printf 'dll 1\n' >"$work/product-1.0/sub/KdraDll.dll"
printf 'dll 2\n' >"$work/product/sub/KdraDll.dll"
printf 'dll 2\n' >"$work/product-3.0/sub/KdraDll.dll"
printf 'old\n' >"$work/product/KdraOld.dll"
for p in product-1.0 product product-3.0; do printf 'same\n' >"$work/$p/Templates.ini"; done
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
[ "$code" -eq 3 ] || fail "the update ended with $code, not 3: $out"
diff -r -x addons "$work/product" "$work/install" || fail "the installation differs from the release"

# The patched release, made on the served copy of the site (so that verify --online reaches
# its patches), with 1.0 as it was published; then the update of the 2.0 installation to it.
mkdir -p "$site/files/1.0" "$work/site-3.0"
cp -R "$work/product-1.0/." "$site/files/1.0/"
cat >"$work/inside.sh" <<'EOF'
if ! (cd "$SRC" && SITE=$FRESHEN_TEST_WWW sh -eu "$WORK/patched.sh") >"$WORK/patched.log" 2>&1; then
  cat "$WORK/patched.log"
  echo "the patched-release block failed"
  exit 1
fi
: >"$FRESHEN_TEST_LOG"  # the update's requests only (verify --online fetched files too)
code=0
"$BUILD/freshen" update Keldorane /channel:stable /path:"$WORK/install" /temp:"$WORK/download" \
  /embedded >"$WORK/update.log" 2>&1 || code=$?
echo "$code" >"$WORK/update.code"
cp "$FRESHEN_TEST_LOG" "$WORK/requests.log"
cp -R "$FRESHEN_TEST_WWW/." "$WORK/site-3.0/"
EOF
FRESHEN_UPDATE_HOST=$host FRESHEN_TEST_WWW_FROM="$site" SRC="$src" WORK="$work" BUILD="$build" \
  HOST=$host VERSION=2.0 OLDER=1.0 NEW=3.0 NEW_PRODUCT="$work/product-3.0" \
  KEY="$src/tests/fixtures/development_signing_key.pem" PUBLISH="$build/freshen-publish" \
  PUBLIC_KEY=$dev_key "$src/tests/netns_run.sh" sh -eu "$work/inside.sh" ||
  fail "the patched release could not be made"
grep -q '"remove":\["KdraOld.dll"\]' "$work/site-3.0/update.php" ||
  fail "the patched release does not remove KdraOld.dll"
[ "$(cat "$work/update.code")" -eq 2 ] ||
  fail "the patched update ended with $(cat "$work/update.code"), not 2: $(cat "$work/update.log")"
diff -r -x addons "$work/product-3.0" "$work/install" ||
  fail "the installation differs from the patched release"
grep -q '/patches/[0-9a-f]*\.[0-9a-f]*\.zst' "$work/requests.log" ||
  fail "no patch fetched: $(cat "$work/requests.log")"
if grep -q '/files/3.0/KdraSvc.exe' "$work/requests.log"; then
  fail "KdraSvc.exe fetched whole: $(cat "$work/update.log"; grep '^GET' "$work/requests.log")"
fi

[ "$(fingerprint)" = "$before" ] || fail "build/native, build/windows or the source tree changed"
echo "PASS"
