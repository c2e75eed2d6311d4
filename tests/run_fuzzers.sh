#!/bin/sh
# Runs each built libFuzzer target for a bounded time. Usage: run_fuzzers.sh <build dir> <seconds>
set -u
dir="$1"
seconds="$2"
status=0
for fuzzer in "$dir"/*_fuzz; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  corpus="$dir/corpus/$name"
  mkdir -p "$corpus"
  # Seeds of the project's own, read only: new inputs go to the corpus folder.
  seeds="$(dirname "$0")/fuzz_seeds/$name"
  [ -d "$seeds" ] || seeds=""
  echo "Fuzzing $name for $seconds s"
  if ! "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$dir/" "$corpus" $seeds >"$dir/$name.log" 2>&1; then
    echo "$name FAILED; see $dir/$name.log"
    tail -n 40 "$dir/$name.log"
    status=1
  else
    grep -E "stat::number_of_executed_units|Done" "$dir/$name.log" | head -n 2
  fi
done
exit $status
