#!/usr/bin/python3
"""Runs workflow/Snakefile locally with 1, 2 and 5 jobs on a seven-chunk first
file (chunks with alignments on either strand or both, chunks without) and
compares the gathered file with one run's standard output, byte for byte
(the first file also as gzip members);
then checks that the gathering refuses what a split run cannot reproduce."""
import gzip
import os
import shutil
import subprocess
import sys
import tempfile

TEMO, DATA, SNAKEFILE = (os.path.abspath(a) for a in sys.argv[1:4])
QUERY = os.path.join(DATA, "fasta/split_query.fa")
TEXT = os.path.join(DATA, "fasta/split_text.fa")

# (files, options, job counts): every display mode with the default sort
# (the MAF and SAM headers kept once, the jobs' -S and --first-size left out),
# the one-file variant, the other sort modes that keep chunk order, an -O
# that does not bind, and more jobs than chunks.
SAME = [((QUERY, TEXT), "-d %d" % d, (1, 2, 5)) for d in range(6)] + [
    ((QUERY, TEXT), "-d %d" % d, (2, 5)) for d in (6, 7, 8)] + [
    ((QUERY,), "-d 7", (2,)),
    ((QUERY,), "-d 8 -r 1", (5,)),
    ((QUERY,), "-d 1", (1, 2, 5)),
    ((QUERY,), "-d 2", (2, 9)),
    ((QUERY,), "-d 5", (5,)),
    ((QUERY, TEXT), "-d 3 -s 14", (5,)),
    ((QUERY, TEXT), "-d 4 -s 30", (2,)),
    ((QUERY, TEXT), "-d 2 -r 1 -O 20", (5,)),
]
# (options, a text of snakemake's error output): runs that must fail.
REFUSED = [
    ("-d 2 -s 0", "does not order the results by first file chunk"),
    ("-d 2 -O 3", "exceed the -O limit"),
    ("-d 2 -o x.txt", "options must not hold -o"),
]
failures = []


def workflow(directory, files, options, jobs):
    config = ["first=" + files[0], "options=" + options, "jobs=%d" % jobs, "output=out.txt", "temo=" + TEMO]
    if len(files) == 2:
        config.append("second=" + files[1])
    shutil.rmtree(os.path.join(directory, "out.txt.jobs"), ignore_errors=True)
    if os.path.exists(os.path.join(directory, "out.txt")):
        os.remove(os.path.join(directory, "out.txt"))
    return subprocess.run(["snakemake", "-s", SNAKEFILE, "--cores", "2", "--config"] + config,
                          cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


with tempfile.TemporaryDirectory() as directory:
    # The first file as gzip members: the workflow must cut it as temo reads it.
    QUERY_GZ = os.path.join(directory, "split_query.fa.gz")
    with open(QUERY, "rb") as f:
        text = f.read()
    with open(QUERY_GZ, "wb") as f:
        f.write(gzip.compress(text[:len(text) // 2]) + gzip.compress(text[len(text) // 2:]))
    SAME.append(((QUERY_GZ, TEXT), "-d 2", (2, 5)))
    for files, options, job_counts in SAME:
        single = subprocess.run([TEMO] + options.split() + list(files), stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, check=True).stdout
        for jobs in job_counts:
            what = "%s %s, %d jobs" % (" ".join(os.path.basename(f) for f in files), options, jobs)
            run = workflow(directory, files, options, jobs)
            if run.returncode != 0:
                failures.append("%s: snakemake failed\n%s" % (what, run.stdout[-2000:]))
                continue
            with open(os.path.join(directory, "out.txt"), "rb") as f:
                gathered = f.read()
            if gathered != single:
                failures.append("%s: gathered output differs from the single run" % what)
            logs = os.listdir(os.path.join(directory, "out.txt.jobs"))
            if len(logs) != min(jobs, 7) or not all(name.endswith(".log") for name in logs):
                failures.append("%s: expected one log per job, found %s" % (what, sorted(logs)))
    for options, message in REFUSED:
        run = workflow(directory, (QUERY, TEXT), options, 2)
        if run.returncode == 0 or message not in run.stdout:
            failures.append("%s: expected a failure with \"%s\"\n%s" % (options, message, run.stdout[-2000:]))

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
