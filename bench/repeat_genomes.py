#!/usr/bin/env python3
"""Repeat-rich genomes: a deterministic generator and a benchmark of settings.

  bench/repeat_genomes.py make DIR [LENGTH (20000000)] [SHARE (0.35)] [SEED (20)]
      writes into DIR:
        genome.fa   a random genome of LENGTH bp (4 chromosomes) of which
                    about SHARE is made of 100 repeat families (consensus of
                    300-6,000 bp, copies 5-25 % diverged from it, one in three
                    inverted) and one tenth of that of simple tandem repeats
                    (units of 1-6 bp and of 20-200 bp);
        copy.fa     the genome mutated (10 % substitutions, 2 % indels of
                    1-3 bases) in blocks of 5-50 kbp, one block in eight
                    inverted in place;
        truth.tsv   one line per block: chromosome, start, end in genome.fa,
                    start, end in copy.fa (0-based, end excluded), strand;
        copies.tsv  one line per repeat copy: chromosome, start, end, family, strand.
  bench/repeat_genomes.py bench TEMO DIR [THREADS (2)] [SETTING ...]
      runs TEMO on the pair (genome.fa against copy.fa) and on the genome
      against itself, for the defaults and every preset (or the named
      settings: "defaults", "close", "distant", "repeats", or any option
      string), and prints a Markdown table: wall and processor time, peak
      memory, and for the pair the sensitivity (the share of genome.fa bases
      in an aligned block of the right strand that lies where the truth table
      puts them, within 2 % of their block's length), for the self-comparison the
      share of repeat-copy bases aligned with another copy of their family.
Same arguments, same files: the generator draws from its own seeded generator.
"""
import bisect
import os
import random
import subprocess
import sys
import tempfile
import time

COMPLEMENT = str.maketrans("ACGT", "TGCA")
PRESETS = {"defaults": [], "close": ["-x", "close"], "distant": ["-x", "distant"], "repeats": ["-x", "repeats"]}


def revcomp(s):
    return s.translate(COMPLEMENT)[::-1]


def mutate(rng, seq, substitution, indel):
    """seq with substitutions and indel events of 1-3 bases at the given rates."""
    out = []
    n = len(seq)
    # Positions of events drawn in bulk: Python's per-base loop is the slow part.
    events = sorted(set(rng.sample(range(n), int(n * (substitution + indel))))) if n else []
    last = 0
    for p in events:
        if p < last:
            continue
        out.append(seq[last:p])
        r = rng.random() * (substitution + indel)
        if r < substitution:
            out.append(rng.choice("ACGT".replace(seq[p], "") if seq[p] in "ACGT" else "ACGT"))
            last = p + 1
        elif r < substitution + indel / 2:
            out.append("".join(rng.choices("ACGT", k=rng.randint(1, 3))))
            out.append(seq[p])
            last = p + 1
        else:
            last = p + rng.randint(1, 3)
    out.append(seq[last:])
    return "".join(out)


def tandem(rng, length):
    unit_length = rng.choice([1, 2, 3, 4, 5, 6]) if rng.random() < 0.6 else rng.randint(20, 200)
    unit = "".join(rng.choices("ACGT", k=unit_length))
    s = (unit * (length // unit_length + 1))[:length]
    return mutate(rng, s, 0.02, 0.005)


def make_genome(rng, length, share):
    families = []
    for _ in range(100):
        families.append(("".join(rng.choices("ACGT", k=rng.randint(300, 6000))), rng.uniform(0.05, 0.25)))
    repeat_bases = int(length * share)
    tandem_bases = repeat_bases // 10
    # Copies: family sizes follow a steep law, a few families make most copies.
    weights = [1.0 / (k + 1) for k in range(len(families))]
    pieces = []  # (kind, family, strand, text)
    made = 0
    while made < repeat_bases - tandem_bases:
        f = rng.choices(range(len(families)), weights=weights)[0]
        consensus, divergence = families[f]
        # Most copies are whole, some truncated at the start (as transposons often are).
        start = 0 if rng.random() < 0.7 else rng.randint(0, len(consensus) - 100)
        text = mutate(rng, consensus[start:], divergence * 0.85, divergence * 0.15)
        strand = "-" if rng.random() < 1 / 3 else "+"
        if strand == "-":
            text = revcomp(text)
        pieces.append(("copy", f, strand, text))
        made += len(text)
    made = 0
    while made < tandem_bases:
        text = tandem(rng, rng.randint(500, 20000))
        pieces.append(("tandem", -1, "+", text))
        made += len(text)
    rng.shuffle(pieces)
    background = length - sum(len(p[3]) for p in pieces)
    chromosomes = 4
    per_chromosome = (len(pieces) + chromosomes - 1) // chromosomes
    genome, copies = [], []
    for c in range(chromosomes):
        mine = pieces[c * per_chromosome:(c + 1) * per_chromosome]
        gaps = [background // chromosomes // (len(mine) + 1)] * (len(mine) + 1)
        parts, pos = [], 0
        for k, (kind, f, strand, text) in enumerate(mine):
            parts.append("".join(rng.choices("ACGT", k=gaps[k])))
            pos += gaps[k]
            if kind == "copy":
                copies.append((c, pos, pos + len(text), f, strand))
            parts.append(text)
            pos += len(text)
        parts.append("".join(rng.choices("ACGT", k=gaps[-1])))
        genome.append("".join(parts))
    return genome, copies


def make_copy(rng, genome):
    copy, truth = [], []
    for c, chrom in enumerate(genome):
        parts, pos, out = [], 0, 0
        while pos < len(chrom):
            end = min(len(chrom), pos + rng.randint(5000, 50000))
            block = mutate(rng, chrom[pos:end], 0.10, 0.02)
            strand = "-" if rng.random() < 1 / 8 else "+"
            if strand == "-":
                block = revcomp(block)
            truth.append((c, pos, end, out, out + len(block), strand))
            parts.append(block)
            out += len(block)
            pos = end
        copy.append("".join(parts))
    return copy, truth


def write_fasta(path, seqs):
    with open(path, "w") as f:
        for c, s in enumerate(seqs):
            f.write(">chr%d\n" % (c + 1))
            for k in range(0, len(s), 80):
                f.write(s[k:k + 80] + "\n")


def make(directory, length, share, seed):
    rng = random.Random(seed)
    os.makedirs(directory, exist_ok=True)
    genome, copies = make_genome(rng, length, share)
    copy, truth = make_copy(rng, genome)
    write_fasta(os.path.join(directory, "genome.fa"), genome)
    write_fasta(os.path.join(directory, "copy.fa"), copy)
    with open(os.path.join(directory, "truth.tsv"), "w") as f:
        for c, a, b, ta, tb, strand in truth:
            f.write("chr%d\t%d\t%d\t%d\t%d\t%s\n" % (c + 1, a, b, ta, tb, strand))
    with open(os.path.join(directory, "copies.tsv"), "w") as f:
        for c, a, b, fam, strand in copies:
            f.write("chr%d\t%d\t%d\t%d\t%s\n" % (c + 1, a, b, fam, strand))


def read_table(path):
    with open(path) as f:
        return [line.rstrip("\n").split("\t") for line in f]


def alignments(path):
    """(query chunk, query start, query end, strand, text chunk, text start, text end, blocks) of a
    -d 5 (PSL) output, 0-based, end excluded, query positions on the forward strand; blocks are
    (forward query start, text position facing it, size), the text running backwards from it on
    the reverse strand."""
    out = []
    with open(path) as f:
        for line in f:
            x = line.rstrip("\n").split("\t")
            if len(x) < 21:
                continue
            strand, q_size = x[8], int(x[10])
            blocks = []
            for size, q, t in zip(x[18].split(","), x[19].split(","), x[20].split(",")):
                if not size:
                    continue
                size, q, t = int(size), int(q), int(t)
                if strand == "+":
                    blocks.append((q, t, size))
                else:
                    blocks.append((q_size - q - size, t + size - 1, size))
            out.append((x[9], int(x[11]), int(x[12]), strand, x[13], int(x[15]), int(x[16]), blocks))
    return out


def pair_sensitivity(found, truth):
    """Share of the genome's bases whose aligned block lies where the truth table maps them."""
    blocks = {}
    for c, a, b, ta, tb, strand in truth:
        blocks.setdefault(c, []).append((int(a), int(b), int(ta), int(tb), strand))
    starts = {c: [a for a, _, _, _, _ in sorted(v)] for c, v in blocks.items()}
    for v in blocks.values():
        v.sort()
    covered = {c: bytearray(max(b for _, b, _, _, _ in v)) for c, v in blocks.items()}
    for qc, _, _, strand, tc, _, _, aligned in found:
        if qc != tc or qc not in blocks:
            continue
        for x, t, size in aligned:
            k = bisect.bisect_right(starts[qc], x) - 1
            if k < 0:
                continue
            a, b, ta, tb, bstrand = blocks[qc][k]
            if bstrand != strand or x >= b:
                continue
            scale = (tb - ta) / (b - a)
            expected = ta + (x - a) * scale if strand == "+" else tb - 1 - (x - a) * scale
            if abs(expected - t) <= 0.02 * (b - a) + 50:
                y = min(x + size, b)
                covered[qc][x:y] = b"\x01" * (y - x)
    total = sum(b - a for v in blocks.values() for a, b, _, _, _ in v)
    return sum(sum(v) for v in covered.values()) / total


def self_sensitivity(found, copies):
    by_chrom = {}
    for c, a, b, fam, strand in copies:
        by_chrom.setdefault(c, []).append((int(a), int(b), int(fam)))
    for v in by_chrom.values():
        v.sort()
    starts = {c: [a for a, _, _ in v] for c, v in by_chrom.items()}
    def overlapping(c, a, b):
        v = by_chrom.get(c, [])
        k = bisect.bisect_left(starts.get(c, []), a - 7000)
        while k < len(v) and v[k][0] < b:
            if v[k][1] > a:
                yield k, v[k]
            k += 1

    covered = {c: bytearray(max(b for _, b, _ in v)) for c, v in by_chrom.items()}
    for qc, qs, qe, strand, tc, ts, te, _ in found:
        if qc == tc and qs == ts and qe == te:
            continue  # the trivial diagonal
        families = {fam for _, (_, _, fam) in overlapping(tc, ts, te)}
        for k, (a, b, fam) in overlapping(qc, qs, qe):
            if fam in families:
                x, y = max(qs, a), min(qe, b)
                covered[qc][x:y] = b"\x01" * (y - x)
    total = sum(b - a for v in by_chrom.values() for a, b, _ in v)
    return sum(sum(v) for v in covered.values()) / total


def timed(cmd, out):
    with tempfile.NamedTemporaryFile() as t:
        start = time.perf_counter()
        with open(out, "w") as o:
            subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", t.name] + cmd, stdout=o,
                           stderr=subprocess.DEVNULL, check=True)
        wall = time.perf_counter() - start
        user, system, rss = open(t.name).read().split()[-3:]
    return wall, float(user) + float(system), int(rss) / 1024


def bench(temo, directory, threads, settings):
    truth = read_table(os.path.join(directory, "truth.tsv"))
    copies = read_table(os.path.join(directory, "copies.tsv"))
    genome, copy = os.path.join(directory, "genome.fa"), os.path.join(directory, "copy.fa")
    print("| setting | pair: sensitivity | wall (cpu) | peak MiB | self: repeat copies aligned | wall (cpu) | peak MiB |")
    print("|---|--:|--:|--:|--:|--:|--:|")
    for name in settings:
        options = PRESETS.get(name, name.split())
        base = [temo, "-d", "5", "-P", str(threads)] + options
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "out")
            wall, cpu, rss = timed(base + [genome, copy], out)
            pair = "%.4f | %.1f s (%.1f s) | %.0f" % (pair_sensitivity(alignments(out), truth), wall, cpu, rss)
            wall, cpu, rss = timed(base + [genome], out)
            own = "%.4f | %.1f s (%.1f s) | %.0f" % (self_sensitivity(alignments(out), copies), wall, cpu, rss)
        print("| %s | %s | %s |" % (name, pair, own), flush=True)


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 20000000,
             float(sys.argv[4]) if len(sys.argv) > 4 else 0.35, int(sys.argv[5]) if len(sys.argv) > 5 else 20)
    elif len(sys.argv) >= 4 and sys.argv[1] == "bench":
        threads = int(sys.argv[4]) if len(sys.argv) > 4 else 2
        settings = sys.argv[5:] or list(PRESETS)
        bench(os.path.abspath(sys.argv[2]), sys.argv[3], threads, settings)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
