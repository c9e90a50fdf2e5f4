#!/bin/sh
# Times a draft assembly against its genome: a generated genome of LENGTH
# bases (default 5,000,000) and a copy of it at 10% divergence (substitutions
# and short indels) cut into N contigs (default 300) of random lengths, the
# draft as the first file, the genome as the second; then the same letters
# joined into one chunk against the genome. Prints for each run the wall time,
# processor time and peak memory, and the ratio of the two processor times.
# Every input is deterministic. KEEP=DIR keeps the inputs and outputs there.
# usage: bench/contigs.sh TEMO [N] [LENGTH] [extra temo options...]
set -eu
temo=$1
n=${2:-300}
length=${3:-5000000}
if [ $# -ge 3 ]; then shift 3; elif [ $# -ge 2 ]; then shift 2; else shift 1; fi
if [ -n "${KEEP:-}" ]; then dir=$KEEP; mkdir -p "$dir"; else dir=$(mktemp -d); trap 'rm -rf "$dir"' EXIT; fi
python3 - "$n" "$length" "$dir" <<'PY'
import random, sys
n, length, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
r = random.Random(300)
genome = "".join(r.choices("ACGT", k=length))
copy = []
for c in genome:
    x = r.random()
    if x < 0.005: continue                      # deletion
    if x < 0.01: copy.append(r.choice("ACGT"))  # insertion
    copy.append(r.choice("ACGT".replace(c, "")) if r.random() < 0.09 else c)
copy = "".join(copy)
cuts = sorted(r.sample(range(1, len(copy)), n - 1))
def write(name, chunks):
    with open(f"{out}/{name}", "w") as f:
        for cname, seq in chunks:
            f.write(f">{cname}\n")
            for i in range(0, len(seq), 80): f.write(seq[i:i + 80] + "\n")
write("genome.fa", [("genome", genome)])
write("draft.fa", [(f"contig{i + 1}", copy[a:b]) for i, (a, b) in enumerate(zip([0] + cuts, cuts + [len(copy)]))])
write("joined.fa", [("joined", copy)])
PY
for input in draft joined; do
  /usr/bin/time -f "%e %U %S %M" -o "$dir/$input.time" "$temo" "$dir/$input.fa" "$dir/genome.fa" "$@" \
    >"$dir/$input.out" 2>"$dir/$input.err" || { tail -5 "$dir/$input.err"; exit 1; }
  read -r wall user sys rss <"$dir/$input.time"
  echo "$input: wall ${wall}s, cpu ${user}s user + ${sys}s system, peak ${rss} KiB"
  grep "cpu-time" "$dir/$input.err" | head -4
done
python3 - "$dir/draft.time" "$dir/joined.time" <<'PY'
import sys
d, j = (open(p).read().split() for p in sys.argv[1:])
print(f"draft / joined: wall {float(d[0]) / float(j[0]):.2f}, cpu {(float(d[1]) + float(d[2])) / (float(j[1]) + float(j[2])):.2f}")
PY
