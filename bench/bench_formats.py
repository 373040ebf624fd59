#!/usr/bin/env python3
"""Conversion speed and peak memory of the document formats: the whole
`varo X -o out/` command beside pandoc reading the same file to GitHub
Markdown and beside LibreOffice's own text export, on one large document that
pandoc writes in each format (headings on three levels, nested lists, a table,
styled runs, links, footnotes and Chinese text, repeated). pandoc reads no
AsciiDoc, PPTX or XLSX; the XLSX holds the document's table rows (LibreOffice
writes it from CSV). LibreOffice exports text documents as plain text, the
presentation as HTML (it has no text export for slides) and the workbook as
CSV; it reads no reStructuredText, LaTeX or AsciiDoc.

    python3 bench/bench_formats.py [build folder] [runs] [sections] [ext ...]
                                   (default: build, 3, 2000, every format:
                                    odt rtf docx pptx xlsx rst tex adoc)

Times are medians of the runs, peaks the largest resident size of any run
(GNU time, the program and its children); the ratios are varo over the peer.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
sections = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
# Extension -> pandoc's writer name (None: LibreOffice writes it), whether pandoc reads it back, and
# LibreOffice's export filter for it (None: LibreOffice does not read it).
FORMATS = {"odt": ("odt", True, "txt:Text"), "rtf": ("rtf", True, "txt:Text"),
           "docx": ("docx", True, "txt:Text"), "pptx": ("pptx", False, "html"),
           "xlsx": (None, False, "csv"), "rst": ("rst", True, None),
           "tex": ("latex", True, None), "adoc": ("asciidoc", False, None)}
wanted = sys.argv[4:] or list(FORMATS)
unknown = [e for e in wanted if e not in FORMATS]
if unknown:
    sys.exit(f"unknown format {unknown[0]}; known: {' '.join(FORMATS)}")
varo = os.path.abspath(os.path.join(build, "cli", "varo"))

SECTION = """# 第 {n} 章 概述

这是一段**加粗**、*斜体*和~~删除~~的文字，另见[示例网站](https://example.com/{n})。[^{n}]

## {n}.1 列表

- 苹果 {n}
  - 红富士
  - 国光
- 香蕉

1. 第一步
2. 第二步

### {n}.1.1 表格

| 名称 | 数量 | 说明 |
|------|------|------|
| 甲 | {n} | 第一行的说明文字 |
| 乙 | 2 | 第二行的说明文字 |

[^{n}]: 第 {n} 条脚注的内容。

"""


def measure(make_argv, tmp, env):
    """`make_argv(i)` gives the command of run i (varo writes to a new folder
    each time, or it would skip the finished file)."""
    times, peak = [], 0
    stats = os.path.join(tmp, "time.txt")
    for i in range(runs):
        argv = make_argv(i)
        start = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", stats] + argv, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, cwd=tmp)
        times.append(time.perf_counter() - start)
        with open(stats) as f:
            peak = max(peak, int(f.read().split()[-1]))
    return statistics.median(times), peak


def soffice(tmp, i, *args):
    """LibreOffice with a profile of its own, so runs never share or wait for one."""
    profile = "file://" + os.path.join(tmp, f"lo-profile-{i}")
    return ["soffice", f"-env:UserInstallation={profile}", "--headless", *args]


def table_csv(path):
    with open(path, "w", encoding="utf-8") as f:
        f.write("名称,数量,说明\n")
        for n in range(1, sections + 1):
            f.write(f"甲,{n},第一行的说明文字\n乙,2,第二行的说明文字\n")


def report(ext, tool, ours, peer):
    print(f"{ext:<6} {tool:<11} {peer[0]:>8.2f}s {peer[1] / 1024:>7.0f}MB   "
          f"time x{ours[0] / peer[0]:.2f}, memory x{ours[1] / peer[1]:.2f}")


with tempfile.TemporaryDirectory() as tmp:
    env = dict(os.environ, ORAV_ROOT=os.path.join(tmp, "root"), HOME=os.path.join(tmp, "home"),
               ORAV_TOKEN="test-token")
    src = os.path.join(tmp, "src.md")
    with open(src, "w", encoding="utf-8") as f:
        f.write("".join(SECTION.format(n=n) for n in range(1, sections + 1)))
    print(f"{sections} sections, {runs} runs")
    have_lo = shutil.which("soffice") is not None
    print(f"{'input':<6} {'tool':<11} {'time':>9} {'peak':>9}   ratio varo/tool")
    for ext in wanted:
        fmt, pandoc_reads, lo_filter = FORMATS[ext]
        doc = os.path.join(tmp, "doc." + ext)
        if fmt:
            subprocess.run(["pandoc", src, "-s", "-t", fmt, "-o", doc], check=True, stderr=subprocess.DEVNULL)
        elif have_lo:
            table_csv(os.path.join(tmp, "doc.csv"))
            subprocess.run(soffice(tmp, "make", "--convert-to", ext, "--outdir", tmp, os.path.join(tmp, "doc.csv")),
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        else:
            print(f"{ext:<6} (skipped: LibreOffice writes this input and is not installed)")
            continue
        ours = measure(lambda i: [varo, doc, "-o", os.path.join(tmp, f"out-{ext}-{i}", "doc.md")], tmp, env)
        md = os.path.join(tmp, f"out-{ext}-0", "doc.md")
        if not os.path.isfile(md) or os.path.getsize(md) < sections * 40:
            sys.exit(f"varo wrote no full result for {doc}")
        size = os.path.getsize(doc) / 1e6
        print(f"{ext:<6} {'varo':<11} {ours[0]:>8.2f}s {ours[1] / 1024:>7.0f}MB   ({size:.1f} MB file)")
        if pandoc_reads:
            peer = measure(lambda i: ["pandoc", "-f", fmt, "-t", "gfm", "-o", os.devnull, doc], tmp, env)
            report(ext, "pandoc", ours, peer)
        if lo_filter and have_lo:
            # The profile is made before the timed runs, as a user's LibreOffice already has one.
            subprocess.run(soffice(tmp, "warm", "--convert-to", lo_filter, "--outdir",
                                   os.path.join(tmp, "lo-warm"), doc),
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            peer = measure(lambda i: soffice(tmp, "warm", "--convert-to", lo_filter, "--outdir",
                                             os.path.join(tmp, f"lo-{ext}-{i}"), doc), tmp, env)
            report(ext, "LibreOffice", ours, peer)
