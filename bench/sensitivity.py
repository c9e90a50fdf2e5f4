#!/usr/bin/env python3
"""Sensitivity guide: how much of a distant homology each setting finds.

Generates, for each divergence level, a pair of unrelated random sequences
into which the same segments of 200 to 2,000 bp are planted, the copy in the
second sequence mutated (substitutions at the given rate, and indel events of
1 to 3 bases at the given rate per position) and on the reverse strand for
one segment in three. Then runs temo with each setting and reports the
fraction of homologous query positions covered by an alignment of the right
segment pair and strand, the alignments that match no planted segment, and
the time. Deterministic: the same arguments give the same pairs.

usage: bench/sensitivity.py TEMO [LENGTH (default 1000000)] [SEGMENTS (default 200)]
Prints a Markdown table.
"""
import os
import random
import resource
import subprocess
import sys
import tempfile
import time

LEVELS = [("20% subst., 2% indels", 0.20, 0.02), ("25% subst., 8% indels", 0.25, 0.08)]

SETTINGS = [
    ("defaults", []),
    ("-m 30", ["-m", "30"]),
    ("-m 35", ["-m", "35"]),
    ("-m 40", ["-m", "40"]),
    ("-i 15", ["-i", "15"]),
    ("-a 1", ["-a", "1"]),
    ("-a 20", ["-a", "20"]),
    ("-c 1", ["-c", "1"]),
    ("-p one seed", ["-p", "###-#@-##@##"]),
    ("-p four seeds", ["-p", "##-#@-#-##@#,###--#-#--#-###,#@#--##--#-##@#,##-#-#@#-##@-##"]),
    ("-m 30 -c 1", ["-m", "30", "-c", "1"]),
    ("-m 30 -a 1", ["-m", "30", "-a", "1"]),
    ("-m 35 -a 1", ["-m", "35", "-a", "1"]),
    ("-m 35 -i 15", ["-m", "35", "-i", "15"]),
    ("-m 30 -p four seeds", ["-m", "30", "-p", "##-#@-#-##@#,###--#-#--#-###,#@#--##--#-##@#,##-#-#@#-##@-##"]),
    ("-x close", ["-x", "close"]),
    ("-x distant", ["-x", "distant"]),
    ("-x repeats", ["-x", "repeats"]),
]

COMPLEMENT = str.maketrans("ACGT", "TGCA")


def mutate(rng, seq, substitution, indel):
    out = []
    i = 0
    while i < len(seq):
        r = rng.random()
        if r < indel / 2:
            out.append("".join(rng.choice("ACGT") for _ in range(rng.randint(1, 3))))
        elif r < indel:
            i += rng.randint(1, 3)
            continue
        c = seq[i]
        if rng.random() < substitution:
            c = rng.choice([b for b in "ACGT" if b != c])
        out.append(c)
        i += 1
    return "".join(out)


def make_pair(rng, length, count, substitution, indel):
    """Query and text of about `length` bp; the planted segments as
    (query start, query end, text start, text end, reverse)."""
    def background(n):
        return "".join(rng.choice("ACGT") for _ in range(n))
    sizes = [rng.randint(200, 2000) for _ in range(count)]
    spacer = max(100, (length - sum(sizes)) // (count + 1))
    order = list(range(count))
    rng.shuffle(order)  # the text holds the segments in another order
    query, text, segments = [], [], [None] * count
    qpos = tpos = 0
    copies = {}
    for k in range(count):
        query.append(background(spacer))
        qpos += spacer
        seg = background(sizes[k])
        query.append(seg)
        reverse = k % 3 == 2
        copy = mutate(rng, seg, substitution, indel)
        if reverse:
            copy = copy.translate(COMPLEMENT)[::-1]
        copies[k] = (copy, reverse, qpos, qpos + sizes[k])
        qpos += sizes[k]
    query.append(background(spacer))
    for k in order:
        copy, reverse, qa, qb = copies[k]
        text.append(background(spacer))
        tpos += spacer
        text.append(copy)
        segments[k] = (qa, qb, tpos, tpos + len(copy), reverse)
        tpos += len(copy)
    text.append(background(spacer))
    return "".join(query), "".join(text), segments


def write_fasta(path, name, seq):
    with open(path, "w") as f:
        f.write(">%s\n" % name)
        for k in range(0, len(seq), 80):
            f.write(seq[k:k + 80] + "\n")


def run(temo, query, text, options):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    result = subprocess.run([temo, query, text, "-d", "4"] + options, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, check=True, text=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    alignments = []
    for line in result.stdout.splitlines():
        if line.startswith("#") or line.startswith("track"):
            continue
        f = line.split("\t")
        alignments.append((int(f[1]), int(f[2]), f[3] == "-", int(f[4]), int(f[5])))
    return alignments, wall, cpu


def score(alignments, segments, query_length):
    covered = bytearray(query_length)
    spurious = 0
    for qs, qe, reverse, ts, te in alignments:
        hit = False
        for qa, qb, ta, tb, rev in segments:
            if rev == reverse and qs < qb and qa < qe and ts < tb and ta < te:
                hit = True
                a, b = max(qs, qa), min(qe, qb)
                covered[a:b] = b"\x01" * (b - a)
        spurious += not hit
    homologous = sum(qb - qa for qa, qb, _, _, _ in segments)
    return sum(covered) / homologous, spurious


def main():
    temo = os.path.abspath(sys.argv[1])
    length = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    rng = random.Random(15)
    with tempfile.TemporaryDirectory() as d:
        print("| setting | " + " | ".join("%s: covered | other alignments | wall (cpu) time" % name
                                          for name, _, _ in LEVELS) + " |")
        print("|---|" + "--:|--:|--:|" * len(LEVELS))
        pairs = []
        for k, (_, substitution, indel) in enumerate(LEVELS):
            query, text, segments = make_pair(rng, length, count, substitution, indel)
            qf, tf = os.path.join(d, "q%d.fa" % k), os.path.join(d, "t%d.fa" % k)
            write_fasta(qf, "query", query)
            write_fasta(tf, "text", text)
            pairs.append((qf, tf, segments, len(query)))
        for name, options in SETTINGS:
            cells = []
            for qf, tf, segments, qlen in pairs:
                try:
                    alignments, wall, cpu = run(temo, qf, tf, options)
                except subprocess.CalledProcessError as e:
                    cells.append("fails (exit %d) | | " % e.returncode)
                    continue
                fraction, spurious = score(alignments, segments, qlen)
                cells.append("%.1f %% | %d | %.1f s (%.1f s)" % (100 * fraction, spurious, wall, cpu))
            print("| %s | %s |" % (name, " | ".join(cells)), flush=True)


if __name__ == "__main__":
    main()
