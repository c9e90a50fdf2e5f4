#!/usr/bin/env python3
"""Kills runs that write -o and --dotplot with a random signal at a random
moment, and checks what each one leaves: both earlier files exactly as they
were and a failure status (the signal's), or both new files complete and
status 0; never one of each, never a temporary file.

Half the moments are drawn over the whole run, half over its last fifth and
a little past its end, where the files are completed and renamed.

usage: kill_loop.py TEMO DATA_DIR [RUNS (default 200)] [SEED (default 1)]
"""
import os
import random
import resource
import signal
import subprocess
import sys
import tempfile
import time

SIGNALS = [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGABRT, signal.SIGPIPE, signal.SIGALRM,
           signal.SIGTERM, signal.SIGUSR1, signal.SIGUSR2, signal.SIGXCPU, signal.SIGXFSZ, signal.SIGVTALRM,
           signal.SIGPROF, signal.SIGIO, signal.SIGPWR, signal.SIGSYS, signal.SIGRTMIN, signal.SIGRTMAX]
OLD_RESULTS = b"earlier results\n"
OLD_PLOT = b"earlier plot\n"


def no_core_files():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    temo, data = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 1)
    work = tempfile.mkdtemp(prefix="temo-kill-")
    os.chdir(work)
    for name in ("long_query.fa", "long_text.fa"):
        os.symlink(os.path.join(data, "fasta", name), name)
    args = [temo, "long_query.fa", "long_text.fa", "-d", "1", "-o", "res.txt", "--dotplot", "plot.svg"]

    # The files of a run that is not interrupted, and how long it takes.
    started = time.monotonic()
    subprocess.run(args, stderr=subprocess.DEVNULL, check=True)
    duration = time.monotonic() - started
    new_results, new_plot = read("res.txt"), read("plot.svg")

    failures = []
    outcomes = {"earlier files kept": 0, "new files written": 0}
    for run in range(runs):
        with open("res.txt", "wb") as f:
            f.write(OLD_RESULTS)
        with open("plot.svg", "wb") as f:
            f.write(OLD_PLOT)
        sig = rng.choice(SIGNALS)
        if rng.random() < 0.5:
            delay = rng.uniform(0, duration)
        else:
            delay = rng.uniform(0.8 * duration, 1.1 * duration)
        p = subprocess.Popen(args, stderr=subprocess.DEVNULL, preexec_fn=no_core_files)
        time.sleep(delay)
        try:
            p.send_signal(sig)
        except ProcessLookupError:
            pass
        rc = p.wait()
        results, plot = read("res.txt"), read("plot.svg")
        left = sorted(n for n in os.listdir(".") if n.startswith(".temo-"))
        what = "run %d: %s after %.3f s, status %d" % (run, signal.Signals(sig).name, delay, rc)
        if left:
            failures.append("%s: temporary files left: %s" % (what, " ".join(left)))
            for n in left:
                os.unlink(n)
        if results == OLD_RESULTS and plot == OLD_PLOT:
            outcomes["earlier files kept"] += 1
            if rc == 0:
                failures.append("%s: status 0 but the earlier files are in place" % what)
        elif results == new_results and plot == new_plot:
            outcomes["new files written"] += 1
            if rc != 0:
                failures.append("%s: a failure status after both files were replaced" % what)
        else:
            failures.append("%s: results %s, dot plot %s" % (
                what, "kept" if results == OLD_RESULTS else "new" if results == new_results else "damaged",
                "kept" if plot == OLD_PLOT else "new" if plot == new_plot else "damaged"))
        if rc not in (0, -sig):
            failures.append("%s: neither success nor the signal's status" % what)
    for n in os.listdir("."):
        os.unlink(n)
    os.chdir("/")
    os.rmdir(work)
    print("%d runs of %.3f s, %s" % (runs, duration, ", ".join("%s: %d" % kv for kv in outcomes.items())))
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
