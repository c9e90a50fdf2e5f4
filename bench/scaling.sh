#!/bin/sh
# Scaling with the thread count: wall time, processor time and peak memory of
# whole runs at -P 1, 2, 4 and 8 (or the counts given in THREADS), and the
# check that every count writes the same results.
#   - a generated draft assembly (300 contigs, 5 Mbp in all) of a generated
#     5 Mbp genome at 10 % divergence, as first file and as second file;
#   - the E. coli pair (K-12 against DH1), one chunk on each side, when
#     /tmp/temo-genomes holds it (bash /work/shared/data/real-genomes.sh).
# usage: [THREADS="1 2 4 8"] [TEMO_OPTS=...] bench/scaling.sh TEMO
set -eu
temo=$1
threads=${THREADS:-"1 2 4 8"}
genomes=${GENOMES:-/tmp/temo-genomes}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 - "$dir" <<'PY'
import random, sys
out = sys.argv[1]
r = random.Random(2027)
n = 5_000_000
genome = "".join(r.choice("ACGT") for _ in range(n))
# 10 % divergence: 9 % substitutions, 0.5 % insertions, 0.5 % deletions.
res = []
for c in genome:
    x = r.random()
    if x < 0.005: continue
    if x < 0.01: res.append(r.choice("ACGT"))
    res.append(r.choice("ACGT".replace(c, "")) if r.random() < 0.09 else c)
draft = "".join(res)
# 300 contigs of uneven lengths (about 1.6 to 80 kbp), in a shuffled order,
# half of them reverse complemented.
weights = [r.expovariate(1.0) + 0.1 for _ in range(300)]
cuts, at = [], 0.0
for w in weights[:-1]:
    at += w
    cuts.append(int(len(draft) * at / sum(weights)))
contigs = [draft[a:b] for a, b in zip([0] + cuts, cuts + [len(draft)])]
r.shuffle(contigs)
comp = str.maketrans("ACGT", "TGCA")
contigs = [c.translate(comp)[::-1] if r.random() < 0.5 else c for c in contigs]
def write(name, records):
    with open(f"{out}/{name}", "w") as f:
        for title, seq in records:
            f.write(f">{title}\n")
            for i in range(0, len(seq), 80): f.write(seq[i:i + 80] + "\n")
write("genome.fa", [("genome", genome)])
write("draft.fa", [(f"contig{k + 1}", c) for k, c in enumerate(contigs)])
PY
echo "cores: $(nproc)  load: $(cut -d' ' -f1-3 /proc/loadavg)"
run_pair() { # label first second
  label=$1
  shift
  for p in $threads; do
    /usr/bin/time -f "%e %U %S %M" -o "$dir/time" "$temo" "$@" -d 2 -P "$p" ${TEMO_OPTS:-} \
      >"$dir/out.$p" 2>"$dir/err" || { tail -5 "$dir/err"; exit 1; }
    read -r wall user sys rss <"$dir/time"
    same=same
    cmp -s "$dir/out.$p" "$dir/out.$(echo $threads | cut -d' ' -f1)" || same=DIFFERENT
    printf '%-16s -P %-3s wall %8.2fs  cpu %8.2fs  peak %7d MiB  %d alignments (%s)\n' "$label" "$p" "$wall" \
      "$(awk "BEGIN { print $user + $sys }")" $((rss / 1024)) "$(wc -l <"$dir/out.$p")" "$same"
  done
  rm -f "$dir"/out.*
}
run_pair "draft x genome" "$dir/draft.fa" "$dir/genome.fa"
run_pair "genome x draft" "$dir/genome.fa" "$dir/draft.fa"
if [ -r "$genomes/ec_K12.fa" ] && [ -r "$genomes/ec_DH1.fa" ]; then
  run_pair "K-12 x DH1" "$genomes/ec_K12.fa" "$genomes/ec_DH1.fa"
else
  echo "E. coli pair not found in $genomes: bash /work/shared/data/real-genomes.sh"
fi
