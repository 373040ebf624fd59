#!/usr/bin/env python3
"""PDFs written by LibreOffice from real documents, one path a line.

    python3 bench/lo_pdfs.py [--out DIR] > lo.txt
    python3 bench/pdf_words_kept.py --jobs 3 $(cat lo.txt)

The repository's own Markdown notes and a few installed Markdown manuals go
through pandoc to DOCX and to ODT, and LibreOffice (`soffice --headless
--convert-to pdf`) writes each as a PDF; installed office documents (ODT,
DOCX, DOC) are converted as they are. The PDFs go to a fresh temporary
folder unless --out names one; a PDF already there is kept, so a second run
reads the same files. LibreOffice runs with a profile of its own inside the
output folder, never the user's.
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
# Markdown through pandoc, by path inside the repository or absolute.
MARKDOWN = ("README.md", "core/README.md", "fuzz/README.md", "bench/README.md",
            "tools/browser_extension/README.md",
            "/usr/share/doc/nodejs/README.md", "/usr/share/doc/nodejs/BUILDING.md",
            "/usr/share/doc/nodejs/api/url.md", "/usr/share/doc/nodejs/api/path.md",
            "/usr/share/doc/nodejs/api/readline.md")
# Office documents as they were written, patterns under /usr.
OFFICE = ("/usr/share/**/*.odt", "/usr/share/**/*.docx", "/usr/lib/libreoffice/**/*.odt")


def office_documents():
    found = set()
    for pattern in OFFICE:
        for path in glob.glob(pattern, recursive=True):
            found.add(path)
    # Binary Word files only: TeX Live names plain-text READMEs ".doc".
    for path in glob.glob("/usr/share/doc/**/*.doc", recursive=True):
        with open(path, "rb") as f:
            if f.read(8) == b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1":
                found.add(path)
    return sorted(found)


def stem(path):
    rel = os.path.relpath(path, TOP) if path.startswith(TOP) else path.lstrip("/")
    return rel.replace("/", "_").rsplit(".", 1)[0]


def soffice(src, outdir, profile):
    subprocess.run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless",
                    "--convert-to", "pdf", "--outdir", outdir, src],
                   check=True, capture_output=True, timeout=600)


def main():
    ap = argparse.ArgumentParser(description="LibreOffice PDFs of real documents")
    ap.add_argument("--out", help="folder for the PDFs (a new temporary one if not given)")
    args = ap.parse_args()
    for tool in ("pandoc", "soffice"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is not installed")
    out = os.path.abspath(args.out or tempfile.mkdtemp(prefix="lo-pdfs-"))
    os.makedirs(out, exist_ok=True)
    profile = os.path.join(out, ".profile")
    work = os.path.join(out, ".sources")
    os.makedirs(work, exist_ok=True)
    sources = []
    for md in MARKDOWN:
        path = md if os.path.isabs(md) else os.path.join(TOP, md)
        if not os.path.exists(path):
            continue
        for fmt in ("docx", "odt"):
            dst = os.path.join(work, f"{stem(path)}.{fmt}")
            if not os.path.exists(dst):
                subprocess.run(["pandoc", "-f", "gfm", "-t", fmt, "-o", dst, path], check=True)
            sources.append(dst)
    for doc in office_documents():
        dst = os.path.join(work, f"{stem(doc)}.{doc.rsplit('.', 1)[1]}")
        if not os.path.exists(dst):
            shutil.copyfile(doc, dst)
        sources.append(dst)
    for src in sources:
        name = os.path.basename(src)
        pdf = os.path.join(out, name.replace(".", "-") + ".pdf")
        if not os.path.exists(pdf):
            soffice(src, work, profile)
            os.replace(os.path.join(work, name.rsplit(".", 1)[0] + ".pdf"), pdf)
        print(pdf)


if __name__ == "__main__":
    main()
