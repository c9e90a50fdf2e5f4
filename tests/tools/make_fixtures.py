#!/usr/bin/env python3
"""Writes the related-sequence fixtures of tests/data/fasta. Deterministic:
rerunning it rewrites the same files, which are kept in the repository."""
import random

rng = random.Random(20261222)
BASES = "ACGT"
COMPLEMENT = str.maketrans("ACGTacgt", "TGCAtgca")


def random_bases(n):
    return "".join(rng.choice(BASES) for _ in range(n))


def mutate(seq, substitution, indel):
    """Copies seq with substitutions and short insertions and deletions."""
    out = []
    i = 0
    while i < len(seq):
        r = rng.random()
        if r < indel / 2:
            out.append(random_bases(rng.randint(1, 4)))  # insertion
        elif r < indel:
            i += rng.randint(1, 4)  # deletion
            continue
        c = seq[i]
        if rng.random() < substitution:
            c = rng.choice([b for b in BASES if b != c])
        out.append(c)
        i += 1
    return "".join(out)


def revcomp(seq):
    return seq.translate(COMPLEMENT)[::-1]


def write_fasta(path, records):
    with open(path, "w") as f:
        for name, seq in records:
            f.write(">%s\n" % name)
            for k in range(0, len(seq), 60):
                f.write(seq[k:k + 60] + "\n")


# Two query chunks and two text chunks: the first text chunk holds a mutated
# copy of the first query chunk, the second the reverse complement of a
# mutated copy of part of the second query chunk, between unrelated flanks.
q1 = random_bases(3000)
q2 = random_bases(2000)
t1 = random_bases(200) + mutate(q1, 0.08, 0.01) + random_bases(300)
t2 = random_bases(400) + revcomp(mutate(q2[300:1700], 0.10, 0.015)) + random_bases(250)
write_fasta("tests/data/fasta/related_query.fa", [("query_one", q1), ("query_two", q2)])
write_fasta("tests/data/fasta/related_text.fa", [("text_one", t1), ("text_two", t2)])

# One similarity in two pieces: between them each side has its own unrelated
# stretch of the same length, which no X-drop extension crosses.
a = random_bases(600)
b = random_bases(600)
gap_query, gap_text = random_bases(160), random_bases(160)
write_fasta("tests/data/fasta/pieces_query.fa", [("pieces_q", a + gap_query + b)])
write_fasta("tests/data/fasta/pieces_text.fa",
            [("pieces_t", random_bases(100) + mutate(a, 0.04, 0.0) + gap_text + mutate(b, 0.04, 0.0) + random_bases(100))])

# A first file of seven chunks for the split runs: chunks 2, 5 and 7 hold
# mutated copies of text stretches (2 and 7 of the same one, so a one-file
# run finds them too), chunk 4 a reverse complement, chunk 5 both strands;
# chunks 1, 3 and 6 are unrelated.
s1, s2, s3 = random_bases(5000), random_bases(4000), random_bases(3000)
seg_a, seg_b, seg_c = s1[500:1700], s2[1000:2100], s3[200:1000]
split_chunks = [
    random_bases(700),
    random_bases(150) + mutate(seg_a, 0.08, 0.01) + random_bases(200),
    random_bases(900),
    random_bases(300) + revcomp(mutate(seg_b, 0.10, 0.01)) + random_bases(100),
    mutate(seg_c[:400], 0.06, 0.01) + random_bases(250) + revcomp(mutate(seg_c[400:], 0.06, 0.01)),
    random_bases(500),
    random_bases(80) + mutate(seg_a[100:900], 0.12, 0.01) + random_bases(120),
]
write_fasta("tests/data/fasta/split_query.fa", [("split_%d" % (k + 1), c) for k, c in enumerate(split_chunks)])
write_fasta("tests/data/fasta/split_text.fa", [("text_a", s1), ("text_b", s2), ("text_c", s3)])
