#!/usr/bin/python3
"""Feeds temo's PAF, MAF and SAM outputs to real readers and checks every
column against the sequences:

- PAF: columns 1-12, NM, de, cg and both cs forms are counted again from the
  sequences, and the ranges are those of the PSL lines of the same run;
- MAF: Biopython reads every block, and the gap-free letters of each row are
  the input letters at the coordinates it reads; maf-convert psl gives the
  block lists of the run's PSL lines;
- SAM: samtools view, sort, index and quickcheck accept it and keep every
  record; Biopython reads every record at the PSL line's coordinates; every
  CIGAR, SEQ, NM and cs agrees with the reference and query letters, and
  each query chunk has one primary record.

Each check is then shown to fail on a fault planted in the output it reads
(a flipped CIGAR operation, a start off by one, a changed letter, a CIGAR
that no longer fits SEQ); a check that misses its fault fails the test.

usage: check_formats.py TEMO DATA [FILE [FILE] [OPTIONS...]]
Without a run of its own it checks the bundled fixtures; file names are
taken from DATA unless absolute (real genomes, for instance)."""
import os
import re
import subprocess
import sys
import tempfile
import warnings

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import fasta_chunks  # noqa: E402

warnings.simplefilter("ignore")
from Bio import Align  # noqa: E402

TEMO, DATA = os.path.abspath(sys.argv[1]), sys.argv[2]
COMPLEMENT = str.maketrans("ACGTRYNUKWSMVHDBacgtrynukwsmvhdb", "TGCAYRNAMWSKBDHVtgcayrnamwskbdhv")
CODES = "ACGTRYNUKWSMVHDB"


def read_fasta(path):
    """The chunks that hold letters, in file order."""
    return {n: s for n, s in fasta_chunks.read_fasta(DATA, path).items() if s}


# Letters folded as temo compares them: case ignored, U as T.
FOLDED = {c: (3 if i == 7 else i) for i, c in enumerate(CODES)}
FOLDED.update({c.lower(): v for c, v in FOLDED.items()})


def identical(a, b):
    return FOLDED[a] == FOLDED[b]


def revcomp(seq):
    return seq.translate(COMPLEMENT)[::-1]


class Run:
    """One temo command and what every check reads of it."""

    def __init__(self, args):
        self.args = args
        files = [a for a in args if not a.startswith("-") and os.path.exists(os.path.join(DATA, a))]
        self.first = read_fasta(files[0])
        self.second = read_fasta(files[1]) if len(files) > 1 else self.first
        self.reversed = {}  # query chunks reverse-complemented, by name
        psl = self.temo("-d", "5")
        self.psl = [l.split("\t") for l in psl.splitlines() if l and not l.startswith("track")]
        self.outputs = {"paf": self.temo("-d", "6", "--cs"), "paf_long": self.temo("-d", "6", "--cs=long"),
                        "maf": self.temo("-d", "7"), "sam": self.temo("-d", "8", "--cs")}
        self.scores = [int(tags_of(l.split("\t")[12:])["AS"]) for l in self.outputs["paf"].splitlines() if l]

    def temo(self, *mode):
        return subprocess.run([TEMO] + self.args + list(mode), cwd=DATA, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, check=True, text=True).stdout

    def searched(self, qname, strand):
        if strand == "+":
            return self.first[qname]
        if qname not in self.reversed:
            self.reversed[qname] = revcomp(self.first[qname])
        return self.reversed[qname]

    def psl_range(self, n):
        """(query name, forward query start, end, strand, text name, start, end) of PSL line n."""
        p = self.psl[n]
        return p[9], int(p[11]), int(p[12]), p[8], p[13], int(p[15]), int(p[16])


# ---- the columns counted from the sequences ---------------------------------

def cigar_ops(cigar):
    return [(int(n), op) for n, op in re.findall(r"(\d+)([=XIDH])", cigar)]


def walk_columns(ops, query, qpos, text, tpos, where):
    """Checks each operation against the letters; returns the cs strings and the
    positions reached, or raises with the first disagreement."""
    short, long_form = [], []
    for n, op in ops:
        if op in "=X":
            for k in range(n):
                a, b = query[qpos + k], text[tpos + k]
                if identical(a, b) != (op == "="):
                    raise ValueError("%s: %s at query %d, text %d holds %s/%s" % (where, op, qpos + k, tpos + k, a, b))
            if op == "=":
                short.append(":%d" % n)
                long_form.append("=" + text[tpos:tpos + n].upper())
            else:
                pairs = "".join("*%s%s" % (text[tpos + k].lower(), query[qpos + k].lower()) for k in range(n))
                short.append(pairs)
                long_form.append(pairs)
            qpos, tpos = qpos + n, tpos + n
        elif op == "I":
            short.append("+" + query[qpos:qpos + n].lower())
            long_form.append(short[-1])
            qpos += n
        elif op == "D":
            short.append("-" + text[tpos:tpos + n].lower())
            long_form.append(short[-1])
            tpos += n
    return "".join(short), "".join(long_form), qpos, tpos


def merged(ops):
    """The runs as a CIGAR writer would make them: adjacent equal operations joined."""
    out = []
    for n, op in ops:
        if out and out[-1][1] == op:
            out[-1] = (out[-1][0] + n, op)
        else:
            out.append((n, op))
    return out


def tags_of(fields):
    return {f[:2]: f[5:] for f in fields}


def check_paf(run, text, form):
    failures = []
    lines = [l for l in text.splitlines() if l]
    if len(lines) != len(run.psl):
        return ["PAF: %d lines, PSL %d" % (len(lines), len(run.psl))]
    for n, line in enumerate(lines):
        where = "%s PAF line %d" % (run.args, n + 1)
        f = line.split("\t")
        try:
            qname, qlen, qs, qe, strand, tname, tlen, ts, te, matches, columns, mapq = f[:12]
            qlen, qs, qe, tlen, ts, te, matches, columns = map(int, (qlen, qs, qe, tlen, ts, te, matches, columns))
            tags = tags_of(f[12:])
            if (qname, qs, qe, strand, tname, ts, te) != run.psl_range(n):
                raise ValueError("%s: range %s, PSL %s" % (where, (qname, qs, qe, strand, tname, ts, te),
                                                           run.psl_range(n)))
            if (qlen, tlen, mapq) != (len(run.first[qname]), len(run.second[tname]), "255"):
                raise ValueError("%s: lengths or mapping quality %s" % (where, (qlen, tlen, mapq)))
            ops = cigar_ops(tags["cg"])
            if "".join("%d%s" % o for o in ops) != tags["cg"] or merged(ops) != ops or any(o == "H" for _, o in ops):
                raise ValueError("%s: cg is not a CIGAR of =/X/I/D runs: %s" % (where, tags["cg"]))
            query = run.searched(qname, strand)
            start = len(query) - qe if strand == "-" else qs
            short, long_form, qend, tend = walk_columns(ops, query, start, run.second[tname], ts, where)
            if (qend - start, tend) != (qe - qs, te):
                raise ValueError("%s: cg covers %d query and ends at text %d" % (where, qend - start, tend))
            count = lambda kinds: sum(k for k, op in ops if op in kinds)
            runs = sum(1 for _, op in ops if op in "ID")
            if (matches, columns, int(tags["NM"])) != (count("="), count("=XID"), count("XID")):
                raise ValueError("%s: columns 10-11 and NM %s, counted %s" % (
                    where, (matches, columns, tags["NM"]), (count("="), count("=XID"), count("XID"))))
            de = (count("X") + runs) / (count("=X") + runs)
            if tags["de"] != "%.4g" % de:
                raise ValueError("%s: de %s, counted %.6f" % (where, tags["de"], de))
            if tags.get("cs") != (long_form if form == "long" else short):
                raise ValueError("%s: cs %s, counted %s" % (where, tags.get("cs", "")[:60],
                                                            (long_form if form == "long" else short)[:60]))
            int(tags["AS"]), float(tags["ZE"]), float(tags["ZB"])
        except (ValueError, KeyError, IndexError) as error:
            failures.append(str(error) or where)
    return failures


def write_temp(directory, name, text):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def biopython_reads(directory, name, text, form):
    """Every alignment Biopython's reader of `form` reads in the text, or the error it raises."""
    try:
        return list(Align.parse(write_temp(directory, name, text), form)), None
    except Exception as error:
        return [], "%s: Biopython refuses it: %s" % (form.upper(), error)


# ---- MAF --------------------------------------------------------------------

def check_maf_biopython(run, text, directory):
    blocks, error = biopython_reads(directory, "out.maf", text, "maf")
    if error:
        return [error]
    if len(blocks) != len(run.psl) or text.count("\na score=") + text.startswith("a score=") != len(blocks):
        return ["MAF: Biopython reads %d blocks, PSL has %d lines" % (len(blocks), len(run.psl))]
    failures = []
    for n, block in enumerate(blocks):
        where = "%s MAF block %d" % (run.args, n + 1)
        qname, qs, qe, strand, tname, ts, te = run.psl_range(n)
        rows = [(block.sequences[i].id, block.coordinates[i][0], block.coordinates[i][-1], block[i])
                for i in range(len(block.sequences))]
        if [r[0] for r in rows] != [tname, qname]:
            failures.append("%s: rows %s" % (where, [r[0] for r in rows]))
            continue
        expected = [(ts, te), (qe, qs) if strand == "-" else (qs, qe)]
        if [(int(r[1]), int(r[2])) for r in rows] != expected:
            failures.append("%s: Biopython reads %s, PSL %s" % (where, [r[1:3] for r in rows], expected))
            continue
        for (name, a, b, letters), source in zip(rows, (run.second, run.first)):
            seq = source[name][a:b] if a <= b else revcomp(source[name][b:a])
            if letters.replace("-", "") != seq:
                failures.append("%s: row %s is not the input at %d-%d" % (where, name, a, b))
        if block.score != run.scores[n]:
            failures.append("%s: score %s, AS %d" % (where, block.score, run.scores[n]))
    return failures


def check_maf_convert(run, text, directory):
    path = write_temp(directory, "out.maf", text)
    converted = subprocess.run(["maf-convert", "psl", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
    if converted.returncode != 0:
        return ["maf-convert psl fails: %s" % converted.stderr[-300:]]
    rows = [l.split("\t") for l in converted.stdout.splitlines() if l]
    if len(rows) != len(run.psl):
        return ["maf-convert psl: %d lines, -d 5 %d" % (len(rows), len(run.psl))]
    failures = []
    for n, (theirs, ours) in enumerate(zip(rows, run.psl)):
        # Matches, mismatches, repeat matches and N count follow each
        # writer's conventions; their sums of aligned pairs must agree.
        pairs = sum(map(int, theirs[:4])), int(ours[0]) + int(ours[1])
        if theirs[4:] != ours[4:] or pairs[0] != pairs[1]:
            failures.append("%s line %d: maf-convert psl %s\n  -d 5 %s" % (run.args, n + 1, theirs, ours))
    return failures


# ---- SAM --------------------------------------------------------------------

def sam_records(text):
    return [l.split("\t") for l in text.splitlines() if l and not l.startswith("@")]


def check_sam_samtools(run, text, directory):
    sam = write_temp(directory, "out.sam", text)
    bam = os.path.join(directory, "out.bam")
    steps = [["samtools", "sort", "-o", bam, sam], ["samtools", "index", bam], ["samtools", "quickcheck", "-v", bam]]
    for step in steps:
        done = subprocess.run(step, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0 or "[E::" in done.stderr or "[W::" in done.stderr:
            return ["%s: %s (status %d) %s" % (run.args, " ".join(step[:2]), done.returncode, done.stderr[-300:])]
    count = subprocess.run(["samtools", "view", "-c", bam], stdout=subprocess.PIPE, text=True).stdout.strip()
    header = subprocess.run(["samtools", "view", "-H", bam], stdout=subprocess.PIPE, text=True).stdout
    sq = re.findall(r"^@SQ\tSN:(\S+)\tLN:(\d+)", header, re.M)
    failures = []
    if count != str(len(run.psl)):
        failures.append("%s: samtools sees %s records, PSL %d" % (run.args, count, len(run.psl)))
    if sq != [(name, str(len(seq))) for name, seq in run.second.items()]:
        failures.append("%s: @SQ lines %s" % (run.args, sq[:5]))
    return failures


def check_sam_biopython(run, text, directory):
    read, error = biopython_reads(directory, "out.sam", text, "sam")
    if error:
        return [error]
    if len(read) != len(run.psl):
        return ["SAM: Biopython reads %d records, PSL %d" % (len(read), len(run.psl))]
    failures = []
    for n, a in enumerate(read):
        qname, qs, qe, strand, tname, ts, te = run.psl_range(n)
        seen = (a.query.id, a.target.id, int(a.coordinates[0][0]), int(a.coordinates[0][-1]),
                "-" if a.flag & 16 else "+", len(a.query.seq))
        if seen != (qname, tname, ts, te, strand, qe - qs):
            failures.append("%s record %d: Biopython reads %s, PSL %s" % (run.args, n + 1, seen,
                                                                          (qname, tname, ts, te, strand, qe - qs)))
    return failures


def check_sam_columns(run, text):
    failures, primaries = [], {}
    records = sam_records(text)
    if len(records) != len(run.psl):
        return ["SAM: %d records, PSL %d" % (len(records), len(run.psl))]
    for n, r in enumerate(records):
        where = "%s SAM record %d" % (run.args, n + 1)
        try:
            qname, flag, tname, pos, mapq, cigar, rnext, pnext, tlen, seq, qual = r[:11]
            flag, pos = int(flag), int(pos)
            tags = tags_of(r[11:])
            strand = "-" if flag & 16 else "+"
            if flag & ~(16 | 256 | 2048) or (flag & 256 and flag & 2048):
                raise ValueError("%s: FLAG %d" % (where, flag))
            if not flag & (256 | 2048):
                primaries[qname] = primaries.get(qname, 0) + 1
            ops = cigar_ops(cigar)
            if "".join("%d%s" % o for o in ops) != cigar or any(op == "H" for _, op in ops[1:-1]):
                raise ValueError("%s: CIGAR %s" % (where, cigar))
            head = ops[0][0] if ops[0][1] == "H" else 0
            tail = ops[-1][0] if ops[-1][1] == "H" else 0
            body = [o for o in ops if o[1] != "H"]
            query = run.searched(qname, strand)
            if head + len(seq) + tail != len(query) or (mapq, rnext, pnext, tlen, qual) != ("255", "*", "0", "0", "*"):
                raise ValueError("%s: clipping %d+%d+%d for a chunk of %d, or fixed fields" % (
                    where, head, len(seq), tail, len(query)))
            expected_seq = query[head:head + len(seq)].upper().replace("U", "T")
            if seq != expected_seq:
                raise ValueError("%s: SEQ is not the query letters" % where)
            short, _, qend, tend = walk_columns(body, seq, 0, run.second[tname], pos - 1, where)
            if qend != len(seq):
                raise ValueError("%s: CIGAR covers %d of %d SEQ letters" % (where, qend, len(seq)))
            if (qname, tname, pos - 1, tend, strand) != (run.psl_range(n)[0], run.psl_range(n)[4],
                                                         run.psl_range(n)[5], run.psl_range(n)[6], run.psl_range(n)[3]):
                raise ValueError("%s: range differs from the PSL line" % where)
            if int(tags["NM"]) != sum(k for k, op in body if op in "XID") or tags.get("cs") != short:
                raise ValueError("%s: NM or cs disagree with the columns" % where)
        except (ValueError, KeyError, IndexError) as error:
            failures.append(str(error) or where)
    for qname, count in primaries.items():
        if count != 1:
            failures.append("%s: query %s has %d primary records" % (run.args, qname, count))
    return failures


CHECKS = {
    "PAF columns and cs": ("paf", lambda run, text, d: check_paf(run, text, "short")),
    "PAF long cs": ("paf_long", lambda run, text, d: check_paf(run, text, "long")),
    "MAF read by Biopython": ("maf", check_maf_biopython),
    "MAF through maf-convert psl": ("maf", check_maf_convert),
    "SAM through samtools": ("sam", check_sam_samtools),
    "SAM read by Biopython": ("sam", check_sam_biopython),
    "SAM columns": ("sam", lambda run, text, d: check_sam_columns(run, text)),
}


# ---- planted faults -----------------------------------------------------------

def in_first_record(text, change):
    """Applies `change` to the fields of the first record (not a header line)."""
    lines = text.split("\n")
    for i, line in enumerate(lines):
        if line and not line.startswith(("@", "#")):
            lines[i] = "\t".join(change(line.split("\t")))
            return "\n".join(lines)
    raise ValueError("no record to plant a fault in")


def flip_cigar_op(fields):
    """Turns the middle column of the first run of three or more '=' into 'X',
    keeping the CIGAR well-formed, so that only the letters show the fault."""
    for i, f in enumerate(fields):
        prefix = "cg:Z:" if f.startswith("cg:Z:") else ""
        if not re.fullmatch(r"(\d+[HIDX=])+", f[len(prefix):]):
            continue
        ops = cigar_ops(f[len(prefix):])
        k = next(k for k, (n, op) in enumerate(ops) if op == "=" and n >= 3)
        n = ops[k][0]
        ops[k:k + 1] = [(n // 2, "="), (1, "X"), (n - n // 2 - 1, "=")]
        fields[i] = prefix + "".join("%d%s" % o for o in ops)
        return fields
    raise ValueError("no CIGAR")


def shift(fields, column):
    fields[column] = str(int(fields[column]) + 1)
    return fields


def change_tag(fields, tag, change):
    k = next(i for i, f in enumerate(fields) if f.startswith(tag + ":"))
    fields[k] = fields[k][:5] + change(fields[k][5:])
    return fields


def next_letter(text, at):
    k = text.index(at) + 1
    return text[:k] + ("C" if text[k] in "Aa" else "A") + text[k + 1:]


def grow_first_run(fields):
    fields[5] = re.sub(r"^(\d+H)?(\d+)", lambda m: (m.group(1) or "") + str(int(m.group(2)) + 1), fields[5])
    return fields


def maf_rows(text, change):
    """Applies `change` to the words of the first block's rows (target, query)."""
    lines = text.split("\n")
    rows = [i for i, line in enumerate(lines) if line.startswith("s ")][:2]
    words = [lines[i].split() for i in rows]
    change(words)
    for i, w in zip(rows, words):
        lines[i] = " ".join(w)
    return "\n".join(lines)


def maf_letter(words):
    letters = words[1][6]
    k = next(i for i, c in enumerate(letters) if c != "-")
    words[1][6] = letters[:k] + ("C" if letters[k].upper() != "C" else "A") + letters[k + 1:]


def maf_start(words):
    words[0][2] = str(int(words[0][2]) + 1)


PLANTS = {
    "PAF columns and cs": [("a flipped cg operation", lambda t: in_first_record(t, flip_cigar_op)),
                           ("a target start off by one", lambda t: in_first_record(t, lambda f: shift(f, 7))),
                           ("column 10 off by one", lambda t: in_first_record(t, lambda f: shift(f, 9))),
                           ("NM off by one", lambda t: in_first_record(
                               t, lambda f: change_tag(f, "NM", lambda v: str(int(v) + 1)))),
                           ("a cs run off by one", lambda t: in_first_record(
                               t, lambda f: change_tag(f, "cs", lambda v: re.sub(
                                   r"^:(\d+)", lambda m: ":%d" % (int(m.group(1)) + 1), v))))],
    "PAF long cs": [("a flipped cg operation", lambda t: in_first_record(t, flip_cigar_op)),
                    ("a changed letter in cs", lambda t: in_first_record(
                        t, lambda f: change_tag(f, "cs", lambda v: next_letter(v, "="))))],
    "MAF read by Biopython": [("a changed query letter", lambda t: maf_rows(t, maf_letter)),
                              ("a target start off by one", lambda t: maf_rows(t, maf_start))],
    "MAF through maf-convert psl": [("a target start off by one", lambda t: maf_rows(t, maf_start))],
    "SAM through samtools": [("a CIGAR longer than SEQ", lambda t: in_first_record(t, grow_first_run))],
    "SAM read by Biopython": [("a POS off by one", lambda t: in_first_record(t, lambda f: shift(f, 3)))],
    "SAM columns": [("a flipped CIGAR operation", lambda t: in_first_record(t, flip_cigar_op)),
                    ("a POS off by one", lambda t: in_first_record(t, lambda f: shift(f, 3)))],
}

RUNS = (["fasta/related_query.fa", "fasta/related_text.fa"],        # both strands, gaps
        ["fasta/letters_query.fa", "fasta/letters_text.fa"],        # lower case, N, U, ambiguity codes, clipping
        ["fasta/pieces_query.fa", "fasta/pieces_text.fa", "-w", "0"],
        ["fasta/split_query.fa", "fasta/split_text.fa", "-s", "0"],  # seven query chunks, results not by chunk
        ["fasta/split_query.fa", "fasta/split_text.fa", "-r", "1", "-S", "4-5"],
        ["fasta/split_query.fa"],                                    # one file, compared with itself
        ["fasta/repeat.fa", "-r", "0"])


def main():
    failures = []
    runs = [sys.argv[3:]] if len(sys.argv) > 3 else RUNS
    with tempfile.TemporaryDirectory() as directory:
        planted_on = None
        for args in runs:
            try:
                run = Run(list(args))
            except Exception as error:
                failures.append("%s: %s: %s" % (args, type(error).__name__, error))
                continue
            if not run.psl:
                failures.append("%s: no alignment" % args)
                continue
            for name, (key, check) in CHECKS.items():
                for message in check(run, run.outputs[key], directory):
                    failures.append("%s: %s" % (name, message))
            planted_on = planted_on or run
        # Every check must see the faults planted for it.
        for name, plants in PLANTS.items() if planted_on else ():
            key, check = CHECKS[name]
            for fault, plant in plants:
                seen = check(planted_on, plant(planted_on.outputs[key]), directory)
                if not seen:
                    failures.append("%s does not see %s" % (name, fault))
                elif os.environ.get("VERBOSE"):
                    print("%s sees %s: %s" % (name, fault, seen[0][:200]))
    for message in failures[:50]:
        print(message)
    if len(failures) > 50:
        print("... %d failures in all" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
