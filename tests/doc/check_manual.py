#!/usr/bin/env python3
"""The manual page: groff finds nothing to warn about, man renders it, and
it describes every option of the usage text.

usage: check_manual.py TEMO MANUAL
"""
import os
import re
import subprocess
import sys


def main():
    temo, manual = sys.argv[1], sys.argv[2]
    failures = []
    groff = subprocess.run(["groff", "-man", "-ww", "-z", manual], capture_output=True, text=True)
    if groff.returncode != 0 or groff.stderr:
        failures.append("groff -man -ww -z: " + groff.stderr)
    # No pager, a fixed width, and no seccomp sandbox (refused in some containers).
    env = dict(os.environ, MANWIDTH="100", MANPAGER="cat", PAGER="cat", MAN_DISABLE_SECCOMP="1")
    man = subprocess.run(["man", "-l", manual], capture_output=True, text=True, env=env)
    if man.returncode != 0 or not man.stdout:
        failures.append("man -l (status %d): %s" % (man.returncode, man.stderr))
    page = re.sub(".\b", "", man.stdout)  # no overstrike, whatever the terminal
    for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "DISPLAY MODES", "EXIT STATUS", "FILES",
                    "EXAMPLES"):
        if not re.search(r"^%s$" % section, page, re.M):
            failures.append("no %s section" % section)
    usage = subprocess.run([temo, "-h"], capture_output=True, text=True).stderr
    options = re.findall(r"^      (-[a-zA-Z]|--[a-z][a-z-]*)\b", usage, re.M)
    if len(options) < 26:
        failures.append("only %d options found in the usage text" % len(options))
    for option in options:
        # each option heads an entry: "-d, --display int" or "--dotplot file.svg"
        if not re.search(r"^ +%s[ ,]" % re.escape(option), page, re.M):
            failures.append("option %s is not described" % option)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
