#!/bin/sh
# Times runs on simple tandem repeats, the worst case of repeated seed keys:
# ACGT repeated, and a random 100 bp unit repeated, over 0.1, 0.3 and 1 Mbp
# (or the lengths given), each alone (a one-file run) and against a random
# 1 Mbp genome holding the same repeat in its middle. Prints wall time,
# processor time, peak memory and the alignment count of every run.
# usage: bench/tandem_repeats.sh TEMO [OPTIONS (default "--key-cap auto")] [LENGTH...]
set -eu
temo=$1
options=${2:---key-cap auto}
if [ $# -ge 2 ]; then shift 2; else shift 1; fi
lengths=${*:-100000 300000 1000000}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for n in $lengths; do
  python3 - "$n" "$dir" <<'PY'
import random, sys
n, out = int(sys.argv[1]), sys.argv[2]
r = random.Random(2020)
unit = "".join(r.choice("ACGT") for _ in range(100))
def write(name, seq):
    with open(f"{out}/{name}", "w") as f:
        f.write(f">{name}\n")
        for i in range(0, len(seq), 80): f.write(seq[i:i + 80] + "\n")
genome = "".join(r.choice("ACGT") for _ in range(1000000))
for kind, motif in (("acgt", "ACGT"), ("unit100", unit)):
    repeat = (motif * (n // len(motif) + 1))[:n]
    write(f"{kind}.fa", repeat)
    write(f"{kind}_genome.fa", genome[:500000] + repeat + genome[500000:])
PY
  for kind in acgt unit100; do
    for second in "" "$dir/${kind}_genome.fa"; do
      # shellcheck disable=SC2086
      /usr/bin/time -f "%e %U %M" -o "$dir/time" "$temo" "$dir/$kind.fa" $second -d 0 $options >"$dir/out" 2>"$dir/err" ||
        { tail -5 "$dir/err"; exit 1; }
      read -r wall user rss <"$dir/time"
      echo "$kind $n bp, $([ -n "$second" ] && echo "against a 1 Mbp genome" || echo "alone"): wall ${wall}s, cpu ${user}s, peak ${rss} KiB, $(wc -l <"$dir/out") alignments"
    done
  done
done
