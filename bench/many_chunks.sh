#!/bin/sh
# Times a one-file run over many short chunks, as a draft assembly of small
# contigs gives, searched on both strands against the whole file. Prints wall
# time, processor time and peak memory, and the report's stage times.
# By default the chunks are N random 50 bp sequences, unrelated to each other.
# With CUT set they are N related pieces of 20 to 120 bp cut at random places
# (overlapping each other) from the sequences of the FASTA file CUT, or from a
# generated 1.7 Mbp genome when CUT=generated. Every input is deterministic.
# usage: [CUT=FASTA|generated] bench/many_chunks.sh TEMO [N (default 10000)] [extra temo options...]
set -eu
temo=$1
n=${2:-10000}
if [ $# -ge 2 ]; then shift 2; else shift 1; fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 - "$n" "$dir/chunks.fa" "${CUT:-}" <<'PY'
import random, sys
n, out, cut = int(sys.argv[1]), sys.argv[2], sys.argv[3]
r = random.Random(10)
with open(out, "w") as f:
    if not cut:
        for i in range(n):
            f.write(f">c{i}\n" + "".join(r.choice("ACGT") for _ in range(50)) + "\n")
        sys.exit(0)
    if cut == "generated":
        g = random.Random(22)
        genome = "".join(g.choice("ACGT") for _ in range(1700000))
    else:
        genome = "".join(l.strip() for l in open(cut) if not l.startswith(">"))
    for i in range(n):
        length = r.randint(20, 120)
        p = r.randrange(len(genome) - length)
        f.write(f">p{i}\n{genome[p:p + length]}\n")
PY
/usr/bin/time -f "%e %U %S %M" -o "$dir/time" "$temo" "$dir/chunks.fa" -r 2 "$@" >"$dir/out" 2>"$dir/err" ||
  { tail -5 "$dir/err"; exit 1; }
read -r wall user sys rss <"$dir/time"
what="random 50 bp chunks"
[ -z "${CUT:-}" ] || what="pieces of 20-120 bp"
echo "$n $what: $(wc -l <"$dir/out") output lines, wall ${wall}s, cpu ${user}s user + ${sys}s system, peak ${rss} KiB"
grep "cpu-time" "$dir/err" | head -4
