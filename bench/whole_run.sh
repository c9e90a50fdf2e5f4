#!/bin/sh
# Times whole runs on generated data: a related pair of N-base sequences
# (the second is the first with about 25% substitutions and 2% insertions
# and 2% deletions) and an unrelated pair, both deterministic. Prints wall
# time, processor time and peak memory of each run.
# usage: bench/whole_run.sh TEMO [N (default 1000000)] [extra temo options...]
set -eu
temo=$1
n=${2:-1000000}
if [ $# -ge 2 ]; then shift 2; else shift 1; fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 - "$n" "$dir" <<'PY'
import random, sys
n, out = int(sys.argv[1]), sys.argv[2]
r = random.Random(2026)
def rnd(k): return "".join(r.choice("ACGT") for _ in range(k))
def mutate(s):
    res = []
    for c in s:
        x = r.random()
        if x < 0.02: continue                      # deletion
        if x < 0.04: res.append(r.choice("ACGT"))  # insertion before c
        res.append(r.choice("ACGT".replace(c, "")) if r.random() < 0.25 else c)
    return "".join(res)
def write(name, seq):
    with open(f"{out}/{name}", "w") as f:
        f.write(f">{name}\n")
        for i in range(0, len(seq), 80): f.write(seq[i:i + 80] + "\n")
a = rnd(n)
write("related1.fa", a)
write("related2.fa", mutate(a))
write("unrelated1.fa", rnd(n))
write("unrelated2.fa", rnd(n))
PY
for pair in related unrelated; do
  /usr/bin/time -f "%e %U %S %M" -o "$dir/time" "$temo" "$dir/${pair}1.fa" "$dir/${pair}2.fa" -d 0 "$@" \
    >"$dir/out" 2>"$dir/err" || { tail -5 "$dir/err"; exit 1; }
  read -r wall user sys rss <"$dir/time"
  echo "$pair pair ($n bp each): $(wc -l <"$dir/out") alignments, wall ${wall}s, cpu ${user}s user + ${sys}s system, peak ${rss} KiB"
done
