#!/usr/bin/env python3
"""The --dotplot picture of small runs: well-formed (xmllint), one segment
per alignment written, at the place and in the colour the PSL line of the
same alignment gives, rendered by rsvg-convert into a picture that is not
blank; the results themselves are those of the run without --dotplot.

usage: check_dotplot.py TEMO DATA_DIR
"""
import difflib
import os
import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zlib

SVG = "{http://www.w3.org/2000/svg}"

# name, files (from DATA_DIR), options
CASES = [
    ("two files", ["../../examples/first.fa", "../../examples/second.fa"], []),
    ("chunks on both axes, both strands", ["fasta/related_query.fa", "fasta/related_text.fa"], []),
    ("one file on both axes", ["fasta/two_chunks.fa"], []),
    # one strand: two would race for the threshold the limit raises
    ("output limit", ["../../examples/first.fa", "../../examples/second.fa"], ["-O", "3", "-r", "0"]),
    ("forward strand only", ["fasta/related_query.fa", "fasta/related_text.fa"], ["-r", "0", "-d", "2"]),
]

failures = []


def fail(case, message):
    failures.append("%s: %s" % (case, message))


def chunks(path):
    """Chunk names (blanks as '_') and offsets of a FASTA file, in file order."""
    names, offsets, total = [], {}, 0
    with open(path) as f:
        for line in f:
            if line.startswith(">"):
                name = re.sub(r"[ \t]", "_", line[1:].rstrip("\n"))
                names.append(name)
                offsets[name] = total
            else:
                total += len(line.strip())
    return offsets, total


def psl_segments(psl, query_file, text_file):
    """Expected segments in bp on the two axes, with the strand, from PSL lines."""
    q_offsets, q_total = chunks(query_file)
    t_offsets, t_total = chunks(text_file)
    expected = []
    for line in psl.splitlines():
        if line.startswith("track"):
            continue
        f = line.split("\t")
        strand, qname, qs, qe, tname, ts, te = f[8], f[9], int(f[11]), int(f[12]), f[13], int(f[15]), int(f[16])
        x, y = q_offsets[qname], t_offsets[tname]
        if strand == "+":
            expected.append(("forward", x + qs, y + ts, x + qe, y + te))
        else:  # found on the reverse complement: runs back along x
            expected.append(("reverse", x + qe, y + ts, x + qs, y + te))
    return expected, q_total, t_total


def drawn_segments(root):
    segments = {}
    for g in root.iter(SVG + "g"):
        if g.get("class") in ("forward", "reverse"):
            segments[g.get("class")] = (g.get("stroke"),
                                        [tuple(float(l.get(k)) for k in ("x1", "y1", "x2", "y2")) for l in g])
    return segments


def legend_colours(root):
    """Strand name -> colour of the legend line before its text."""
    colours = {}
    for g in root.iter(SVG + "g"):
        if g.get("class") != "legend":
            continue
        last = None
        for element in g:
            if element.tag == SVG + "line":
                last = element.get("stroke")
            elif element.text and " strand: " in element.text:
                colours[element.text.split(" ")[0]] = last
    return colours


def png_pixels(path):
    """Pixels of an 8-bit RGB or RGBA PNG (what rsvg-convert writes) as
    rows of RGBA bytes."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), "unexpected PNG format"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    n = 4 if colour == 6 else 3
    raw, stride, rows, prev = zlib.decompress(idat), width * n, [], bytearray(width * n)
    for r in range(height):
        kind, line = raw[r * (stride + 1)], bytearray(raw[r * (stride + 1) + 1:(r + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - n] if i >= n else 0
            b, c = prev[i], prev[i - n] if i >= n else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        rows.append(line if n == 4 else bytearray(b for k in range(width) for b in line[3 * k:3 * k + 3] + b"\xff"))
    return rows


def colour_count(rows, colour):
    """Opaque pixels of about the hue of `colour` (anti-aliased edges count)."""
    want = [int(colour[k:k + 2], 16) for k in (1, 3, 5)]
    main = want.index(max(want))
    return sum(1 for row in rows for i in range(0, len(row), 4)
               if row[i + 3] > 200 and all(row[i + main] > row[i + k] + 40 for k in range(3) if k != main))


def check(temo, data, work, case, files, options):
    svg = os.path.join(work, "plot.svg")
    plain = subprocess.run([temo] + files + options, cwd=data, capture_output=True, text=True)
    run = subprocess.run([temo] + files + options + ["--dotplot", svg], cwd=data, capture_output=True, text=True)
    if run.returncode != 0 or run.stdout != plain.stdout:
        fail(case, "results differ with --dotplot (exit %d)" % run.returncode)
    def untimed(s):
        # The two strands' progress dots interleave with their warnings, and
        # times vary: both are left out.
        head, _, tail = s.partition("-" * 79)
        return head.replace(".", "").replace("\n", "") + re.sub(r"(cpu-time =|real-time spent).*", "", tail)
    if untimed(run.stderr) != untimed(plain.stderr):
        fail(case, "standard error differs with --dotplot:\n" + "".join(difflib.unified_diff(
            untimed(plain.stderr).splitlines(True), untimed(run.stderr).splitlines(True))))
    lint = subprocess.run(["xmllint", "--noout", svg], capture_output=True, text=True)
    if lint.returncode != 0:
        fail(case, "not well-formed: " + lint.stderr)
        return
    psl = subprocess.run([temo] + files + options + ["-d", "5"],
                         cwd=data, capture_output=True, text=True).stdout
    query_file = os.path.join(data, files[0])
    expected, x_total, y_total = psl_segments(psl, query_file, os.path.join(data, files[-1]))
    if not expected:
        fail(case, "the fixture gives no alignment")
    root = ET.parse(svg).getroot()
    plot = next(r for r in root.iter(SVG + "rect") if r.get("id") == "plot")
    px, py, pw, ph = (float(plot.get(k)) for k in ("x", "y", "width", "height"))
    drawn = drawn_segments(root)
    colours = legend_colours(root)
    for strand in ("forward", "reverse"):
        if drawn[strand][0] != colours.get(strand):
            fail(case, "%s segments in %s, legend says %s" % (strand, drawn[strand][0], colours.get(strand)))
    if drawn["forward"][0] == drawn["reverse"][0]:
        fail(case, "both strands in one colour")
    total = len(drawn["forward"][1]) + len(drawn["reverse"][1])
    if total != len(expected):
        fail(case, "%d segments for %d alignments" % (total, len(expected)))
    for strand, x0, y0, x1, y1 in expected:
        want = (px + x0 * pw / x_total, py + ph - y0 * ph / y_total, px + x1 * pw / x_total, py + ph - y1 * ph / y_total)
        lines = drawn[strand][1]
        match = [l for l in lines if all(abs(a - b) <= 0.051 for a, b in zip(l, want))]
        if not match:
            fail(case, "no %s segment at %s" % (strand, ", ".join("%.2f" % v for v in want)))
        else:
            lines.remove(match[0])
    title = root.find(SVG + "title").text
    for f in (files[0], files[-1]):
        if f not in title:
            fail(case, "title %r lacks %s" % (title, f))
    png = os.path.join(work, "plot.png")
    subprocess.run(["rsvg-convert", "-o", png, svg], check=True)
    rows = png_pixels(png)
    for strand in ("forward", "reverse"):
        wanted = any(e[0] == strand for e in expected)
        # the legend line alone paints about 72 pixels of each colour
        if wanted and colour_count(rows, colours[strand]) < 100:
            fail(case, "no %s segment visible in the rendered picture" % strand)


def main():
    temo, data = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory() as work:
        for case, files, options in CASES:
            check(temo, data, work, case, files, options)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
