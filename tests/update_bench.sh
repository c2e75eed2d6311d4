#!/bin/sh
# The update engine's benchmark, both builds (program: tests/update_speed.cpp), figures printed
# as ratios to their anchors:
#   1. MarkChangedFiles over an up-to-date installation of 2,000 files and 1 GiB (1 KiB to
#      64 MiB, nested folders) on four cores (taskset; all cores when fewer) against
#      `openssl dgst -sha256` over the same files, in interleaved rounds (openssl, then the
#      scan), medians of five. Goal: at least 2.5 times openssl's throughput (0.625 per core
#      on a machine with fewer than four).
#   2. DownloadUpdateFiles of 200 files (100 MiB) against `curl --parallel --parallel-max 4`
#      over the same URLs (kept-alive connections), in interleaved rounds, median of five; from
#      each of the two local servers (tests/test_server.py and nginx). Goal: at most 1.1 times
#      curl's time.
#   3. DownloadUpdateFiles of one 1 GiB file from each server. Goal: peak memory below 64 MiB.
#   4. The scan (ScanInstallation, timed in the program) of 100,000 files of 4 KiB on the same
#      cores against openssl over them, interleaved in the same way. Goal: at least 2 times
#      openssl's throughput (0.5 per core). Linux only: under Wine 100,000 file opens take
#      minutes.
# Then the same under Wine with the Windows build: its scan rounds interleaved with openssl
# rounds of their own, its downloads against the Linux curl figures. Wine's own SHA-256 bounds
# its scan: the report says what that rate allows. `update_bench.sh --scan`: the scans alone.
#
# Fairness: before anything is timed every file of the installation is read once with cat, so
# that both sides hash from the page cache (1 GiB; the machine needs a few GiB free). The files
# to download are written by the program into the server's folder just before each round, so
# the server reads them from the page cache for both clients.
#
# Scratch: build/bench/update_bench (removed at the end); nothing is written to the source tree.
# The Linux figures come from the optimised `bench` preset; the Wine figures from the `windows`
# build when it is configured.
set -eu
cd "$(dirname "$0")/.."
root=$PWD
runs=5
# --scan: the scan figures alone (no download rounds).
scan_only=""
[ "${1:-}" = "--scan" ] && scan_only=1

# --- Inside the private network namespace (tests/netns_run.sh): the download rounds, each
# DownloadUpdateFiles of the 200 files followed by curl over the same URLs (one process, four
# parallel kept-alive transfers), from one server and then the other, then the 1 GiB file from
# each. $3 is the program (with its runner). Figures are printed as <server>_<name>=<value>.
if [ "${1:-}" = "--download" ]; then
  scratch=$2
  shift 2
  servers="python nginx"
  for server in $servers; do
    eval "all_ours_$server=''; all_curl_$server=''"
  done
  i=0
  while [ "$i" -lt "$runs" ]; do
    for server in $servers; do
      FRESHEN_BENCH_SERVER=$server "$@" download "$scratch" 1 | tr -d '\r' >"$scratch/download.log" || {
        tail -n 5 "$scratch/download.log" >&2
        exit 1
      }
      grep '=' "$scratch/download.log" | grep -v '^	' | grep -v '^download_all_seconds=' |
        grep -v '^download_seconds=' | sed "s/^/${server}_/"
      ours=$(sed -n 's/^download_seconds=//p' "$scratch/download.log")
      rm -rf "$scratch/curl" && mkdir -p "$scratch/curl"
      t0=$(date +%s%N)
      (cd "$scratch/curl" &&
        curl --silent --no-progress-meter --show-error --fail --create-dirs --parallel \
          --parallel-max 4 --config ../curl.cfg)
      t1=$(date +%s%N)
      (cd "$scratch/curl" && sha256sum --check --quiet ../curl.sha256) || exit 1
      theirs=$(awk -v t0="$t0" -v t1="$t1" 'BEGIN { printf "%.4f", (t1 - t0) / 1e9 }')
      eval "all_ours_$server=\"\${all_ours_$server}\${all_ours_$server:+,}$ours\""
      eval "all_curl_$server=\"\${all_curl_$server}\${all_curl_$server:+,}$theirs\""
    done
    i=$((i + 1))
  done
  rm -rf "$scratch/curl"
  for server in $servers; do
    eval "echo \"${server}_download_all_seconds=\${all_ours_$server}\""
    eval "echo \"${server}_curl_parallel_all_seconds=\${all_curl_$server}\""
    FRESHEN_BENCH_SERVER=$server "$@" download-big "$scratch" | tr -d '\r' | sed "s/^/${server}_/"
  done
  exit 0
fi

cmake --preset bench >/dev/null
cmake --build --preset bench --target update_speed >/dev/null
wine_built=""
if [ -f build/windows/build.ninja ]; then
  cmake --build --preset windows --target update_speed >/dev/null
  wine_built=1
fi

scratch="$root/build/bench/update_bench"
rm -rf "$scratch"
mkdir -p "$scratch/linux" "$scratch/wine"
trap 'rm -rf "$scratch"' EXIT
figures="$scratch/figures"
: >"$figures"
# value <name>: the last figure of that name.
value() { sed -n "s/^$1=//p" "$figures" | tail -n 1; }
record() { tr -d '\r' | grep -E '^[a-z_0-9]+=' | sed "s/^/$1/" >>"$figures"; }

echo "== making the installation (2,000 files, 1 GiB) in $scratch"
build/bench/update_speed make "$scratch" | record ""

echo "== warming the page cache (every file read once with cat)"
(cd "$scratch/install" && xargs -a ../files.txt -d '\n' cat >/dev/null)

# openssl_round <folder> <list> [expected]: one `openssl dgst -sha256` over the listed files
# (the list relative to the folder), in ms; its digests must equal the expected file's.
openssl_round() {
  t0=$(date +%s%N)
  (cd "$1" && xargs -a "$2" -d '\n' openssl dgst -sha256 -r) >"$scratch/openssl.out"
  t1=$(date +%s%N)
  if [ -n "${3:-}" ] && ! cmp -s "$scratch/openssl.out" "$3"; then
    echo "openssl's digests differ from the release's" >&2
    return 1
  fi
  echo $(((t1 - t0) / 1000000))
}
# scan_rounds <prefix> <anchor> <folder> <list> <expected> <command...>: $runs rounds, each an
# openssl run followed by one run of the command, so that figure and anchor meet the same load
# on this shared machine; the command's figures are recorded under <prefix>, openssl's times
# as <anchor>=<list of ms>.
scan_rounds() {
  prefix=$1 anchor=$2 folder=$3 list=$4 expected=$5
  shift 5
  anchor_all=""
  i=0
  while [ "$i" -lt "$runs" ]; do
    ms=$(openssl_round "$folder" "$list" "$expected") || exit 1
    anchor_all="$anchor_all${anchor_all:+,}$ms"
    "$@" | record "$prefix"
    i=$((i + 1))
  done
  echo "$anchor=$anchor_all" >>"$figures"
}
# every <name>: all figures of that name, comma-separated, in the order recorded.
every() { sed -n "s/^$1=//p" "$figures" | paste -sd, -; }

# The scan runs on four cores (or all there are, when fewer); openssl uses one in any case.
cores=$(nproc)
[ "$cores" -gt 4 ] && cores=4
pin="taskset -c 0-$((cores - 1))"
echo "cores=$cores" >>"$figures"
echo "== Linux: openssl dgst -sha256 and MarkChangedFiles on $cores cores, $runs rounds"
scan_rounds linux_ openssl_all_ms "$scratch/install" ../files.txt "$scratch/openssl.sha256" \
  $pin build/bench/update_speed scan "$scratch" 1
echo "== 100,000 files of 4 KiB: made, read once, then openssl and the scan on $cores cores"
build/bench/update_speed make-small "$scratch" | record ""
(cd "$scratch/small" && xargs -a ../small.txt -d '\n' cat >/dev/null)
scan_rounds linux_ openssl_small_all_ms "$scratch/small" ../small.txt "" \
  $pin build/bench/update_speed scan-small "$scratch" 1
rm -rf "$scratch/small"

if [ -z "$scan_only" ]; then
echo "== Linux: DownloadUpdateFiles and curl --parallel, interleaved, in a private network namespace"
tests/netns_run.sh "$root/tests/update_bench.sh" --download "$scratch/linux" "$root/build/bench/update_speed" | record "linux_"
fi

if [ -n "$wine_built" ]; then
  echo "== Wine: openssl dgst -sha256 and MarkChangedFiles on $cores cores, $runs rounds"
  scan_rounds wine_ openssl_wine_all_ms "$scratch/install" ../files.txt \
    "$scratch/openssl.sha256" $pin build/windows/wine_run.sh build/windows/update_speed.exe \
    scan "$scratch" 1
  # Wine needs a namespace of its own per call (its wineserver), so its rounds are not
  # interleaved with curl's: they are set against the Linux rounds of curl from the same server.
  [ -n "$scan_only" ] ||
    echo "== Wine: DownloadUpdateFiles, then the 1 GiB file, from each server in a private network namespace"
  for server in python nginx; do
    [ -z "$scan_only" ] || break
    for mode in download download-big; do
      FRESHEN_BENCH_SERVER=$server tests/netns_run.sh build/windows/wine_run.sh \
        build/windows/update_speed.exe "$mode" "$scratch/wine" "$runs" >"$scratch/wine.log" || {
        tail -n 5 "$scratch/wine.log" >&2
        exit 1
      }
      record "wine_${server}_" <"$scratch/wine.log"
    done
  done
fi

# --- The figures.
mib=1048576
bytes=$(value install_bytes)
# median <comma list>
median() { echo "$1" | tr ',' '\n' | sort -g | awk '{ v[NR] = $1 } END {
  if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# ratios <openssl ms list> <seconds list>: "low high" of the rounds' openssl time / time.
ratios() { awk -v a="$1" -v b="$2" 'BEGIN { n = split(a, x, ","); split(b, y, ",")
  for (i = 1; i <= n; i++) { r = (x[i] / 1000) / y[i]; if (i == 1 || r < lo) lo = r
    if (i == 1 || r > hi) hi = r }
  printf "%.2f %.2f", lo, hi }'; }
openssl_all=$(value openssl_all_ms)
echo
echo "installation: $(value install_files) files, $bytes bytes ($(value install_smallest) to" \
  "$(value install_largest) bytes), page cache warm, $runs interleaved rounds each"
awk -v ms="$(median "$openssl_all")" -v b="$bytes" -v mib=$mib -v all="$openssl_all" 'BEGIN {
  printf "openssl dgst -sha256 (1 core) %8.3f s  %7.1f MiB/s  (median; runs: %s ms)\n",
    ms / 1000, b / mib / (ms / 1000), all }'

report() {  # build label anchor
  scan_all=$(every "$1_scan_seconds")
  [ -n "$scan_all" ] || { echo "$2: no figures"; return; }
  anchor_all=$(value "$3")
  echo
  echo "== $2"
  awk -v s="$(median "$scan_all")" -v ms="$(median "$anchor_all")" -v b="$bytes" -v mib=$mib \
    -v cores="$(value cores)" -v all="$scan_all" -v anchors="$anchor_all" \
    -v spread="$(ratios "$anchor_all" "$scan_all")" -v peak="$(value "$1_scan_peak_growth")" \
    -v reset="$(value "$1_scan_peak_reset")" -v mem="$(value "$1_sha256_memory_mib_per_s")" \
    -v threads="$(value "$1_sha256_memory_threads")" \
    -v mem_all="$(value "$1_sha256_memory_threads_mib_per_s")" 'BEGIN {
    ratio = (ms / 1000) / s
    goal = cores >= 4 ? 2.5 : 0.625 * cores
    split(spread, r, " ")
    printf "MarkChangedFiles, %d cores     %8.3f s  %7.1f MiB/s  (median; runs: %s s)\n", cores,
      s, b / mib / s, all
    printf "  openssl in the same rounds  %8.3f s  (median; runs: %s ms)\n", ms / 1000, anchors
    printf "  throughput / openssl        %8.3f   (rounds %.2f to %.2f; goal >= %.3f: %s)\n",
      ratio, r[1], r[2], goal, (ratio >= goal ? "met" : "NOT met")
    printf "  peak memory above baseline  %8.2f MiB%s\n", peak / mib,
      (reset == 1 ? "" : " (peak not reset: an upper bound)")
    printf "  SHA-256 in memory, 1 thread %8.1f MiB/s (the platform hash alone)\n", mem
    printf "  SHA-256 in memory, %d threads %6.1f MiB/s on these cores: at best %.2f times openssl\n",
      threads, mem_all, mem_all * (ms / 1000) / (b / mib) }'
  for server in python nginx; do
    download_report "$1" "$server"
  done
}
download_report() {  # build server
  ours=$(value "$1_$2_download_all_seconds")
  [ -n "$ours" ] || return 0
  curl_all=$(value "$1_$2_curl_parallel_all_seconds")
  [ -n "$curl_all" ] || curl_all=$(value "linux_$2_curl_parallel_all_seconds")
  echo "-- from the $2 server"
  awk -v s="$(median "$ours")" -v c="$(median "$curl_all")" -v all="$ours" -v call="$curl_all" \
    -v files="$(value "$1_$2_download_files")" -v dbytes="$(value "$1_$2_download_bytes")" \
    -v peak="$(value "$1_$2_download_peak_growth")" -v mib=$mib 'BEGIN {
    printf "DownloadUpdateFiles, %d files, %.0f MiB: median %.3f s (runs: %s s)\n", files,
      dbytes / mib, s, all
    printf "curl --parallel --parallel-max 4: median %.3f s (runs: %s s)\n", c, call
    printf "  time / curl --parallel      %8.3f   (goal <= 1.1: %s)\n", s / c,
      (s / c <= 1.1 ? "met" : "NOT met")
    printf "  peak memory above baseline  %8.2f MiB\n", peak / mib }'
  awk -v s="$(value "$1_$2_big_download_seconds")" \
    -v peak="$(value "$1_$2_big_download_peak_growth")" \
    -v b="$(value "$1_$2_big_download_bytes")" -v mib=$mib 'BEGIN {
    printf "one file of %.0f MiB           %8.3f s\n", b / mib, s
    printf "  peak memory above baseline  %8.2f MiB (goal < 64: %s)\n", peak / mib,
      (peak < 64 * mib ? "met" : "NOT met") }'
}
report linux "Linux build (freshen), bench preset" openssl_all_ms
small_all=$(every linux_small_scan_seconds)
small_anchor=$(value openssl_small_all_ms)
awk -v s="$(median "$small_all")" -v ms="$(median "$small_anchor")" -v cores="$(value cores)" \
  -v all="$small_all" -v anchors="$small_anchor" -v spread="$(ratios "$small_anchor" "$small_all")" 'BEGIN {
  goal = cores >= 4 ? 2 : 0.5 * cores
  split(spread, r, " ")
  printf "scan of 100,000 files of 4 KiB %7.3f s (median; runs: %s s)\n", s, all
  printf "  openssl in the same rounds  %8.3f s  (median; runs: %s ms)\n", ms / 1000, anchors
  printf "  throughput / openssl        %8.3f   (rounds %.2f to %.2f; goal >= %.3f: %s)\n",
    (ms / 1000) / s, r[1], r[2], goal, ((ms / 1000) / s >= goal ? "met" : "NOT met") }'
if [ -n "$wine_built" ]; then
  report wine "Windows build (Freshen.exe) under Wine (against openssl in its own rounds and the Linux curl figures)" \
    openssl_wine_all_ms
else
  echo
  echo "Wine: the windows build is not configured (cmake --preset windows)"
fi
