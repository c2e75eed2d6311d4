#!/bin/sh
# Installs the Debian 12 packages that building and testing need, when they are missing, then
# checks that every program the scripts, CMake files and tests start is there and comes from a
# package of this list (so a program that a machine happens to have by hand cannot hide a
# missing package).
#   tests/install_deps.sh           install what is missing, then check
#   tests/install_deps.sh --check   check only (FRESHEN_DEPS_PACKAGES may replace the list)
set -eu
packages="${FRESHEN_DEPS_PACKAGES:-cmake ninja-build g++ clang libclang-rt-14-dev strace
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  wine wine64 libwine libssl-dev libcurl4-openssl-dev libgtest-dev libgmock-dev googletest
  libbenchmark-dev nlohmann-json3-dev python3 openssl ca-certificates curl iproute2 util-linux
  mount xxd git clang-format-14 nginx}"

# The zstd library: Debian's for the Linux build; dpkg-dev unpacks its source and make builds
# it for the Windows build (see build_zstd_mingw below).
[ -n "${FRESHEN_DEPS_PACKAGES:-}" ] || packages="$packages libzstd-dev dpkg-dev make"

# program:package (a program may come from either of two packages: a|b).
programs="cmake:cmake ctest:cmake ninja:ninja-build g++:g++ clang:clang clang++:clang
  x86_64-w64-mingw32-gcc:gcc-mingw-w64-x86-64-win32|g++-mingw-w64-x86-64
  x86_64-w64-mingw32-g++:g++-mingw-w64-x86-64-win32|g++-mingw-w64-x86-64
  i686-w64-mingw32-gcc:gcc-mingw-w64-i686-win32|g++-mingw-w64-i686
  x86_64-w64-mingw32-windres:binutils-mingw-w64-x86-64 i686-w64-mingw32-windres:binutils-mingw-w64-i686
  wine:wine wineboot:wine wineserver:libwine python3:python3|python3-minimal openssl:openssl curl:curl
  unshare:util-linux flock:util-linux setpriv:util-linux nginx:nginx mount:mount umount:mount
  ip:iproute2 xxd:xxd git:git
  clang-format-14:clang-format-14 dpkg-source:dpkg-dev make:make|make-guile
  x86_64-w64-mingw32-ar:binutils-mingw-w64-x86-64"

# Packages that come in as dependencies of listed ones count as listed for the check.
dependency_packages="gcc-mingw-w64-x86-64-win32 g++-mingw-w64-x86-64-win32 gcc-mingw-w64-i686-win32
  g++-mingw-w64-i686-win32"

in_list() {
  for p in $packages $dependency_packages; do [ "$p" = "$1" ] && return 0; done
  return 1
}

# Does one of the places a Debian package puts a program, resolved or not, belong to $2?
owned_by() {
  for dir in /usr/bin /usr/sbin /bin /sbin; do
    for f in "$dir/$1" "$(readlink -f "$dir/$1" 2>/dev/null || true)"; do
      [ -e "$f" ] || continue
      owner=$(dpkg -S "$f" 2>/dev/null | sed -n '1s/:.*//p' | tr ', ' '\n\n' | grep -x "$2" || true)
      [ -n "$owner" ] && return 0
    done
  done
  return 1
}

check() {
  failed=0
  for entry in $programs; do
    program=${entry%%:*}
    choices=$(echo "${entry#*:}" | tr '|' ' ')
    listed=""
    for pkg in $choices; do in_list "$pkg" && listed="$pkg" && break; done
    if [ -z "$listed" ]; then
      echo "install_deps.sh: the program '$program' comes from the package '${choices%% *}'," \
        "which is not in the list" >&2
      failed=1
      continue
    fi
    if ! command -v "$program" >/dev/null 2>&1; then
      echo "install_deps.sh: the program '$program' (package '$listed') is not on the PATH" >&2
      failed=1
      continue
    fi
    found=""
    for pkg in $choices; do owned_by "$program" "$pkg" && found=1 && break; done
    if [ -z "$found" ]; then
      echo "install_deps.sh: the program '$program' does not come from the package '$listed'" \
        "(is it installed?)" >&2
      failed=1
    fi
  done
  return $failed
}

if [ "${1:-}" = "--check" ]; then
  check
  exit $?
fi

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
  # The tests start nginx themselves, inside their namespaces; the system service that the
  # package enables would serve port 80 of the machine for nothing.
  case " $missing " in
    *" nginx "*)
      if command -v systemctl >/dev/null 2>&1; then
        $SUDO systemctl disable --now nginx >/dev/null 2>&1 || true
      fi
      ;;
  esac
fi

# The Windows build links the same zstd library as the Linux build: Debian's source package of
# the installed libzstd1 version, built with mingw into build/zstd-mingw (include/, lib/), which
# the CMake Windows build reads. apt runs with a deb-src list and lists folder of its own there,
# made from the machine's Debian entries with their Signed-By keyring (so apt checks the
# source's signature as it checks the packages'), and leaves the machine's apt set-up as it was.
build_zstd_mingw() {
  root=$(cd "$(dirname "$0")/.." && pwd)
  out="$root/build/zstd-mingw"
  version=$(dpkg-query -W -f='${Version}\n' libzstd1 | head -n 1)
  [ -n "$version" ] || { echo "install_deps.sh: libzstd1 is not installed" >&2; return 1; }
  if [ -f "$out/lib/libzstd.a" ] && [ -f "$out/include/zstd.h" ] &&
     [ "$(cat "$out/version" 2>/dev/null)" = "$version" ]; then
    return 0
  fi
  echo "Building zstd $version for the Windows build in $out"
  rm -rf "$out"
  apt_dir="$out/apt"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$out/src" "$out/lib" \
    "$out/include"
  : >"$apt_dir/sources.list"
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  # deb822 stanzas of Debian's archive, turned into deb-src ones.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v keyring="$keyring" '
      function flush() {
        if (uris ~ /\/debian/ && types ~ /(^|[ \t])deb([ \t]|$)/ && enabled != "no" &&
            (signed == "" || signed ~ /debian-archive-keyring/)) {
          print "Types: deb-src"; print "URIs: " uris; print "Suites: " suites
          print "Components: " comps
          print "Signed-By: " (signed == "" ? keyring : signed); print ""
        }
        types = uris = suites = comps = signed = enabled = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      { key = tolower($1); sub(/^[^:]*:[ \t]*/, "") }
      key == "types:" { types = $0 } key == "uris:" { uris = $0 } key == "suites:" { suites = $0 }
      key == "components:" { comps = $0 } key == "signed-by:" { signed = $0 }
      key == "enabled:" { enabled = tolower($0) }
      END { flush() }' "$f" >>"$apt_dir/sources.list.d/debian-src.sources"
  done
  # One-line entries of Debian's archive, as deb-src lines with Debian's keyring.
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    sed -n 's/^deb[[:space:]]\{1,\}\(\[[^]]*\][[:space:]]\{1,\}\)\{0,1\}\([^[:space:]]*\/debian[-a-z]*\/*[[:space:]].*\)/deb-src [signed-by='"$(echo "$keyring" | sed 's/\//\\\//g')"'] \2/p' \
    >"$apt_dir/sources.list.d/debian-src.list"
  if ! grep -q . "$apt_dir/sources.list.d/debian-src.sources" \
       "$apt_dir/sources.list.d/debian-src.list" 2>/dev/null; then
    echo "install_deps.sh: no Debian archive in the machine's apt sources" >&2
    return 1
  fi
  apt_opts="-o Dir::Etc::SourceList=$apt_dir/sources.list
    -o Dir::Etc::SourceParts=$apt_dir/sources.list.d -o Dir::State::Lists=$apt_dir/lists
    -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= -o APT::Get::AllowUnauthenticated=false"
  # shellcheck disable=SC2086
  apt-get $apt_opts -qq update
  # apt fetches as its own unprivileged user when it can write the folder.
  [ "$(id -u)" -ne 0 ] || ! id _apt >/dev/null 2>&1 || chown _apt "$out/src"
  # The installed version first. A mirror may lack it (some serve no security sources): then
  # the newest other Debian revision of the same upstream version, said so in a line.
  upstream=${version%-*}
  # shellcheck disable=SC2086
  others=$(apt-cache $apt_opts showsrc libzstd 2>/dev/null | sed -n 's/^Version: //p' |
    grep -F -x -v "$version" | while read -r v; do
      [ "${v%-*}" = "$upstream" ] && echo "$v"; done | sort -r -V)
  built=""
  for v in "$version" $others; do
    # shellcheck disable=SC2086
    if (cd "$out/src" && apt-get $apt_opts -qq source --only-source "libzstd=$v" >/dev/null 2>&1)
    then
      built=$v
      break
    fi
    rm -rf "${out:?}/src/"*
  done
  [ -n "$built" ] || { echo "install_deps.sh: no source of libzstd $upstream on the mirror" >&2
                       return 1; }
  [ "$built" = "$version" ] || echo "install_deps.sh: the mirror has no source of libzstd" \
    "$version; the Windows build's zstd is built from $built" >&2
  tree=$(find "$out/src" -mindepth 1 -maxdepth 1 -type d -name 'libzstd-*' | head -n 1)
  [ -n "$tree" ] || { echo "install_deps.sh: the libzstd source did not unpack" >&2; return 1; }
  if ! make -C "$tree/lib" -j 4 libzstd.a CC=x86_64-w64-mingw32-gcc AR=x86_64-w64-mingw32-ar \
      >"$out/make.log" 2>&1; then
    tail -n 30 "$out/make.log" >&2
    echo "install_deps.sh: building zstd with mingw failed ($out/make.log)" >&2
    return 1
  fi
  cp "$tree/lib/libzstd.a" "$out/lib/"
  cp "$tree/lib/zstd.h" "$tree/lib/zstd_errors.h" "$out/include/"
  echo "$built" >"$out/built_version"
  # Written last: the mark that the build is complete, for the installed version.
  echo "$version" >"$out/version"
}
build_zstd_mingw
check
