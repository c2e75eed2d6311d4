#!/bin/sh
# The update's benchmark: whole commands of the optimised Linux build (`release` preset) against
# whole anchor commands, on the same four cores (taskset -c 0-3; all cores when fewer), in
# interleaved rounds (the program, then its anchor), medians. Each line prints both medians, the
# ratio and its goal:
#   update    `freshen update` into an empty installation, against
#             `curl --parallel --parallel-max 4` writing the same files on the same file system
#             followed by `sync -f` on their folder. Goals: 200 files <= 1.2, 20,000 files <= 1.5.
#   prepare   the download step (`/step:prepare`, after an untimed `/step:get`) against the same
#             curl without the sync. Goal: 20,000 files <= 1.0.
#   big       the download step of one 1 GiB file against `curl -o /dev/null`. Goal: <= 1.3.
#   scan      the scan step (`/step:scan`) of an up-to-date installation against
#             `openssl dgst -sha256` over the same files in four processes (the files dealt out
#             by size). Goal: <= 1.0 for 20 x 50 MiB and 2,000 x 512 KiB (the others are shown).
#             Also its throughput as a share of
#             `openssl speed -multi 4 -bytes 1048576 sha256` (the cores' hashing limit).
#   calls     system calls per file (`strace -c -f`, the total) of the download step and of the
#             whole update against curl's (with its sync for the update). Goal: <= 1.0. The
#             program's calls that took the most wall time are listed below each.
#   memory    peak memory (`/usr/bin/time -f %M`, largest process) of the whole update of
#             20,000 files against curl's. Goal: <= 1.5.
# Sets: 200 files of 512 KiB (100 MiB), 20,000 of 4 KiB, 20 of 50 MiB, 2,000 of 512 KiB (scans
# only), one of 1 GiB, each in nested folders; `--quick` makes them smaller (200 x 64 KiB,
# 2,000 x 4 KiB, 8 x 16 MiB, 200 x 512 KiB, 1 x 256 MiB) and runs three rounds instead of five; `--rounds N` sets the rounds. Both servers:
# nginx and tests/servers/test_server.py (`--servers nginx` for one). `--works 'small big'` runs only
# those of many (200 files), small (20,000), big (1 GiB) and scan; only their sets are made.
#
# `--wine` runs Freshen.exe of build/windows under Wine (in a copy of its prefix) instead of the
# Linux build, against the same native anchors; the system calls and memory are left out.
#
# `--patch` runs the patch figures instead (section "patches" below): bytes fetched by an update
# of one 50 MiB file with 1% changed (goal <= 2% of the file), the download step that applies
# its patch against a secured copy (cp, then sha256sum of the copy) of the same file (goal
# <= 2.0), and bytes fetched by an update of the project's own Windows programs from those of
# the previous commit (`--patch-from REV`, default HEAD~1) to the current one (HEAD), both built
# from `git archive` trees with FRESHEN_TESTS=OFF in build/bench (goal <= 3% of the files).
#
# Everything runs inside tests/netns_run.sh (loopback only); the private folder is a scratch
# folder bind-mounted on /var/lib and /var/cache there, so no other checkout's is touched. The
# served files are made inside the namespace's scratch folder (removed with it); installations,
# download folders and curl's folders lie below /var/lib/bench, in the same mount as the private
# folder (build/bench/update_bench, removed at the end). The page cache is warm for both sides (every served file read once).
# The figures are noisy on a shared machine: interleaving gives both sides the same load.
set -eu
cd "$(dirname "$0")/../.."
root=$PWD

# --- Patches, outside: patch_windows_builds <rev>: the Windows programs of rev and of HEAD,
# each built from its own `git archive` tree in its own folder under build/bench/patch_windows
# (kept for the next run, a tree rebuilt only when its commit changed).
patch_windows_builds() {
  for side in prev cur; do
    rev=$1
    [ "$side" = cur ] && rev=HEAD
    commit=$(git rev-parse --verify "$rev^{commit}")
    dir=$root/build/bench/patch_windows/$side
    if [ "$(cat "$dir/commit" 2>/dev/null)" != "$commit" ]; then
      rm -rf "$dir"
      mkdir -p "$dir/src"
      git archive "$commit" | tar -x -C "$dir/src"
      (cd "$dir/src" && cmake --preset windows -B "$dir/build" -DFRESHEN_TESTS=OFF \
        -DFRESHEN_ZSTD_DIR="$root/build/zstd-mingw" >/dev/null &&
        cmake --build "$dir/build" -j 4 >/dev/null)
      echo "$commit" >"$dir/commit"
    fi
    # In a folder of their own: Freshen.exe at the top of an installation is the updater's own.
    rm -rf "$dir/programs"
    mkdir -p "$dir/programs/bin"
    cp "$dir/build/"*.exe "$dir/programs/bin/"
  done
}

if [ "${FRESHEN_BENCH_INSIDE:-}" != "1" ]; then
  quick="" rounds="" servers="nginx python" works="many small big scan" patch="" patch_from=HEAD~1
  wine=""
  while [ "$#" -gt 0 ]; do
    case "$1" in
      --quick) quick=1 ;;
      --rounds) rounds=$2; shift ;;
      --servers) servers=$2; shift ;;
      --works) works=$2; shift ;;
      --patch) patch=1 ;;
      --patch-from) patch_from=$2; shift ;;
      --wine) wine=1 ;;
      *) echo "usage: $0 [--quick] [--rounds N] [--servers 'nginx python'] [--works 'many small big scan'] [--patch [--patch-from REV]] [--wine]" >&2; exit 2 ;;
    esac
    shift
  done
  cmake --preset release >/dev/null
  cmake --build --preset release -j 4 --target freshen_program freshen_publish >/dev/null
  scratch="$root/build/bench/update_bench"
  rm -rf "$scratch"
  mkdir -p "$scratch"
  trap 'rm -rf "$scratch"' EXIT
  FRESHEN_UPDATE_HOST=$(sed -n 's/.*kUpdateHost\[\] = u"\([^"]*\)".*/\1/p' \
    build/release/generated/product.h)
  export FRESHEN_UPDATE_HOST
  [ -n "$patch" ] && patch_windows_builds "$patch_from"
  FRESHEN_BENCH_INSIDE=1 FRESHEN_BENCH_QUICK=$quick FRESHEN_BENCH_ROUNDS=$rounds \
    FRESHEN_BENCH_SERVERS=$servers FRESHEN_BENCH_WORKS=$works \
    FRESHEN_BENCH_SCRATCH=$scratch FRESHEN_BENCH_PATCH=$patch FRESHEN_BENCH_WINE=$wine \
    tests/netns_run.sh "$root/tests/bench/update_bench.sh"
  exit $?
fi

# --- Inside the namespace.
scratch=$FRESHEN_BENCH_SCRATCH
www=$FRESHEN_TEST_WWW
freshen="$root/build/release/freshen"
publish="$root/build/release/freshen-publish"
runs=5
[ -n "$FRESHEN_BENCH_QUICK" ] && runs=3
[ -n "$FRESHEN_BENCH_ROUNDS" ] && runs=$FRESHEN_BENCH_ROUNDS
cores=$(nproc)
[ "$cores" -gt 4 ] && cores=4
pin="taskset -c 0-$((cores - 1))"
mkdir -p "$scratch/varlib" "$scratch/varcache"
mount --bind "$scratch/varlib" /var/lib
mount --bind "$scratch/varcache" /var/cache
# The installation lies on the private folder's volume, as Program Files and ProgramData share
# C:, so that the apply renames its staged files into place; the download folder and curl's
# folder lie there too (one mount: a rename never crosses a bind mount).
inst=/var/lib/bench/inst dl=/var/lib/bench/dl curldir=/var/lib/bench/curl
# --wine: Freshen.exe of build/windows under Wine, in a copy of that build's prefix in the same
# mount (its C:\Windows\Temp holds the private folder), with a wineserver of this namespace.
if [ -n "${FRESHEN_BENCH_WINE:-}" ]; then
  mkdir -p /var/lib/bench
  cp -a "$root/build/windows/wineprefix" /var/lib/bench/wineprefix
  cp "$root/build/windows/Freshen.exe" /var/lib/bench/Freshen.exe
  freshen=/var/lib/bench/Freshen.exe
  export WINEPREFIX=/var/lib/bench/wineprefix WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
fi
echo "cores=$cores (of $(getconf _NPROCESSORS_ONLN) on the machine), rounds=$runs," \
  "load $(cut -d' ' -f1-3 /proc/loadavg)"

# now: nanoseconds. secs <t0> <t1>: the seconds between.
now() { date +%s%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", (b - a) / 1e9 }'; }
median() { tr ',' '\n' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# report <name> <ours list> <anchor list> <goal> [unit]: medians, ratio, goal.
report() {
  o=$(echo "$2" | median)
  a=$(echo "$3" | median)
  goal=$4
  [ -n "${FRESHEN_BENCH_WINE:-}" ] && goal=-  # no goal holds under Wine
  awk -v n="$1" -v o="$o" -v a="$a" -v g="$goal" -v u="${5:-s}" 'BEGIN {
    r = o / a
    printf "%-36s freshen %10.4f%s  anchor %10.4f%s  ratio %6.3f  goal <= %s  %s\n", n, o, u, a, u, r,
      g, (g == "-" ? "" : (r <= g ? "met" : "NOT MET"))
  }'
}

# make_set <name> <files> <bytes> <folders>: random files below $www/<name>, nested two deep.
make_set() {
  python3 - "$www/$1" "$2" "$3" "$4" <<'EOF'
import os, sys
top, count, size, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
for i in range(count):
    d = os.path.join(top, "d%d" % (i % folders), "s%d" % (i % 3))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d.bin" % i), "wb") as f:
        left = size
        while left > 0:
            n = min(left, 1 << 24)
            f.write(os.urandom(n))
            left -= n
EOF
  (cd "$www/$1" && find . -type f | sed 's|^\./||' | sort) >"$scratch/$1.files"
  (cd "$www/$1" && xargs -a "$scratch/$1.files" -d '\n' cat >/dev/null)
  "$publish" release --key tests/fixtures/development_signing_key.pem --dir "$www/$1" \
    --base-url "https://HOST/$1/" --version 1 --answer release --out "$scratch/$1.answer" >/dev/null
}

# serve <set> <host>: the answer of the set with that files host, and curl's configuration.
serve() {
  sed "s|https://HOST/|https://$2/|g" "$scratch/$1.answer" >"$www/update.php"
  awk -v h="$2" -v s="$1" '{ printf "url = \"https://%s/%s/%s\"\noutput = \"%s\"\n", h, s, $0, $0 }' \
    "$scratch/$1.files" >"$scratch/curl.cfg"
}

curl_all() {  # into the current folder
  $pin curl --silent --no-progress-meter --show-error --fail --create-dirs --parallel --parallel-max 4 \
    --config "$scratch/curl.cfg"
}
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
fresh() {
  [ -n "${FRESHEN_BENCH_WINE:-}" ] && rm -rf "$WINEPREFIX/drive_c/windows/Temp"/*
  for d in "$@"; do rm -rf "$d" && mkdir -p "$d"; done
  find /var/lib -mindepth 1 -maxdepth 1 ! -name bench -exec rm -rf {} +
  rm -rf /var/cache/*
}
# run_update <install> <download> [step]: the program, pinned; its output kept for a failure.
# Its exit code is a count of files (its low byte), so the files themselves are checked instead.
run_update() {
  if [ -n "${FRESHEN_BENCH_WINE:-}" ]; then
    $pin wine "$freshen" update K /channel:s "/path:$(winpath "$1")" "/temp:$(winpath "$2")" \
      ${3:+"/step:$3"} >"$scratch/out.txt" 2>&1 || true
    return
  fi
  $pin "$freshen" update K /channel:s "/path:$1" "/temp:$2" ${3:+"/step:$3"} >"$scratch/out.txt" 2>&1 || true
}
check_same() {  # <set> <folder>: every file there equals the served one
  (cd "$2" && xargs -a "$scratch/$1.files" -d '\n' sha256sum) >"$scratch/got.sha"
  (cd "$www/$1" && xargs -a "$scratch/$1.files" -d '\n' sha256sum) | cmp -s - "$scratch/got.sha" || {
    echo "the files of $1 in $2 differ from the served ones" >&2
    tail -n 5 "$scratch/out.txt" >&2
    exit 1
  }
}

# update_rounds <set> <host> <label> <goal>
update_rounds() {
  ours="" theirs=""
  i=0
  while [ "$i" -lt "$runs" ]; do
    fresh "$inst" "$dl"
    t0=$(now); run_update "$inst" "$dl"; t1=$(now)
    check_same "$1" "$inst"
    ours="$ours${ours:+,}$(secs "$t0" "$t1")"
    fresh "$curldir"
    t0=$(now); (cd "$curldir" && curl_all && sync -f .); t1=$(now)
    theirs="$theirs${theirs:+,}$(secs "$t0" "$t1")"
    i=$((i + 1))
  done
  report "update $3" "$ours" "$theirs" "$4"
}

# prepare_rounds <set> <host> <label> <goal> [big]: the download step; with big, one file
# against curl -o /dev/null.
prepare_rounds() {
  ours="" theirs=""
  i=0
  while [ "$i" -lt "$runs" ]; do
    fresh "$inst" "$dl"
    run_update "$inst" "$dl" get
    t0=$(now); run_update "$inst" "$dl" prepare; t1=$(now)
    check_same "$1" "$dl"
    ours="$ours${ours:+,}$(secs "$t0" "$t1")"
    fresh "$curldir"
    if [ -n "${5:-}" ]; then
      t0=$(now); $pin curl --silent --no-progress-meter --show-error --fail -o /dev/null "https://$2/$1/$(cat "$scratch/$1.files")"; t1=$(now)
    else
      t0=$(now); (cd "$curldir" && curl_all); t1=$(now)
    fi
    theirs="$theirs${theirs:+,}$(secs "$t0" "$t1")"
    i=$((i + 1))
  done
  report "prepare $3" "$ours" "$theirs" "$4"
}

# scan_rounds <set> <label> <goal>: the scan step of an up-to-date copy against four openssl
# processes.
scan_rounds() {
  fresh "$inst" "$dl"
  cp -R "$www/$1/." "$inst/"
  (cd "$inst" && xargs -a "$scratch/$1.files" -d '\n' cat >/dev/null)
  # Dealt out by size, largest first, so that the four processes get like shares of bytes.
  (cd "$inst" && xargs -a "$scratch/$1.files" -d '\n' stat -c '%s %n') | sort -rn |
    awk -v d="$scratch" '{ sub(/^[0-9]+ /, ""); print > (d "/part" (NR - 1) % 4) }'
  ours="" theirs=""
  i=0
  while [ "$i" -lt "$runs" ]; do
    run_update "$inst" "$dl" get
    t0=$(now); run_update "$inst" "$dl" scan; t1=$(now)
    ours="$ours${ours:+,}$(secs "$t0" "$t1")"
    t0=$(now)
    for p in 0 1 2 3; do
      [ -s "$scratch/part$p" ] || continue
      (cd "$inst" && xargs -a "$scratch/part$p" -d '\n' $pin openssl dgst -sha256 -r >/dev/null) &
    done
    wait
    t1=$(now)
    theirs="$theirs${theirs:+,}$(secs "$t0" "$t1")"
    i=$((i + 1))
  done
  rm -f "$scratch"/part?
  report "scan $2" "$ours" "$theirs" "$3"
  bytes=$(cat "$scratch/$1.files" | (cd "$inst" && xargs -d '\n' stat -c %s) | awk '{ s += $1 } END { print s }')
  o=$(echo "$ours" | median)
  awk -v b="$bytes" -v o="$o" -v l="$speed_limit" -v n="$2" 'BEGIN {
    printf "%-36s %.0f MB/s, %.2f of openssl speed -multi %d (%.0f MB/s)\n", "scan " n " rate", b / o / 1e6,
      b / o / 1e3 / l, 4, l / 1e3 }'
}

# calls <set> <host> <label>: strace -c -f totals per file.
calls() {
  n=$(wc -l <"$scratch/$1.files")
  count() { strace -c -w -f -o "$scratch/strace.txt" "$@" >/dev/null 2>&1 || true
    awk '$NF == "total" { print $(NF - 2) }' "$scratch/strace.txt"; }
  # The calls that took the most wall time (strace -w), for the program's runs.
  top_calls() { echo "  $1, by wall time (strace -c -w -f):"; sed -n '3,10p' "$scratch/strace.txt" | sed 's/^/    /'; }
  fresh "$inst" "$dl"
  run_update "$inst" "$dl" get
  ours=$(count "$freshen" update K /channel:s "/path:$inst" "/temp:$dl" /step:prepare)
  top_calls "download step"
  fresh "$curldir"
  theirs=$(cd "$curldir" && count curl --silent --no-progress-meter --fail --create-dirs --parallel --parallel-max 4 --config "$scratch/curl.cfg")
  report "calls/file prepare $3" "$(awk -v c="$ours" -v n="$n" 'BEGIN { print c / n }')" \
    "$(awk -v c="$theirs" -v n="$n" 'BEGIN { print c / n }')" 1.0 " "
  fresh "$inst" "$dl"
  ours=$(count "$freshen" update K /channel:s "/path:$inst" "/temp:$dl")
  top_calls "whole update"
  fresh "$curldir"
  theirs=$(cd "$curldir" && count sh -c "curl --silent --no-progress-meter --fail --create-dirs --parallel --parallel-max 4 --config '$scratch/curl.cfg' && sync -f .")
  report "calls/file update $3" "$(awk -v c="$ours" -v n="$n" 'BEGIN { print c / n }')" \
    "$(awk -v c="$theirs" -v n="$n" 'BEGIN { print c / n }')" 1.0 " "
}

# memory <set> <label>: peak resident KiB of the whole update against curl's.
memory() {
  fresh "$inst" "$dl"
  /usr/bin/time -f %M -o "$scratch/mem" $pin "$freshen" update K /channel:s "/path:$inst" \
    "/temp:$dl" >/dev/null 2>&1 || true
  ours=$(tail -n 1 "$scratch/mem")
  fresh "$curldir"
  (cd "$curldir" && /usr/bin/time -f %M -o "$scratch/mem" $pin curl --silent --no-progress-meter --fail --create-dirs \
    --parallel --parallel-max 4 --config "$scratch/curl.cfg")
  theirs=$(tail -n 1 "$scratch/mem")
  report "peak memory $2" "$ours" "$theirs" 1.5 K
}

# --- Patches, inside. fetched_bytes: the bytes of every file the server was asked for since
# the request log was emptied (each served whole: the program's files are fresh each round).
fetched_bytes() {
  sed -n 's|^GET \([^? ]*\).* HTTP/1.1$|\1|p' "$FRESHEN_TEST_LOG" | grep -v '^/update.php$' |
    while read -r path; do stat -c %s "$www$path"; done | awk '{ s += $1 } END { print s + 0 }'
}
# patch_update <old folder> <new folder> <name> <label> <goal %>: the release of new with patches
# from old, an update of a copy of old to it; the bytes fetched as a share of new's files.
patch_update() {
  rm -rf "${www:?}/$3" "$www/patches-$3"
  mkdir -p "$www/$3" "$www/patches-$3"
  cp -R "$2/." "$www/$3/"
  "$publish" release --key tests/fixtures/development_signing_key.pem --dir "$www/$3" \
    --base-url "https://$FRESHEN_TEST_FILES_HOST/$3/" --version 2 --previous "$1" \
    --patch-dir "$www/patches-$3" --patch-url "https://$FRESHEN_TEST_FILES_HOST/patches-$3/" \
    --answer release --out "$www/update.php" >/dev/null
  fresh "$inst" "$dl"
  cp -R "$1/." "$inst/"
  : >"$FRESHEN_TEST_LOG"
  run_update "$inst" "$dl"
  (cd "$2" && find . -type f | sed 's|^\./||' | sort) >"$scratch/$3.files"
  check_same "$3" "$inst"
  whole=$(cd "$2" && find . -type f -exec stat -c %s {} + | awk '{ s += $1 } END { print s }')
  got=$(fetched_bytes)
  awk -v n="$4" -v g="$got" -v w="$whole" -v goal="$5" 'BEGIN {
    r = 100 * g / w
    printf "%-36s fetched %12d B  whole %12d B  share %6.2f%%  goal <= %s%%  %s\n", n, g, w, r,
      goal, (r <= goal ? "met" : "NOT MET") }'
}
# patch_apply_rounds <old folder> <name>: the download step (after an untimed /step:get) of the
# release patch_update made, against cp and sha256sum of the new file.
patch_apply_rounds() {
  ours="" theirs=""
  i=0
  file=$(cat "$scratch/$2.files")
  while [ "$i" -lt "$runs" ]; do
    fresh "$inst" "$dl"
    cp -R "$1/." "$inst/"
    run_update "$inst" "$dl" get
    t0=$(now); run_update "$inst" "$dl" prepare; t1=$(now)
    check_same "$2" "$dl"
    ours="$ours${ours:+,}$(secs "$t0" "$t1")"
    rm -f "$scratch/copy"
    t0=$(now); $pin sh -c 'cp "$1" "$2" && sha256sum "$2" >/dev/null' - "$www/$2/$file" "$scratch/copy"; t1=$(now)
    theirs="$theirs${theirs:+,}$(secs "$t0" "$t1")"
    i=$((i + 1))
  done
  report "patch apply $2 vs secured copy" "$ours" "$theirs" 2.0
}
if [ -n "${FRESHEN_BENCH_PATCH:-}" ]; then
  echo "== patches"
  # 50 MiB of random bytes; the new file with 100 blocks of 1% / 100 each rewritten.
  python3 - "$scratch/big-old/big.bin" "$scratch/big-new/big.bin" <<'EOF'
import os, sys
size = 50 << 20
old = bytearray(os.urandom(size))
for p in sys.argv[1:]:
    os.makedirs(os.path.dirname(p), exist_ok=True)
with open(sys.argv[1], "wb") as f:
    f.write(old)
block = size // 100 // 100
for i in range(100):
    at = i * (size // 100) + 4096
    old[at:at + block] = os.urandom(block)
with open(sys.argv[2], "wb") as f:
    f.write(old)
EOF
  patch_update "$scratch/big-old" "$scratch/big-new" big1 "50 MiB file, 1% changed" 2
  patch_apply_rounds "$scratch/big-old" big1
  prev=$root/build/bench/patch_windows/prev/programs cur=$root/build/bench/patch_windows/cur/programs
  patch_update "$prev" "$cur" win "Windows programs $(ls "$cur/bin" | wc -l) files" 3
  (cd "$prev/bin" && sha256sum -- *.exe) | while read -r hash name; do
    [ -f "$cur/bin/$name" ] || continue
    if [ "$(sha256sum <"$cur/bin/$name" | cut -d' ' -f1)" = "$hash" ]; then
      echo "  unchanged: $name"
    else
      echo "  changed:   $name ($(stat -c %s "$cur/bin/$name") B)"
    fi
  done
  umount /var/lib /var/cache
  exit 0
fi

if [ -n "$FRESHEN_BENCH_QUICK" ]; then
  set_many="many 200 65536 10" set_small="small 2000 4096 100"
  set_large="large 8 16777216 2" set_big="big 1 268435456 1" set_medium="medium 200 524288 10"
else
  set_many="many 200 524288 10" set_small="small 20000 4096 100"
  set_large="large 20 52428800 2" set_big="big 1 1073741824 1" set_medium="medium 2000 524288 20"
fi
works=" $FRESHEN_BENCH_WORKS "
wants() { case "$works" in *" $1 "*) return 0 ;; esac; return 1; }
echo "== making the served files"
for s in "$set_many" "$set_small" "$set_large" "$set_medium" "$set_big"; do
  name=${s%% *}
  case "$name" in
    large|medium) wants scan || continue ;;
    many|small) wants "$name" || wants scan || continue ;;
    big) wants big || continue ;;
  esac
  # shellcheck disable=SC2086
  make_set $s
done
speed_limit=1
if wants scan; then
  speed_limit=$($pin openssl speed -multi 4 -seconds 2 -bytes 1048576 sha256 2>/dev/null |
    awk '/^sha256/ { v = $NF; sub(/k$/, "", v); print v }')
  [ -n "$speed_limit" ] || speed_limit=1
fi

for server in $FRESHEN_BENCH_SERVERS; do
  host=$FRESHEN_TEST_NGINX_HOST
  [ "$server" = python ] && host=$FRESHEN_TEST_FILES_HOST
  echo "== $server ($host)"
  for s in many small; do
    wants "$s" || continue
    serve "$s" "$host"
    label="$s $(wc -l <"$scratch/$s.files") files $server"
    goal=1.2
    [ "$s" = small ] && goal=1.5
    update_rounds "$s" "$host" "$label" "$goal"
    goal=-
    [ "$s" = small ] && goal=1.0
    prepare_rounds "$s" "$host" "$label" "$goal"
    [ -n "${FRESHEN_BENCH_WINE:-}" ] || calls "$s" "$host" "$label"
  done
  if wants small && [ -z "${FRESHEN_BENCH_WINE:-}" ]; then
    serve small "$host"
    memory small "small $server"
  fi
  if wants big; then
    serve big "$host"
    prepare_rounds big "$host" "one file $(($(stat -c %s "$www/big/$(cat "$scratch/big.files")") >> 20)) MiB $server" 1.3 big
  fi
done
wants scan && echo "== scans (openssl speed -multi 4: $speed_limit kB/s)"
# The goal holds for the sets of large and middle-sized files; the others are shown beside them.
for s in large medium many small; do
  wants scan || break
  goal=-
  case "$s" in large|medium) goal=1.0 ;; esac
  serve "$s" "$FRESHEN_TEST_FILES_HOST"
  scan_rounds "$s" "$s $(wc -l <"$scratch/$s.files") files" "$goal"
done
[ -n "${FRESHEN_BENCH_WINE:-}" ] && { wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true; }
umount /var/lib /var/cache
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
