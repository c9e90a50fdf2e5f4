#!/bin/sh
# Scaling with the thread count: wall time, processor time and peak memory of
# whole runs at -P 1, 2, 4 and 8 (or the counts given in THREADS), and the
# check that every count writes the same results.
#   - a generated draft assembly (300 contigs, 5 Mbp in all) of a generated
#     5 Mbp genome at 10 % divergence, as first file and as second file;
#   - the E. coli pair (K-12 against DH1) and the H. pylori pair (ELS37
#     against G27), one chunk on each side, when /tmp/temo-genomes holds
#     them (bash /work/shared/data/real-genomes.sh);
#   - a generated one-chunk pair: a random genome of PAIR_SIZE bases (default
#     20 Mbp) against a copy with 10 % substitutions (PAIR_SIZE=0 leaves it out).
# Where pieces of one text chunk run on several threads, the share of the
# text windows scanned twice (warm-up, run-on, void pieces) is printed too.
# usage: [THREADS="1 2 4 8"] [TEMO_OPTS=...] [PAIR_SIZE=N] bench/scaling.sh TEMO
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
pair_size=${PAIR_SIZE:-20000000}
if [ "$pair_size" -gt 0 ]; then
  python3 - "$dir" "$pair_size" <<'PY'
import random, sys
out, n = sys.argv[1], int(sys.argv[2])
r = random.Random(2029)
genome = bytes(b"ACGT"[x & 3] for x in r.randbytes(n))
copy = bytearray(genome)
for i in r.sample(range(n), n // 10):
    copy[i] = b"ACGT"[("ACGT".index(chr(copy[i])) + r.randrange(1, 4)) % 4]
for name, seq in (("big1", genome), ("big2", bytes(copy))):
    with open(f"{out}/{name}.fa", "w") as f:
        f.write(f">{name}\n")
        for i in range(0, n, 80): f.write(seq[i:i + 80].decode() + "\n")
PY
fi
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
    # Windows scanned by every strand of every query chunk: strands x first-file chunks x second-file size.
    again=$(sed -n 's/.*# text rescanned .*total: *\([0-9]*\).*/\1/p' "$dir/err" | awk '{ s += $1 } END { print s + 0 }')
    windows=$(awk -v c="$(grep -c '>' "$1")" -v n="$(grep -v '>' "$2" | tr -d '\n' | wc -c)" 'BEGIN { print 2 * c * n }')
    printf '%-16s -P %-3s wall %8.2fs  cpu %8.2fs  peak %7d MiB  %d alignments (%s)  rescanned %.1f %%\n' "$label" "$p" \
      "$wall" "$(awk "BEGIN { print $user + $sys }")" $((rss / 1024)) "$(wc -l <"$dir/out.$p")" "$same" \
      "$(awk "BEGIN { print 100 * $again / $windows }")"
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
if [ -r "$genomes/hp_ELS37.fa" ] && [ -r "$genomes/hp_G27.fa" ]; then
  run_pair "ELS37 x G27" "$genomes/hp_ELS37.fa" "$genomes/hp_G27.fa"
fi
[ "$pair_size" -gt 0 ] && run_pair "one-chunk pair" "$dir/big1.fa" "$dir/big2.fa"
exit 0
