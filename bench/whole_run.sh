#!/bin/sh
# Times a whole run on generated genomes: two files of N bases (default
# 2000000) sharing mutated segments on both strands.
# usage: bench/whole_run.sh TEMO [N] [extra temo options...]
set -eu
temo=$1
n=${2:-2000000}
[ $# -ge 2 ] && shift 2 || shift 1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 - "$n" "$dir" <<'PY'
import random, sys
n, out = int(sys.argv[1]), sys.argv[2]
r = random.Random(1)
comp = str.maketrans("ACGT", "TGCA")
def rnd(k): return "".join(r.choice("ACGT") for _ in range(k))
def mutate(s):
    return "".join(r.choice("ACGT") if r.random() < 0.15 else c for c in s if r.random() > 0.01)
a = rnd(n)
b = list(rnd(n))
for k in range(n // 20000):
    start, length = r.randrange(0, n - 5000), r.randrange(200, 5000)
    piece = mutate(a[start:start + length])
    if k % 2: piece = piece.translate(comp)[::-1]
    at = r.randrange(0, n - len(piece))
    b[at:at + len(piece)] = piece
def write(name, seq, chunks):
    with open(f"{out}/{name}", "w") as f:
        step = len(seq) // chunks
        for c in range(chunks):
            f.write(f">{name}_{c}\n")
            part = seq[c * step:(c + 1) * step]
            for i in range(0, len(part), 80): f.write(part[i:i + 80] + "\n")
write("first.fa", a, 4)
write("second.fa", "".join(b), 8)
PY
/usr/bin/time -v "$temo" "$dir/first.fa" "$dir/second.fa" -d 0 "$@" >"$dir/out" 2>"$dir/err" || { tail -20 "$dir/err"; exit 1; }
echo "alignments: $(wc -l <"$dir/out")"
grep -E "Elapsed|Maximum resident|cpu-time|real-time" "$dir/err"
