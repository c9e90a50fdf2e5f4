#!/bin/sh
# Times a one-file run over many short random chunks, as a draft assembly of
# small contigs gives: N chunks of 50 bases (deterministic), searched on both
# strands against the whole file. Prints wall time, processor time and peak
# memory, and the report's stage times.
# usage: bench/many_chunks.sh TEMO [N (default 10000)] [extra temo options...]
set -eu
temo=$1
n=${2:-10000}
if [ $# -ge 2 ]; then shift 2; else shift 1; fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 - "$n" "$dir/chunks.fa" <<'PY'
import random, sys
n, out = int(sys.argv[1]), sys.argv[2]
r = random.Random(10)
with open(out, "w") as f:
    for i in range(n):
        f.write(f">c{i}\n" + "".join(r.choice("ACGT") for _ in range(50)) + "\n")
PY
/usr/bin/time -f "%e %U %S %M" -o "$dir/time" "$temo" "$dir/chunks.fa" -r 2 "$@" >"$dir/out" 2>"$dir/err" ||
  { tail -5 "$dir/err"; exit 1; }
read -r wall user sys rss <"$dir/time"
echo "$n chunks of 50 bp: $(wc -l <"$dir/out") output lines, wall ${wall}s, cpu ${user}s user + ${sys}s system, peak ${rss} KiB"
grep "cpu-time" "$dir/err" | head -4
