#!/bin/sh
# Runs each fuzz target for SECONDS (60 by default) under the sanitizers it
# was built with, starting from the seed corpus in fuzz/corpus. New inputs go
# to BUILD/fuzz-corpus/<target>, findings to BUILD/fuzz-findings/; the exit
# status is that of the first target that found something.
# usage: fuzz/run.sh BUILD [SECONDS]   (BUILD configured with -DTEMO_FUZZ=ON)
set -eu
build=$(cd "$1" && pwd)
seconds=${2:-60}
seeds=$(cd "$(dirname "$0")" && pwd)/corpus
for target in loader options; do
  corpus=$build/fuzz-corpus/$target
  findings=$build/fuzz-findings/$target/
  mkdir -p "$corpus" "$findings"
  # Absolute paths: the options target works in a directory of its own.
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$findings" "$corpus" "$seeds/$target" 2>&1 | grep -v '^#[0-9]*.*\(NEW\|REDUCE\|pulse\)' || true
  if ls "$findings" | grep -q .; then
    echo "fuzz_$target: findings in $findings" >&2
    exit 1
  fi
done
