#!/usr/bin/env python3
"""The PDFs the words-kept check is run over, one path a line.

    python3 bench/pdf_corpus.py [--step 40] [--max-pages 700] > pdfs.txt
    python3 bench/pdf_words_kept.py --jobs 4 $(cat pdfs.txt)

The repository's own PDFs (the TeX-made fixtures and the writers' samples),
the hostile PDFs of the shared corpus, Debian's documentation PDFs outside
TeX Live's, a few named TeX Live manuals (the memoir class manual, the Chinese
short guide, the recipe book's long sample) and every STEP-th of TeX Live's
documentation PDFs (installed by the texlive-*-doc packages, sorted by path)
up to MAX-PAGES pages. The set is the same wherever the same packages are
installed, so two builds can be compared on it in one session.
"""
import argparse
import os
import re
import subprocess
import sys

TEXLIVE_DOC = "/usr/share/doc/texlive-doc"
NAMED = ("latex/memoir/memman.pdf", "latex/lshort-chinese/lshort-zh-cn.pdf",
         "latex/recipebook/LongSample.pdf")


def pages(pdf):
    out = subprocess.run(["pdfinfo", pdf], capture_output=True)
    m = re.search(rb"^Pages:\s+(\d+)", out.stdout, re.M)
    return int(m.group(1)) if m else None


def main():
    ap = argparse.ArgumentParser(description="the PDFs of the words-kept check")
    ap.add_argument("--step", type=int, default=40)
    ap.add_argument("--max-pages", type=int, default=700)
    ap.add_argument("--shared", default=os.path.join(os.path.dirname(__file__), "..", "..", "shared", "corpus"))
    args = ap.parse_args()
    top = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
    out = []
    tracked = subprocess.run(["git", "-C", top, "ls-files", "*.pdf"], capture_output=True, text=True)
    out += [os.path.join(top, p) for p in sorted(tracked.stdout.split())
            if not p.startswith(("fuzz/", "cli/dispatch/testdata/hostile/"))]
    hostile = os.path.join(args.shared, "hostile")
    if os.path.isdir(hostile):
        out += [os.path.abspath(os.path.join(hostile, f)) for f in sorted(os.listdir(hostile)) if f.endswith(".pdf")]
    for root, dirs, files in os.walk("/usr/share/doc"):
        if root == "/usr/share/doc":
            dirs[:] = [d for d in dirs if d != "texlive-doc"]
        dirs.sort()
        out += [os.path.join(root, f) for f in sorted(files) if f.endswith(".pdf")]
    out += [os.path.join(TEXLIVE_DOC, n) for n in NAMED if os.path.exists(os.path.join(TEXLIVE_DOC, n))]
    tex = []
    for root, dirs, files in os.walk(TEXLIVE_DOC):
        dirs.sort()
        tex += [os.path.join(root, f) for f in sorted(files) if f.endswith(".pdf")]
    for pdf in sorted(tex)[::args.step]:
        n = pages(pdf)
        if pdf not in out and n is not None and n <= args.max_pages:
            out.append(pdf)
    sys.stdout.write("".join(p + "\n" for p in out))


if __name__ == "__main__":
    main()
