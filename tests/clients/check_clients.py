#!/usr/bin/python3
"""Feeds temo's BED, blast-like and PSL outputs of a fixture run to real
clients (bedtools, Biopython) and checks that they read them and see the
same coordinates as a plain reading of the columns."""
import os
import subprocess
import sys
import tempfile
import warnings

warnings.simplefilter("ignore")
from Bio import SearchIO  # noqa: E402

TEMO, DATA = sys.argv[1], sys.argv[2]
QUERY = os.path.join(DATA, "fasta/related_query.fa")
TEXT = os.path.join(DATA, "fasta/related_text.fa")
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def run_temo(mode):
    out = subprocess.run([TEMO, QUERY, TEXT, "-d", str(mode)], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, check=True, text=True).stdout
    return out


def data_lines(text, skip):
    return [line for line in text.splitlines() if line and not line.startswith(skip)]


def write_temp(directory, name, text):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def check_bed(directory):
    bed = run_temo(4)
    rows = [line.split("\t") for line in data_lines(bed, ("track", "#"))]
    check(len(rows) > 0, "BED: no alignment")
    path = write_temp(directory, "out.bed", bed)
    sorted_out = subprocess.run(["bedtools", "sort", "-i", path], stdout=subprocess.PIPE, check=True,
                                text=True).stdout
    ours = sorted((r[0], int(r[1]), int(r[2])) for r in rows)
    theirs = sorted((r[0], int(r[1]), int(r[2])) for r in (line.split("\t") for line in data_lines(sorted_out, ("track", "#"))))
    check(ours == theirs, "BED: bedtools sort sees other intervals: %s vs %s" % (theirs, ours))
    sorted_path = write_temp(directory, "sorted.bed", sorted_out)
    merged = subprocess.run(["bedtools", "merge", "-i", sorted_path], stdout=subprocess.PIPE, check=True,
                            text=True).stdout
    expected = []
    for name, start, end in ours:
        if expected and expected[-1][0] == name and start <= expected[-1][2]:
            expected[-1][2] = max(expected[-1][2], end)
        else:
            expected.append([name, start, end])
    got = [[r[0], int(r[1]), int(r[2])] for r in (line.split("\t") for line in data_lines(merged, ("#",)))]
    check(got == expected, "BED: bedtools merge gives %s, expected %s" % (got, expected))


def biopython_reads(directory, name, body, form):
    """Rows of the body as plain columns, and the (query, hit, hsp) triples Biopython reads from it."""
    path = write_temp(directory, name, body)
    rows = [line.split("\t") for line in body.splitlines()]
    return rows, [(query, hit, hsp) for query in SearchIO.parse(path, form) for hit in query for hsp in hit]


def check_blast_table(directory):
    table = run_temo(2)
    check(table.startswith("# Fields: Query id, Subject id, % identity,"), "tabular: header missing")
    body = "\n".join(data_lines(table, ("#",))) + "\n"
    rows, read = biopython_reads(directory, "out.tab", body, "blast-tab")
    seen = [(query.id, hit.id, hsp.query_start, hsp.query_end, hsp.hit_start, hsp.hit_end, hsp.hit_strand,
             hsp.aln_span, hsp.mismatch_num, hsp.gapopen_num) for query, hit, hsp in read]
    expected = []
    for r in rows:
        qs, qe, ss, se = (int(x) for x in r[6:10])
        expected.append((r[0], r[1], qs - 1, qe, min(ss, se) - 1, max(ss, se), 1 if ss <= se else -1,
                         int(r[3]), int(r[4]), int(r[5])))
    check(sorted(seen) == sorted(expected), "tabular: Biopython sees %s, expected %s" % (seen, expected))


def check_psl(directory):
    psl = run_temo(5)
    body = "\n".join(data_lines(psl, ("track", "#"))) + "\n"
    rows, read = biopython_reads(directory, "out.psl", body, "blat-psl")
    seen = [(query.id, hit.id, hsp.query_start, hsp.query_end, hsp.hit_start, hsp.hit_end, len(hsp.fragments))
            for query, hit, hsp in read]
    expected = [(r[9], r[13], int(r[11]), int(r[12]), int(r[15]), int(r[16]), int(r[17])) for r in rows]
    check(sorted(seen) == sorted(expected), "PSL: Biopython sees %s, expected %s" % (seen, expected))


with tempfile.TemporaryDirectory() as tmp:
    for step in (check_bed, check_blast_table, check_psl):
        try:
            step(tmp)
        except Exception as error:  # a client refusing the file is a failure, not a crash
            failures.append("%s: %s: %s" % (step.__name__, type(error).__name__, error))
for message in failures:
    print(message)
sys.exit(1 if failures else 0)
