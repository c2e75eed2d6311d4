#!/bin/sh
# The update engine's benchmark, both builds (program: tests/update_speed.cpp):
#   1. MarkChangedFiles over an up-to-date installation of 2,000 files and 1 GiB (1 KiB to
#      64 MiB, nested folders) against `openssl dgst -sha256` over the same files, and the peak
#      memory of the scan. Targets: at least 0.85 of openssl's throughput, under 64 MiB.
#   2. DownloadUpdateFiles of 200 files (100 MiB) from the local test server against curl
#      fetching the same URLs one after the other, and the peak memory of the download. Targets:
#      at most 1.3 times curl's time, at most 2.2 times the largest file plus 32 MiB.
# Then the same under Wine with the Windows build, against the same openssl and curl figures.
#
# Fairness: before anything is timed every file of the installation is read once with cat, so
# that both sides hash from the page cache (1 GiB; the machine needs a few GiB free); then each
# side makes 3 passes and its best counts. The files to download are written by the program into
# the server's folder just before the runs, so the server reads them from the page cache for
# both clients. curl runs as one process with all 200 URLs (a new connection per file, since the
# server closes each one), and also as one process per URL.
#
# Scratch: build/bench/update_bench (removed at the end); nothing is written to the source tree.
# The Linux figures come from the optimised `bench` preset; the Wine figures from the `windows`
# build when it is configured.
set -eu
cd "$(dirname "$0")/.."
root=$PWD
runs=3

# --- Inside the private network namespace (tests/netns_run.sh): the Linux download and curl.
if [ "${1:-}" = "--download-linux" ]; then
  scratch=$2
  build/bench/update_speed download "$scratch" "$runs" >"$scratch/download.log" || {
    tail -n 5 "$scratch/download.log" >&2
    exit 1
  }
  grep '=' "$scratch/download.log" | grep -v '^	'
  mkdir -p "$scratch/curl"
  best_single=""
  best_each=""
  all_single=""
  all_each=""
  i=0
  while [ "$i" -lt "$runs" ]; do
    rm -rf "$scratch/curl" && mkdir -p "$scratch/curl"
    t0=$(date +%s%N)
    (cd "$scratch/curl" && curl --silent --show-error --fail --create-dirs --config ../curl.cfg)
    t1=$(date +%s%N)
    (cd "$scratch/curl" && sha256sum --check --quiet ../curl.sha256) || exit 1
    ms=$(((t1 - t0) / 1000000))
    if [ -z "$best_single" ] || [ "$ms" -lt "$best_single" ]; then best_single=$ms; fi
    all_single="$all_single${all_single:+,}$ms"

    rm -rf "$scratch/curl" && mkdir -p "$scratch/curl"
    t0=$(date +%s%N)
    (cd "$scratch/curl" && sed -n 's/^url = "\(.*\)"$/\1/p; s/^output = "\(.*\)"$/\1/p' ../curl.cfg |
      while read -r url && read -r out; do
        curl --silent --show-error --fail --create-dirs -o "$out" "$url"
      done)
    t1=$(date +%s%N)
    (cd "$scratch/curl" && sha256sum --check --quiet ../curl.sha256) || exit 1
    ms=$(((t1 - t0) / 1000000))
    if [ -z "$best_each" ] || [ "$ms" -lt "$best_each" ]; then best_each=$ms; fi
    all_each="$all_each${all_each:+,}$ms"
    i=$((i + 1))
  done
  rm -rf "$scratch/curl"
  echo "curl_one_process_ms=$best_single"
  echo "curl_one_process_all_ms=$all_single"
  echo "curl_process_per_url_ms=$best_each"
  echo "curl_process_per_url_all_ms=$all_each"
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

echo "== openssl dgst -sha256 over the same files, best of $runs"
best=""
all=""
i=0
while [ "$i" -lt "$runs" ]; do
  t0=$(date +%s%N)
  (cd "$scratch/install" && xargs -a ../files.txt -d '\n' openssl dgst -sha256 -r) \
    >"$scratch/openssl.out"
  t1=$(date +%s%N)
  cmp -s "$scratch/openssl.out" "$scratch/openssl.sha256" || {
    echo "openssl's digests differ from the release's" >&2
    exit 1
  }
  ms=$(((t1 - t0) / 1000000))
  if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  all="$all${all:+,}$ms"
  i=$((i + 1))
done
echo "openssl_ms=$best" >>"$figures"
echo "openssl_all_ms=$all" >>"$figures"

echo "== Linux: MarkChangedFiles, best of $runs"
build/bench/update_speed scan "$scratch" "$runs" | record "linux_"
echo "== Linux: DownloadUpdateFiles and curl in a private network namespace"
tests/netns_run.sh "$root/tests/update_bench.sh" --download-linux "$scratch/linux" | record "linux_"

if [ -n "$wine_built" ]; then
  echo "== Wine: MarkChangedFiles, best of $runs"
  build/windows/wine_run.sh build/windows/update_speed.exe scan "$scratch" "$runs" |
    record "wine_"
  echo "== Wine: DownloadUpdateFiles in a private network namespace"
  tests/netns_run.sh build/windows/wine_run.sh build/windows/update_speed.exe download \
    "$scratch/wine" "$runs" >"$scratch/wine.log" || {
    tail -n 5 "$scratch/wine.log" >&2
    exit 1
  }
  record "wine_" <"$scratch/wine.log"
fi

# --- The figures.
mib=1048576
bytes=$(value install_bytes)
openssl_ms=$(value openssl_ms)
curl_ms=$(value linux_curl_one_process_ms)
curl_each_ms=$(value linux_curl_process_per_url_ms)
largest=$(value linux_download_largest)
echo
echo "installation: $(value install_files) files, $bytes bytes ($(value install_smallest) to" \
  "$(value install_largest) bytes), page cache warm, best of $runs passes"
awk -v ms="$openssl_ms" -v b="$bytes" -v mib=$mib -v all="$(value openssl_all_ms)" 'BEGIN {
  printf "openssl dgst -sha256          %8.3f s  %7.1f MiB/s  (runs: %s ms)\n", ms / 1000,
    b / mib / (ms / 1000), all }'
echo "download: $(value linux_download_files) files, $(value linux_download_bytes) bytes," \
  "largest $largest bytes, best of $runs"
awk -v ms="$curl_ms" -v each="$curl_each_ms" -v all="$(value linux_curl_one_process_all_ms)" \
  -v all_each="$(value linux_curl_process_per_url_all_ms)" 'BEGIN {
  printf "curl, one process, all URLs   %8.3f s  (runs: %s ms)\n", ms / 1000, all
  printf "curl, one process per URL     %8.3f s  (runs: %s ms)\n", each / 1000, all_each }'

report() {  # build label
  scan_s=$(value "$1_scan_seconds")
  [ -n "$scan_s" ] || { echo "$2: no figures"; return; }
  echo
  echo "== $2"
  awk -v s="$scan_s" -v ms="$openssl_ms" -v b="$bytes" -v mib=$mib \
    -v all="$(value "$1_scan_all_seconds")" -v peak="$(value "$1_scan_peak_growth")" \
    -v with_release="$(value "$1_scan_peak_growth_with_release")" \
    -v reset="$(value "$1_scan_peak_reset")" -v mem="$(value "$1_sha256_memory_mib_per_s")" 'BEGIN {
    ratio = (ms / 1000) / s
    printf "MarkChangedFiles              %8.3f s  %7.1f MiB/s  (runs: %s s)\n", s, b / mib / s, all
    printf "  throughput / openssl        %8.3f   (target >= 0.85: %s)\n", ratio,
      (ratio >= 0.85 ? "met" : "NOT met")
    printf "  peak memory above baseline  %8.2f MiB (target < 64: %s)%s\n", peak / mib,
      (peak < 64 * mib ? "met" : "NOT met"),
      (reset == 1 ? "" : " (peak not reset: an upper bound)")
    printf "  the same, release included  %8.2f MiB (from before the release was read)\n",
      with_release / mib
    printf "  SHA-256 in memory           %8.1f MiB/s (the platform hash alone)\n", mem }'
  dl_s=$(value "$1_download_seconds")
  [ -n "$dl_s" ] || return 0
  awk -v s="$dl_s" -v ms="$curl_ms" -v each="$curl_each_ms" \
    -v all="$(value "$1_download_all_seconds")" -v peak="$(value "$1_download_peak_growth")" \
    -v largest="$largest" -v mib=$mib -v reset="$(value "$1_download_peak_reset")" 'BEGIN {
    ratio = s / (ms / 1000)
    limit = 2.2 * largest + 32 * mib
    printf "DownloadUpdateFiles           %8.3f s  (runs: %s s)\n", s, all
    printf "  time / curl, one process    %8.3f   (target <= 1.3: %s)\n", ratio,
      (ratio <= 1.3 ? "met" : "NOT met")
    printf "  time / curl, per URL        %8.3f\n", s / (each / 1000)
    printf "  peak memory above baseline  %8.2f MiB (target <= %.1f: %s)%s\n", peak / mib,
      limit / mib, (peak <= limit ? "met" : "NOT met"),
      (reset == 1 ? "" : " (peak not reset: an upper bound)") }'
}
report linux "Linux build (freshen), bench preset"
if [ -n "$wine_built" ]; then
  report wine "Windows build (Freshen.exe) under Wine (against the Linux openssl and curl figures)"
else
  echo
  echo "Wine: the windows build is not configured (cmake --preset windows)"
fi
