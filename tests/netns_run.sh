#!/bin/sh
# Runs a command inside a private network and mount namespace with the local HTTPS test server.
#
#   tests/netns_run.sh <command...>
#
# Inside (unshare -rnm: a user namespace mapping the caller to root, a network namespace with
# loopback only, a mount namespace whose mounts vanish with it):
#   - a test CA and server certificates made for this run (EC P-256 keys);
#   - /etc/ssl/certs/ca-certificates.crt bind-mounted with the system's CAs plus the test CA, so
#     that the unchanged program (libcurl, Wine's WinHTTP) trusts the test server;
#   - /etc/hosts bind-mounted: the update host, the files host and the other-CA host resolve to
#     127.0.0.1, the nginx host to 127.0.0.2, the dead host to 127.0.0.3, where nothing listens;
#     on a system without /etc/hosts (a minimal one), /etc is overlaid instead (before the CA
#     bundle is bound), with an upper layer that holds the hosts file: nothing is made in the
#     machine's /etc;
#   - tests/servers/test_server.py on 127.0.0.1:443 (and plain HTTP on :80), and nginx on 127.0.0.2:443
#     (tests/servers/nginx.conf.in: the server a vendor would really use, serving the same folder and
#     writing the same request log), started before the command and stopped after it.
# The update host is the build setting FRESHEN_UPDATE_HOST: taken from the environment variable
# of that name when set, else from generated/product.h of the build folder that holds the
# command's program (the first word of the command: the test binary, or wine_run.sh for the
# Windows build), else the default update.keldorane.example.
#
# Exported to the command:
#   FRESHEN_TEST_WWW             the served folder (the tests write the bodies there)
#   FRESHEN_TEST_LOG             the request log (format at the top of tests/servers/test_server.py)
#   FRESHEN_TEST_UPDATE_HOST     the update host
#   FRESHEN_TEST_FILES_HOST      a second host for file downloads (files.keldorane.example)
#   FRESHEN_TEST_NGINX_HOST      the host that nginx serves (static.keldorane.example)
#   FRESHEN_TEST_OTHER_CA_HOST   a host served with a certificate of another, untrusted CA
#   FRESHEN_TEST_DEAD_HOST       a host where no server listens
# Proxy variables are cleared: inside the namespace nothing but loopback exists.
# FRESHEN_NETNS_STATUS, when set, names a file into which the command's exit status is written
# once the command has run, so that a caller can tell a failed set-up (no file) from the
# command's own exit code.
# FRESHEN_TEST_WWW_FROM, when set, names a folder whose content is served from the start (the
# demo's release); tests write what they serve themselves.
#
# Under Wine (the command begins with a build's wine_run.sh), that build's Wine prefix is overlaid
# inside the namespace (writes go to a scratch layer), so that the test gets a wineserver of its
# own: Wine's sockets are made by the wineserver, so a wineserver started outside, or in another
# test's namespace, would connect from that network instead of this one. What such a test
# changes in the prefix (registry, C:\windows\Temp) is gone when it ends; the build's prefix
# stays as it was.
#
# gtest's test listing (--gtest_list_tests) runs directly, without namespace or server, so that
# CTest's test discovery stays fast. Each call makes its own namespace and server, so tests that
# CTest runs in parallel never share a port.
set -eu

if [ "$#" -eq 0 ]; then
  echo "usage: $0 <command...>" >&2
  exit 2
fi

if [ "${FRESHEN_NETNS_INSIDE:-}" != "1" ]; then
  for word in "$@"; do
    if [ "$word" = "--gtest_list_tests" ]; then
      exec "$@"
    fi
  done
  if [ -z "${FRESHEN_UPDATE_HOST:-}" ]; then
    config="$(dirname "$1")/generated/product.h"
    if [ -f "$config" ]; then
      FRESHEN_UPDATE_HOST=$(sed -n 's/.*kUpdateHost\[\] = u"\([^"]*\)".*/\1/p' "$config")
    fi
  fi
  FRESHEN_UPDATE_HOST="${FRESHEN_UPDATE_HOST:-update.keldorane.example}"
  export FRESHEN_UPDATE_HOST
  FRESHEN_NETNS_WINEPREFIX=""
  case "$1" in
    */wine_run.sh)
      FRESHEN_NETNS_WINEPREFIX=$(sed -n 's/^export WINEPREFIX="\(.*\)"$/\1/p' "$1")
      [ -n "$FRESHEN_NETNS_WINEPREFIX" ] || { echo "$0: no WINEPREFIX in $1" >&2; exit 1; }
      # The prefix is made (once, under a lock) before it is overlaid.
      WINEDEBUG=-all "$(dirname "$0")/wine_prefix.sh" "$FRESHEN_NETNS_WINEPREFIX"
      ;;
  esac
  export FRESHEN_NETNS_WINEPREFIX
  FRESHEN_NETNS_INSIDE=1 exec unshare --map-root-user --net --mount "$0" "$@"
fi

# --- Inside the namespace.
wine_prefix="$FRESHEN_NETNS_WINEPREFIX"
status_file="${FRESHEN_NETNS_STATUS:-}"
unset FRESHEN_NETNS_INSIDE FRESHEN_NETNS_WINEPREFIX FRESHEN_NETNS_STATUS
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
here=$(cd "$(dirname "$0")" && pwd)
ip link set lo up

update_host="$FRESHEN_UPDATE_HOST"
files_host="files.keldorane.example"
nginx_host="static.keldorane.example"
other_ca_host="otherca.keldorane.example"
dead_host="dead.keldorane.example"

work=$(mktemp -d "${TMPDIR:-/tmp}/freshen-netns.XXXXXX")
server_pid=""
nginx_pid=""
wine_mounted=""
wine_layers=""
layers_mounted=""
cleanup() {
  if [ -n "$wine_mounted" ]; then
    WINEPREFIX="$wine_prefix" wineserver -k 2>/dev/null || true
    WINEPREFIX="$wine_prefix" wineserver -w 2>/dev/null || true
    # The wineserver's socket folder of this overlay (named by its device and inode, under the
    # temporary folder that the prefix's "wineserver" file names) would stay behind.
    tmp_name=$(cat "$wine_prefix/wineserver" 2>/dev/null || true)
    set -- $(stat -c '%d %i' "$wine_prefix")
    if [ -n "$tmp_name" ] && [ "$#" -eq 2 ]; then
      rm -rf "${TMPDIR:-/tmp}/$tmp_name/server-$(printf %x "$1")-$(printf %x "$2")"
    fi
    umount "$wine_prefix" 2>/dev/null || true
  fi
  case "$wine_layers" in
    "$work"/*) ;;
    ?*) rm -rf "$wine_layers" ;;
  esac
  # Unmounted first, or rm would stop at the mount point and leave it behind.
  if [ -n "$layers_mounted" ]; then umount -l "$work/layers" 2>/dev/null || true; fi
  for pid in $server_pid $nginx_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- Certificates: a trusted test CA for the test hosts, another CA for the other-CA host.
certs="$work/certs"
mkdir -p "$certs" "$work/www"
if [ -n "${FRESHEN_TEST_WWW_FROM:-}" ]; then
  cp -R "$FRESHEN_TEST_WWW_FROM/." "$work/www/"
fi
# Wine's CNG rejects a valid ECDSA signature whose r or s has a leading zero byte (about one
# certificate in 64), which would make a trusted test server look untrusted now and then; such a
# certificate is signed again (ECDSA signing is randomised) until both are 32 bytes long.
full_length_signature() {  # certificate file
  offset=$(openssl asn1parse -in "$1" | tail -n 1 | cut -d: -f1 | tr -d ' ')
  openssl asn1parse -in "$1" -strparse "$offset" | sed -n 's/.*INTEGER *://p' |
    awk 'length($0) != 64 { short = 1 } END { exit short }'
}
make_ca() {  # name subject
  until [ -f "$certs/$1.crt" ] && full_length_signature "$certs/$1.crt"; do
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
      -subj "/CN=$2" -keyout "$certs/$1.key" -out "$certs/$1.crt" \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
      2>/dev/null
  done
}
make_server_cert() {  # name ca san-list
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$1" \
    -keyout "$certs/$1.key" -out "$certs/$1.csr" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' \
    "$3" >"$certs/$1.ext"
  until [ -f "$certs/$1.crt" ] && full_length_signature "$certs/$1.crt"; do
    openssl x509 -req -in "$certs/$1.csr" -CA "$certs/$2.crt" -CAkey "$certs/$2.key" \
      -CAcreateserial -days 2 -sha256 -extfile "$certs/$1.ext" -out "$certs/$1.crt" 2>/dev/null
  done
}
make_ca test-ca "Freshen Test CA"
make_ca other-ca "Freshen Other Test CA"
make_server_cert server test-ca "DNS:$update_host,DNS:$files_host,DNS:$nginx_host"
make_server_cert other other-ca "DNS:$other_ca_host"

# --- The upper layers of the overlays below. An overlay's upper layer cannot lie on an overlay
# (the temporary folder may be one, in a container): then it is a tmpfs of this namespace.
mkdir "$work/layers"
if [ "$(stat -f -c %T "$work/layers")" = "overlayfs" ]; then
  mount -t tmpfs -o mode=0700 freshen-netns "$work/layers"
  layers_mounted=1
fi

# --- The platform's trust store and name resolution, seen only inside this namespace.
hosts_text="127.0.0.1 localhost
127.0.0.1 $update_host
127.0.0.1 $files_host
127.0.0.1 $other_ca_host
127.0.0.2 $nginx_host
127.0.0.3 $dead_host"
etc_overlaid=""
if [ ! -e /etc/hosts ]; then
  # Nothing to bind onto: /etc is overlaid with a layer that holds the hosts file. First, so
  # that the bundle's bind below lies on top of the overlay.
  mkdir "$work/layers/etc-upper" "$work/layers/etc-work"
  printf '%s\n' "$hosts_text" >"$work/layers/etc-upper/hosts"
  mount -t overlay overlay \
    -o "userxattr,lowerdir=/etc,upperdir=$work/layers/etc-upper,workdir=$work/layers/etc-work" /etc
  etc_overlaid=1
fi
bundle=/etc/ssl/certs/ca-certificates.crt
if [ ! -f "$bundle" ]; then
  echo "netns_run.sh: $bundle is missing (Debian package ca-certificates)" >&2
  exit 1
fi
cat "$bundle" "$certs/test-ca.crt" >"$work/ca-certificates.crt"
mount --bind "$work/ca-certificates.crt" "$bundle"
if [ -z "$etc_overlaid" ]; then
  printf '%s\n' "$hosts_text" >"$work/hosts"
  mount --bind "$work/hosts" /etc/hosts
fi

if [ -n "$wine_prefix" ]; then
  # The prefix's upper layer lies on the prefix's own file system where it can: with both layers
  # on one file system, overlayfs gives a file the same inode number in a listing as in its
  # stat, which the Windows folder layer compares (file IDs); across file systems (a tmpfs /tmp)
  # they differ and every open would be refused.
  wine_layers="$work/layers"
  if [ "$(stat -f -c %T "$wine_prefix")" != "overlayfs" ]; then
    wine_layers=$(mktemp -d "$(dirname "$wine_prefix")/.netns-layers.XXXXXX")
  fi
  mkdir -p "$wine_layers/wine-upper" "$wine_layers/wine-work"
  mount -t overlay overlay -o \
    "userxattr,lowerdir=$wine_prefix,upperdir=$wine_layers/wine-upper,workdir=$wine_layers/wine-work" \
    "$wine_prefix"
  wine_mounted=1
fi

# --- The server.
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
: >"$work/requests.log"
"$python" "$here/servers/test_server.py" --www "$work/www" --log "$work/requests.log" \
  --cert "$certs/server.crt" --key "$certs/server.key" --other-host "$other_ca_host" \
  --other-cert "$certs/other.crt" --other-key "$certs/other.key" --ready "$work/ready" \
  --parent $$ \
  </dev/null >"$work/server.out" 2>&1 &
server_pid=$!
tries=0
while [ ! -f "$work/ready" ]; do
  if ! kill -0 "$server_pid" 2>/dev/null || [ "$tries" -ge 500 ]; then
    echo "netns_run.sh: the test server did not start:" >&2
    cat "$work/server.out" >&2
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.01
done

# --- nginx: one process (no workers, so no user switch, which a user namespace refuses), with
# every path it writes in the scratch folder. It ends with this script (parent death signal),
# as the Python server does, should the script be killed.
mkdir -p "$work/nginx"
sed -e "s|@WORK@|$work|g" "$here/servers/nginx.conf.in" >"$work/nginx/nginx.conf"
nginx=nginx
[ -x /usr/sbin/nginx ] && nginx=/usr/sbin/nginx
setpriv --pdeathsig TERM "$nginx" -p "$work/nginx" -e "$work/nginx/error.log" \
  -c "$work/nginx/nginx.conf" </dev/null >"$work/nginx/out" 2>&1 &
nginx_pid=$!
tries=0
# The pid file is written once the sockets listen.
while [ ! -s "$work/nginx/nginx.pid" ]; do
  if ! kill -0 "$nginx_pid" 2>/dev/null || [ "$tries" -ge 500 ]; then
    echo "netns_run.sh: nginx did not start:" >&2
    cat "$work/nginx/out" "$work/nginx/error.log" >&2 2>/dev/null
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.01
done

export FRESHEN_TEST_WWW="$work/www"
export FRESHEN_TEST_LOG="$work/requests.log"
export FRESHEN_TEST_UPDATE_HOST="$update_host"
export FRESHEN_TEST_FILES_HOST="$files_host"
export FRESHEN_TEST_NGINX_HOST="$nginx_host"
export FRESHEN_TEST_OTHER_CA_HOST="$other_ca_host"
export FRESHEN_TEST_DEAD_HOST="$dead_host"
status=0
"$@" || status=$?
[ -z "$status_file" ] || echo "$status" >"$status_file"
exit "$status"
