#!/usr/bin/env python3
"""PDFs written by groff and by Chromium from real documents, one path a line.

    python3 bench/writer_pdfs.py [--out DIR] > writers.txt
    python3 bench/pdf_words_kept.py --jobs 3 $(cat writers.txt)

groff's own PDF writer (`man -Tpdf`, gropdf, with tbl for the tables) sets
a spread of installed man pages: long ones with tagged paragraphs, tables
and examples. Headless Chromium prints every saved page of the shared web
corpus (`../shared/corpus/web-pages` beside the project, or --pages DIR),
without its own header and footer, which would carry the file's path. A
writer that is not installed is skipped. The PDFs go to a fresh temporary
folder unless --out names one; a PDF already there is kept, so a second run
reads the same files. Chromium runs with a profile of its own inside the
output folder, never the user's.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
# Section and name: long pages, tagged paragraphs (find, tar, ssh_config),
# tbl tables (tbl, groff_char, ps, systemd.unit), examples (git-rebase, sqlite3).
MAN_PAGES = (("1", "bash"), ("1", "git"), ("1", "git-log"), ("1", "git-rebase"),
             ("1", "git-config"), ("1", "find"), ("1", "tar"), ("5", "ssh_config"),
             ("1", "ssh"), ("1", "sqlite3"), ("1", "grep"), ("1", "sed"), ("1", "make"),
             ("1", "curl"), ("1", "ls"), ("1", "ps"), ("1", "less"), ("1", "tmux"),
             ("1", "xargs"), ("1", "dpkg"), ("5", "systemd.unit"), ("1", "tbl"),
             ("7", "groff_char"), ("1", "bc"))
WEB_PAGES = os.path.join(TOP, "..", "shared", "corpus", "web-pages")


def man_pdfs(out):
    if not shutil.which("man") or not shutil.which("gropdf"):
        return
    for section, name in MAN_PAGES:
        pdf = os.path.join(out, f"man-{name}.{section}.pdf")
        if not os.path.exists(pdf):
            found = subprocess.run(["man", "-w", section, name], capture_output=True)
            if found.returncode != 0:
                continue
            # man runs the preprocessors (tbl) the page asks for.
            made = subprocess.run(["man", "-Tpdf", section, name],
                                  capture_output=True, timeout=600)
            if made.returncode != 0 or not made.stdout.startswith(b"%PDF"):
                continue
            with open(pdf + ".part", "wb") as f:
                f.write(made.stdout)
            os.replace(pdf + ".part", pdf)
        print(pdf)


def chromium_pdfs(out, pages):
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if not browser or not os.path.isdir(pages):
        return
    profile = os.path.join(out, ".chromium")
    for name in sorted(os.listdir(pages)):
        src = os.path.join(pages, name, "source.html")
        if not os.path.isfile(src):
            continue
        pdf = os.path.join(out, f"web-{name}.pdf")
        if not os.path.exists(pdf):
            try:
                subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu",
                                "--no-pdf-header-footer", f"--user-data-dir={profile}",
                                f"--print-to-pdf={pdf}.part", "file://" + os.path.abspath(src)],
                               capture_output=True, timeout=180)
            except subprocess.TimeoutExpired:
                continue
            if not os.path.exists(pdf + ".part"):
                continue
            os.replace(pdf + ".part", pdf)
        print(pdf)


def main():
    ap = argparse.ArgumentParser(description="groff and Chromium PDFs of real documents")
    ap.add_argument("--out", help="folder for the PDFs (a new temporary one if not given)")
    ap.add_argument("--pages", default=WEB_PAGES, help="saved web pages, a folder each")
    args = ap.parse_args()
    out = os.path.abspath(args.out or tempfile.mkdtemp(prefix="writer-pdfs-"))
    os.makedirs(out, exist_ok=True)
    man_pdfs(out)
    chromium_pdfs(out, args.pages)


if __name__ == "__main__":
    sys.exit(main())
