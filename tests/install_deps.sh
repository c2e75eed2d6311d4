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

# program:package (a program may come from either of two packages: a|b).
programs="cmake:cmake ctest:cmake ninja:ninja-build g++:g++ clang:clang clang++:clang
  x86_64-w64-mingw32-gcc:gcc-mingw-w64-x86-64-win32|g++-mingw-w64-x86-64
  x86_64-w64-mingw32-g++:g++-mingw-w64-x86-64-win32|g++-mingw-w64-x86-64
  i686-w64-mingw32-gcc:gcc-mingw-w64-i686-win32|g++-mingw-w64-i686
  x86_64-w64-mingw32-windres:binutils-mingw-w64-x86-64 i686-w64-mingw32-windres:binutils-mingw-w64-i686
  wine:wine wineboot:wine wineserver:libwine python3:python3|python3-minimal openssl:openssl curl:curl
  unshare:util-linux flock:util-linux setpriv:util-linux nginx:nginx mount:mount umount:mount
  ip:iproute2 xxd:xxd git:git
  clang-format-14:clang-format-14"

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
check
