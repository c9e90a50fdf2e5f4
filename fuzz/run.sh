#!/bin/sh
# Runs both fuzz targets side by side for SECONDS each (60 by default), under
# the sanitizers they were built with, from the seed corpus in fuzz/corpus
# and with the dictionary of each target's tokens (fuzz/<target>.dict).
# New inputs go to BUILD/fuzz-corpus/<target>, findings (crash-*, leak-*,
# timeout-*, oom-*) to BUILD/fuzz-findings/<target>/, the log to
# BUILD/fuzz-<target>.log. Exit status 1 if either target failed or found something.
# usage: fuzz/run.sh BUILD [SECONDS]   (BUILD configured with -DTEMO_FUZZ=ON)
set -eu
build=$(cd "$1" && pwd)
seconds=${2:-60}
fuzz=$(cd "$(dirname "$0")" && pwd)
seeds=$fuzz/corpus
pids=
for target in loader options; do
  mkdir -p "$build/fuzz-corpus/$target" "$build/fuzz-findings/$target"
  # Absolute paths: the options target works in a directory of its own.
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -close_fd_mask=3 -print_final_stats=1 \
    -dict="$fuzz/$target.dict" \
    -artifact_prefix="$build/fuzz-findings/$target/" "$build/fuzz-corpus/$target" "$seeds/$target" \
    >"$build/fuzz-$target.log" 2>&1 &
  pids="$pids $!"
done
status=0
for pid in $pids; do wait "$pid" || status=1; done
for target in loader options; do
  echo "fuzz_$target:"
  grep -E '^(Done|stat::|==[0-9]+==|SUMMARY)|DONE' "$build/fuzz-$target.log" || true
  if [ -n "$(ls "$build/fuzz-findings/$target")" ]; then
    echo "fuzz_$target: findings in $build/fuzz-findings/$target (log: $build/fuzz-$target.log)"
    status=1
  fi
done
exit $status
