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

# A long related pair, so that a search runs through several assembly passes
# (one every 16384 text positions) with many chains open at once. The query
# holds one repeat element eight times; the text holds copies of query
# stretches at falling identity on both strands, three copies of the repeat,
# and unrelated stretches between them.
rng.seed(20261224)
element = random_bases(400)
query_parts = []
for k in range(8):
    query_parts.append(random_bases(9000 + 500 * k))
    query_parts.append(mutate(element, 0.02, 0.0))
long_query = "".join(query_parts) + random_bases(12000)
text_parts = []
for k in range(16):
    start = rng.randrange(0, len(long_query) - 6000)
    piece = mutate(long_query[start:start + rng.randint(1500, 5000)], 0.04 + 0.02 * k, 0.01 + 0.002 * k)
    text_parts.append(random_bases(rng.randint(2000, 6000)))
    text_parts.append(revcomp(piece) if k % 3 == 1 else piece)
    if k % 5 == 2:
        text_parts.append(random_bases(300) + mutate(element, 0.05, 0.005))
long_text = "".join(text_parts) + random_bases(3000)
# Around text position 6 x 16384 eight chains are open at once, started 60
# positions apart by eight query copies of shorter and shorter suffixes of a
# second element. Two short copies of its middle end before that position,
# in chains started just before the fifth and just before the sixth of them.
element2 = random_bases(1800)
at = 6 * 16384 - 1200
long_text = long_text[:at] + element2 + long_text[at + len(element2):]
for k in range(8):
    long_query += random_bases(500) + mutate(element2[60 * k:], 0.02, 0.0)
for start in (200, 260):
    long_query += random_bases(500) + mutate(element2[start:start + 700], 0.02, 0.0)
long_query += random_bases(500)
write_fasta("tests/data/fasta/long_query.fa", [("long_query", long_query)])
write_fasta("tests/data/fasta/long_text.fa", [("long_text", long_text)])

# Many chunks on both sides, for the runs on several threads: 24 query chunks
# of 600 to 4000 bp against 6 text chunks. Most query chunks hold one or two
# mutated copies of text stretches, on either strand and at falling identity,
# so that units of every size end in every order; a few are unrelated, and
# one repeat element recurs in many chunks so the -O limit meets it often.
rng.seed(20261225)
many_text = [random_bases(rng.randint(3000, 9000)) for _ in range(6)]
repeat_unit = random_bases(300)
many_query = []
for k in range(24):
    chunk = random_bases(rng.randint(100, 600))
    for _ in range(k % 3):
        source = many_text[rng.randrange(6)]
        start = rng.randrange(0, len(source) - 1200)
        piece = mutate(source[start:start + rng.randint(300, 1200)], 0.03 + 0.004 * k, 0.01)
        chunk += (revcomp(piece) if rng.random() < 0.5 else piece) + random_bases(rng.randint(50, 400))
    if k % 4 == 1:
        chunk += mutate(repeat_unit, 0.05, 0.0) + random_bases(100)
    many_query.append(chunk)
for k in (0, 3):
    at = rng.randrange(0, len(many_text[k]) - 400)
    many_text[k] = many_text[k][:at] + mutate(repeat_unit, 0.05, 0.0) + many_text[k][at + 300:]
write_fasta("tests/data/fasta/many_query.fa", [("many_q%d" % (k + 1), c) for k, c in enumerate(many_query)])
write_fasta("tests/data/fasta/many_text.fa", [("many_t%d" % (k + 1), c) for k, c in enumerate(many_text)])

# Letters beyond ACGT for the modes that carry the columns: a lower-case
# stretch, runs of N on both sides (N against N is an identical pair), U,
# and ambiguity codes. The text holds the middle of the first query chunk
# forward and of the second reverse-complemented, so both strands clip the
# query's ends.
rng.seed(20261226)
FULL_COMPLEMENT = str.maketrans("ACGTUNRYKMSWacgtunrykmsw", "TGCAANYRMKSWtgcaanyrmksw")
letters_q1 = random_bases(200) + random_bases(300) + random_bases(250).lower() + "NNNNN" + random_bases(300) + "U" \
    + random_bases(250) + "R" + random_bases(100) + "Y" + random_bases(300)
letters_q2 = random_bases(150) + random_bases(900) + "NNN" + random_bases(400) + random_bases(180)
copy1 = mutate(letters_q1[200:1500], 0.05, 0.01)
copy2 = mutate(letters_q2[150:1450], 0.06, 0.01)
write_fasta("tests/data/fasta/letters_query.fa", [("letters_one", letters_q1), ("letters_two", letters_q2)])
write_fasta("tests/data/fasta/letters_text.fa",
            [("letters_text", random_bases(120) + copy1 + random_bases(200) + copy2.translate(FULL_COMPLEMENT)[::-1]
              + random_bases(90))])

# The cap on repeated seed keys: an element of 200 bp stands eight times in
# the text on the forward strand and four times reverse-complemented (so its
# keys are counted 8 times, those of its reverse complement 4 times), among
# unrelated stretches and two unique segments the query shares, one on each
# strand. Query chunk 1 holds the first unique segment and the element,
# chunk 2 the second one reverse-complemented and the element's reverse
# complement.
rng.seed(20261227)
cap_element = random_bases(200)
cap_unique = [random_bases(600), random_bases(600)]
cap_text = []
for k in range(12):
    copy = cap_element if k % 3 != 2 else revcomp(cap_element)
    cap_text.append(random_bases(rng.randint(300, 700)) + copy)
    if k == 4:
        cap_text.append(random_bases(200) + mutate(cap_unique[0], 0.04, 0.0))
    if k == 9:
        cap_text.append(random_bases(200) + mutate(cap_unique[1], 0.04, 0.0))
cap_text.append(random_bases(400))
half = len(cap_text) // 2
write_fasta("tests/data/fasta/cap_text.fa",
            [("cap_t1", "".join(cap_text[:half])), ("cap_t2", "".join(cap_text[half:]))])
write_fasta("tests/data/fasta/cap_query.fa", [
    ("cap_q1", random_bases(300) + cap_unique[0] + random_bases(200) + cap_element + random_bases(300)),
    ("cap_q2", random_bases(200) + revcomp(cap_unique[1]) + random_bases(200) + revcomp(cap_element) + random_bases(200)),
])

# Text chunks long enough to be cut into stretches scanned by several
# threads (with TEMO_TEXT_PIECE=32768, pieces of 2 x 16384 positions and up):
# where a cut at a multiple of 32768 falls inside a long alignment, inside a
# tandem repeat, next to a chunk's end, and where alignments stay open across
# every cut. cut_a (100 kbp) holds a tandem repeat over 29..36 kbp; the query
# holds a 60 kbp copy of cut_a at 3 % divergence across its cuts, three
# shorter copies of the repeat, cut_b's stretch around its cut and its last
# 4 kbp, reaching the chunk's end.
rng.seed(20261226)
unit = random_bases(37)
cut_a = random_bases(29000) + mutate(unit * 200, 0.01, 0.0)
cut_a += random_bases(100000 - len(cut_a))
cut_b = random_bases(70000)
cut_query = random_bases(2000) + mutate(cut_a[20000:80000], 0.03, 0.003)
for k in range(3):
    cut_query += random_bases(1500) + mutate(unit * (10 + 10 * k), 0.05, 0.0)
cut_query += random_bases(1500) + revcomp(mutate(cut_b[30000:36000], 0.02, 0.002))
cut_query += random_bases(1500) + mutate(cut_b[-4000:], 0.02, 0.0) + random_bases(800)
write_fasta("tests/data/fasta/cut_query.fa", [("cut_query", cut_query)])
write_fasta("tests/data/fasta/cut_text.fa", [("cut_a", cut_a), ("cut_b", cut_b)])
