#!/usr/bin/python3
"""Checks temo's alignments against the sequences and against its own tables,
counting everything again from the displayed columns: the letters of every
alignment are those of the sequences, the match symbols and the statistics
lines agree with the letters, and the blast-like rows and PSL lines of the
same run agree with the display.

usage: check_alignments.py TEMO DATA [FILE [FILE] [OPTIONS...]]
Without a run of its own it checks the bundled fixtures; file names are
taken from DATA unless absolute (real genomes, for instance)."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import fasta_chunks  # noqa: E402

TEMO, DATA = sys.argv[1], sys.argv[2]
COMPLEMENT = str.maketrans("ACGTRYNUKWSMVHDBacgtrynukwsmvhdb", "TGCAYRNAMWSKBDHVtgcayrnamwskbdhv")
CODES = "ACGTRYNUKWSMVHDB"
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def read_fasta(path):
    return fasta_chunks.read_fasta(DATA, path)


def temo(args, mode):
    return subprocess.run([TEMO] + args + ["-d", str(mode)], cwd=DATA, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, check=True, text=True).stdout.split("\n")


def folded(letter):
    code = CODES.index(letter.upper())
    return 3 if code == 7 else code


def symbol(a, b):
    if a == "-" or b == "-":
        return " "
    x, y = folded(a), folded(b)
    return "|" if x == y else (":" if x ^ y == 2 else ".")


def parse_display(lines):
    """Yields (header lines, query letters, symbols, text letters) per alignment."""
    i = 0
    while i < len(lines) and lines[i].startswith("*("):
        header = lines[i:i + 4]
        i += 5
        q = m = t = ""
        while i + 5 < len(lines) and not lines[i].startswith("*("):
            q, m, t = q + lines[i + 1], m + lines[i + 2], t + lines[i + 3]
            i += 6
        yield header, q, m, t


def searched_range(header, chunk_length):
    inner = header.split(")")
    qa, qb = (int(x) for x in inner[0][2:].split("-"))
    sa, sb = (int(x) for x in inner[1][1:].split("-"))
    reverse = header.rstrip().endswith(" r")
    if reverse:
        return reverse, chunk_length - qa, chunk_length - qb + 1, sa - 1, sb
    return reverse, qa - 1, qb, sa - 1, sb


def gap_runs(columns):
    runs, previous = 0, False
    for c in columns:
        runs += c == " " and not previous
        previous = c == " "
    return runs


def blocks(q, m, t, qs, ss):
    """Block sizes, query starts and text starts of the runs of aligned pairs."""
    sizes, qstarts, tstarts = [], [], []
    qp, tp, inside = qs, ss, False
    for k in range(len(m)):
        pair = m[k] != " "
        if pair and not inside:
            sizes.append(0), qstarts.append(qp), tstarts.append(tp)
        if pair:
            sizes[-1] += 1
        inside = pair
        qp += q[k] != "-"
        tp += t[k] != "-"
    return sizes, qstarts, tstarts


def check_run(args):
    first = read_fasta(args[0])
    second = read_fasta(args[1]) if len(args) > 1 and not args[1].startswith("-") else first
    display, table, psl = temo(args, 1), temo(args, 2), temo(args, 5)
    rows = [l.split("\t") for l in table if l and not l.startswith("#")]
    psl_rows = [l.split("\t") for l in psl if l and not l.startswith("track")]
    alignments = list(parse_display(display))
    check(len(alignments) > 0, "%s: no alignment" % args)
    check(len(rows) == len(alignments) == len(psl_rows), "%s: modes 1, 2 and 5 differ in count" % args)
    for n, (header, q, m, t) in enumerate(alignments):
        names = header[1].split('"')
        qname, sname = names[1], names[3]
        query = first[qname]
        reverse, qs, qe, ss, se = searched_range(header[0], len(query))
        searched = query.translate(COMPLEMENT)[::-1] if reverse else query
        where = "%s alignment %d" % (args, n + 1)
        check(len(q) == len(m) == len(t), where + ": display lines of unequal length")
        check(q.replace("-", "") == searched[qs:qe], where + ": query letters are not the sequence")
        check(t.replace("-", "") == second[sname][ss:se], where + ": text letters are not the sequence")
        check(m == "".join(symbol(a, b) for a, b in zip(q, t)), where + ": match symbols disagree")
        ts, tv, runs, columns = m.count(":"), m.count("."), gap_runs(m), len(m)
        per_triplet, qp = [0, 0, 0], qs
        for a, s in zip(q, m):
            if s in ":.":
                per_triplet[qp % 3] += 1
            qp += a != "-"
        stats = header[3]
        check(stats.startswith("* mutations per triplet %d, %d, %d (" % tuple(per_triplet)),
              where + ": mutations per triplet disagree: " + stats)
        check(" ts : %d tv : %d |" % (ts, tv) in stats, where + ": ts/tv disagree: " + stats)
        indel = m.count(" ")
        identity = 100.0 - 100.0 * (2 * (ts + tv + indel)) / ((qe - qs) + (se - ss) + indel)
        row = rows[n]
        check(row[0] == qname and row[1] == sname, where + ": mode 2 names")
        check(row[2] == "%3.2f" % identity, where + ": mode 2 identity %s, counted %3.2f" % (row[2], identity))
        check((int(row[3]), int(row[4]), int(row[5])) == (columns, ts + tv, runs),
              where + ": mode 2 length/mismatches/gap openings %s, counted %s" % (row[3:6], (columns, ts + tv, runs)))
        # PSL: 21 fields, counts and blocks as the display shows them.
        p = psl_rows[n]
        check(len(p) == 21, where + ": PSL has %d fields" % len(p))
        if len(p) != 21:
            continue
        sizes, qstarts, tstarts = blocks(q, m, t, qs, ss)
        fmt = lambda values: "".join("%d," % v for v in values)
        check((int(p[0]), int(p[1])) == (m.count("|"), ts + tv), where + ": PSL matches/mismatches")
        check((int(p[5]), int(p[7])) == (t.count("-"), q.count("-")), where + ": PSL gap bases")
        check(int(p[4]) + int(p[6]) == runs, where + ": PSL gap runs")
        check(p[8] == ("-" if reverse else "+"), where + ": PSL strand")
        forward_qs, forward_qe = (len(query) - qe, len(query) - qs) if reverse else (qs, qe)
        check((p[9], int(p[11]), int(p[12])) == (qname, forward_qs, forward_qe), where + ": PSL query range")
        check((p[13], int(p[14]), int(p[15]), int(p[16])) == (sname, len(second[sname]), ss, se),
              where + ": PSL text range")
        check((int(p[17]), p[18], p[19], p[20]) == (len(sizes), fmt(sizes), fmt(qstarts), fmt(tstarts)),
              where + ": PSL blocks %s, counted %s" % (p[17:], (len(sizes), fmt(sizes), fmt(qstarts), fmt(tstarts))))


RUNS = (["fasta/related_query.fa", "fasta/related_text.fa"],
        ["fasta/pieces_query.fa", "fasta/pieces_text.fa"],
        ["fasta/pieces_query.fa", "fasta/pieces_text.fa", "-w", "0"],
        ["fasta/seqA.fa", "fasta/seqA_rc.fa"],
        ["fasta/shrunk_tuple.fa"])
for run in [sys.argv[3:]] if len(sys.argv) > 3 else RUNS:
    try:
        check_run(run)
    except Exception as error:
        failures.append("%s: %s: %s" % (run, type(error).__name__, error))
for message in failures:
    print(message)
sys.exit(1 if failures else 0)
