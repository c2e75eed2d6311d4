#!/bin/sh
# Runs a command in a private mount namespace whose /var/lib and /var/cache are overlays with an
# empty scratch upper layer, so that a test that uses the machine's one private folder
# (/var/lib/keldorane-updater, /var/cache/keldorane-updater) or the registry stand-in
# (/var/lib/keldorane-registry) gets its own, and nothing it writes there reaches the machine.
# Tests of parallel checkouts, CI and a developer's own runs on one machine never meet.
#
#   tests/private_run.sh <command...>
#
# As root: unshare --mount. As another account: unshare --map-root-user --mount (the command
# runs as root of a user namespace, as the network tests do, and so uses the root's paths), with
# overlays in the user namespace's manner (userxattr; Linux 5.11 or later).
# Inside:
#   - a tmpfs is mounted on /var/lib (so the upper layers never lie on an overlay themselves,
#     whatever file system holds /tmp), and an overlay on top of it: the machine's /var/lib below
#     (reached through a descriptor opened before), the tmpfs above; the same for /var/cache.
#     The tmpfs is reachable by nobody and goes with the namespace, even when the command is
#     killed: there is nothing to clean up.
#   - the machine's own keldorane-updater and keldorane-registry folders are hidden, so each
#     command begins as on a fresh machine.
#   - folders that must stay the machine's (the source tree, the command's build folder, the
#     working folder, TMPDIR), should they lie below /var/lib or /var/cache (as a CI's workspace
#     may), are bound back from the machine's tree.
# Exported to the command: FRESHEN_TEST_PRIVATE_VOLUME, a folder in the same overlay as the
# private folder (a rename between the two stays on one volume), for tests of that case.
# gtest's test listing (--gtest_list_tests) runs directly, so that CTest's discovery stays fast.
# Composes with tests/netns_run.sh: tests/private_run.sh tests/netns_run.sh <test binary>.
set -eu

if [ "$#" -eq 0 ]; then
  echo "usage: $0 <command...>" >&2
  exit 2
fi

if [ "${FRESHEN_PRIVATE_INSIDE:-}" != "1" ]; then
  for word in "$@"; do
    if [ "$word" = "--gtest_list_tests" ]; then
      exec "$@"
    fi
  done
  if [ "$(id -u)" -eq 0 ]; then
    FRESHEN_PRIVATE_INSIDE=1 exec unshare --mount --propagation private "$0" "$@"
  fi
  FRESHEN_PRIVATE_INSIDE=userns exec unshare --map-root-user --mount "$0" "$@"
fi

# --- Inside the namespace.
options=""
[ "$FRESHEN_PRIVATE_INSIDE" = "userns" ] && options="userxattr,"
unset FRESHEN_PRIVATE_INSIDE

# What must stay the machine's, resolved before anything is mounted.
# One a line: a path may hold spaces.
keep="$(cd "$(dirname "$0")/.." && pwd -P)
$(pwd -P)
$(cd "${TMPDIR:-/tmp}" 2>/dev/null && pwd -P || true)"
command_dir=$(dirname "$1")
[ -d "$command_dir" ] && keep="$keep
$(cd "$command_dir" && pwd -P)"

fail() {
  echo "private_run.sh: $*" >&2
  exit 1
}

# overlay <folder> <descriptor of the machine's folder>
overlay() {
  mount -t tmpfs -o mode=0755 freshen-private "$1" || fail "cannot mount a tmpfs on $1"
  mkdir "$1/upper" "$1/work"
  mount -t overlay overlay \
    -o "${options}lowerdir=/proc/self/fd/$2,upperdir=$1/upper,workdir=$1/work" "$1" ||
    fail "cannot mount an overlay on $1 (overlayfs in a user namespace needs Linux 5.11 or later)"
}
exec 3</var/lib 4</var/cache
overlay /var/lib 3
overlay /var/cache 4

# The machine's own folders of the program, hidden (a whiteout in the upper layer). Where that
# cannot be done (a folder of the real root, seen from a user namespace), an empty tmpfs covers it.
for folder in /var/lib/keldorane-updater /var/cache/keldorane-updater \
  /var/lib/keldorane-registry; do
  if [ -e "$folder" ] || [ -L "$folder" ]; then
    rm -rf "$folder" 2>/dev/null || true
    if [ -e "$folder" ] || [ -L "$folder" ]; then
      mount -t tmpfs -o mode=0700 freshen-private "$folder" || fail "cannot hide $folder"
    fi
  fi
done

old_ifs=$IFS
IFS='
'
for dir in $keep; do
  case "$dir/" in
    /var/lib/*) machine="/proc/self/fd/3${dir#/var/lib}" ;;
    /var/cache/*) machine="/proc/self/fd/4${dir#/var/cache}" ;;
    *) continue ;;
  esac
  mkdir -p "$dir"
  mount --no-canonicalize --rbind "$machine" "$dir" || fail "cannot keep $dir"
done
IFS=$old_ifs
exec 3<&- 4<&-

export FRESHEN_TEST_PRIVATE_VOLUME=/var/lib/freshen-test-volume
mkdir -p "$FRESHEN_TEST_PRIVATE_VOLUME"
exec "$@"
