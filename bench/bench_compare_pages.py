#!/usr/bin/env python3
"""The Document page's compare view asks `varo render-pages` for the page
sizes and then for its first batch of six pages at 144 dpi. This times those
two runs against Poppler's pdftoppm rendering the same six pages at the same
resolution, on the first twelve manuals of six pages or more that TeX Live's
documentation ships (texlive-doc) and a ten-page fixture written by FOP;
whole-process wall time, best of three.

    python3 bench/bench_compare_pages.py [build folder] [PDF ...]
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
varo = os.path.abspath(os.path.join(build, "cli", "varo"))
explicit = sys.argv[2:]


def best(cmd, runs=3):
    t = None
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        e = time.perf_counter() - start
        t = e if t is None else min(t, e)
    return t


def pages_of(pdf):
    out = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("Pages:"):
            return int(line.split()[1])
    return 0


# By default the first dozen manuals of six pages or more, and FOP's ten pages.
pdfs = explicit
if not pdfs:
    for pdf in sorted(glob.glob("/usr/share/doc/texlive-doc/latex/*/*.pdf")):
        if pages_of(pdf) >= 6:
            pdfs.append(pdf)
        if len(pdfs) == 12:
            break
    pdfs.append("libs/strata/testdata/writers/fop-footnotes.pdf")

rows = []
with tempfile.TemporaryDirectory() as tmp:
    for pdf in pdfs:
        n = pages_of(pdf)
        if n == 0:
            continue
        last = min(6, n)
        out = os.path.join(tmp, "v")
        ours = best([varo, "render-pages", pdf, "--sizes", "--dpi", "144", "--json"]) + best(
            [varo, "render-pages", pdf, "-o", out, "--pages", f"1-{last}", "--dpi", "144", "--json"]
        )
        shutil.rmtree(out, ignore_errors=True)
        peer = best(["pdftoppm", "-r", "144", "-f", "1", "-l", str(last), "-png", pdf, os.path.join(tmp, "p")])
        rows.append((os.path.basename(pdf), n, ours, peer))

print("| PDF | pages | varo sizes + pages 1-6 (s) | pdftoppm pages 1-6 (s) | ratio |")
print("|---|---|---|---|---|")
for name, n, ours, peer in rows:
    print(f"| {name} | {n} | {ours:.3f} | {peer:.3f} | {ours / peer:.2f} |")
if rows:
    total_ours = sum(r[2] for r in rows)
    total_peer = sum(r[3] for r in rows)
    print(f"| all {len(rows)} | | {total_ours:.3f} | {total_peer:.3f} | {total_ours / total_peer:.2f} |")
