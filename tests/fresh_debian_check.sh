#!/bin/sh
# Runs the README's two commands (./run_demo.sh, then ./run_tests.sh) as a new user would: on a
# minimal Debian 12 (debootstrap --variant=minbase), from a source archive of a commit (git
# archive: no .git, no ../shared beside it), with a clean environment (env -i: no locale, no
# proxy), without /etc/hosts. Not part of ./run_tests.sh: it takes as long as the tests, plus the
# packages of tests/install_deps.sh. Run as root (debootstrap, mount namespaces):
#
#   tests/fresh_debian_check.sh DIR [COMMIT]     (COMMIT: default HEAD)
#
# DIR (outside the checkout) is removed and made anew with debootstrap; FRESHEN_CHECK_REUSE=1
# keeps a DIR made before as it is (a quicker second round; no longer a fresh system).
# The mirror is the first Debian URI of this machine's apt sources (FRESHEN_CHECK_MIRROR sets
# another). FRESHEN_CHECK_CPUS (a taskset list such as 0-1) limits the commands to those
# processors; FRESHEN_FUZZ_SECONDS is passed on to run_tests.sh.
#
# The commands run as root of a private mount and process namespace whose root is DIR
# (pivot_root, not chroot: in a chroot the tests could not make the user namespaces that the
# network tests need), with proc, sys, dev and a tmpfs on /tmp and /dev/shm of its own. The
# archive is unpacked in DIR/src/freshen. Prints each command's time and PASS or FAIL.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)

if [ "$#" -lt 1 ] || [ "$#" -gt 2 ]; then
  echo "usage: $0 DIR [COMMIT]" >&2
  exit 2
fi
root=$1
commit=${2:-HEAD}
fail() {
  echo "fresh_debian_check.sh: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "run it as root (debootstrap and mount namespaces need it)"
case "$root" in
  /*) ;;
  *) root="$PWD/$root" ;;
esac
case "$root/" in
  "$src"/*) fail "DIR lies inside the checkout; take a folder outside it" ;;
esac
[ "$root" != "/" ] || fail "DIR is /"
git -C "$src" rev-parse --verify -q "$commit^{commit}" >/dev/null || fail "no commit $commit"

# The first Debian URI of the apt sources (deb822 .sources files or one-line lists).
mirror=${FRESHEN_CHECK_MIRROR:-}
if [ -z "$mirror" ]; then
  mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
    sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\/debian\/*\)\([[:space:]].*\)\{0,1\}$/\1/p' |
    head -n 1)
fi
if [ -z "$mirror" ]; then
  mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    sed -n 's/^deb[[:space:]]\{1,\}\(\[[^]]*\][[:space:]]\{1,\}\)\{0,1\}\([^[:space:]]*\/debian\/*\)[[:space:]].*/\2/p' |
    head -n 1)
fi
[ -n "$mirror" ] || fail "no Debian mirror in the apt sources (set FRESHEN_CHECK_MIRROR)"

if ! command -v debootstrap >/dev/null 2>&1; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
fi

start=$(date +%s)
if [ "${FRESHEN_CHECK_REUSE:-}" = "1" ] && [ -x "$root/usr/bin/apt-get" ]; then
  echo "== Reusing the Debian root in $root"
else
  echo "== A minimal Debian 12 in $root, from $mirror"
  rm -rf "$root"
  mkdir -p "$root"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
    { tail -n 20 "$root.debootstrap.log"; fail "debootstrap failed ($root.debootstrap.log)"; }
  echo "   took $(($(date +%s) - start)) s"
fi
# What a minimal system may lack, it lacks here.
rm -f "$root/etc/hosts"
rm -rf "$root/src/freshen" "$root/src/shared"
mkdir -p "$root/src/freshen"
git -C "$src" archive --format=tar "$commit" | tar -x -C "$root/src/freshen"
echo "== The source archive of $(git -C "$src" rev-parse --short "$commit") in $root/src/freshen"

# The commands, as root of the new root, with nothing of this environment.
cat >"$root/src/check.sh" <<'EOF'
#!/bin/sh
# Each command with its time; the result of both at the end.
cd /src/freshen
[ -n "$FRESHEN_FUZZ_SECONDS" ] || unset FRESHEN_FUZZ_SECONDS
cpus=$FRESHEN_CHECK_CPUS
unset FRESHEN_CHECK_CPUS
[ -z "$cpus" ] || echo "== On the processors $cpus ($(taskset -c "$cpus" nproc) of them)"
result=0
for command in ./run_demo.sh ./run_tests.sh; do
  echo "== $command"
  start=$(date +%s)
  code=0
  if [ -n "$cpus" ]; then
    taskset -c "$cpus" "$command" || code=$?
  else
    "$command" || code=$?
  fi
  echo "== $command ended with $code after $(($(date +%s) - start)) s"
  [ "$code" -eq 0 ] || result=1
done
exit $result
EOF
chmod +x "$root/src/check.sh"

code=0
unshare --mount --propagation private sh -eu -c '
  root=$1
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  cd "$root"
  mkdir -p .old-root
  pivot_root . .old-root
  cd /
  umount -l /.old-root
  rmdir /.old-root
  exec env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    FRESHEN_CHECK_CPUS="$2" FRESHEN_FUZZ_SECONDS="$3" /src/check.sh
' sh "$root" "${FRESHEN_CHECK_CPUS:-}" "${FRESHEN_FUZZ_SECONDS:-}" || code=$?
echo "== All took $(($(date +%s) - start)) s; result: $([ "$code" -eq 0 ] && echo PASS || echo FAIL)"
exit "$code"
