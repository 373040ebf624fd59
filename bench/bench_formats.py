#!/usr/bin/env python3
"""Conversion speed and peak memory of the document formats pandoc can write:
the whole `varo X -o out/` command beside pandoc reading the same file to
GitHub Markdown, on one large document that pandoc writes in each format
(headings on three levels, nested lists, a table, styled runs, links,
footnotes and Chinese text, repeated). pandoc does not read AsciiDoc: that
row has varo alone.

    python3 bench/bench_formats.py [build folder] [runs] [sections] [ext ...]
                                   (default: build, 3, 2000, every format:
                                    odt rtf rst tex adoc)

Times are medians of the runs, peaks the largest resident size of any run
(GNU time, the program and its children); the ratios are varo over pandoc.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
sections = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
# Extension -> pandoc's writer name, and whether pandoc reads it back.
FORMATS = {"odt": ("odt", True), "rtf": ("rtf", True), "rst": ("rst", True),
           "tex": ("latex", True), "adoc": ("asciidoc", False)}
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


with tempfile.TemporaryDirectory() as tmp:
    env = dict(os.environ, ORAV_ROOT=os.path.join(tmp, "root"), HOME=os.path.join(tmp, "home"),
               ORAV_TOKEN="test-token")
    src = os.path.join(tmp, "src.md")
    with open(src, "w", encoding="utf-8") as f:
        f.write("".join(SECTION.format(n=n) for n in range(1, sections + 1)))
    print(f"{sections} sections, {runs} runs")
    print(f"{'input':<6} {'tool':<7} {'time':>9} {'peak':>9}   ratio varo/pandoc")
    for ext in wanted:
        fmt, pandoc_reads = FORMATS[ext]
        doc = os.path.join(tmp, "doc." + ext)
        subprocess.run(["pandoc", src, "-s", "-t", fmt, "-o", doc], check=True, stderr=subprocess.DEVNULL)
        ours = measure(lambda i: [varo, doc, "-o", os.path.join(tmp, f"out-{ext}-{i}", "doc.md")], tmp, env)
        md = os.path.join(tmp, f"out-{ext}-0", "doc.md")
        if not os.path.isfile(md) or os.path.getsize(md) < sections * 50:
            sys.exit(f"varo wrote no full result for {doc}")
        size = os.path.getsize(doc) / 1e6
        print(f"{ext:<6} {'varo':<7} {ours[0]:>8.2f}s {ours[1] / 1024:>7.0f}MB   ({size:.1f} MB file)")
        if not pandoc_reads:
            continue
        peer = measure(lambda i: ["pandoc", "-f", fmt, "-t", "gfm", "-o", os.devnull, doc], tmp, env)
        print(f"{ext:<6} {'pandoc':<7} {peer[0]:>8.2f}s {peer[1] / 1024:>7.0f}MB   "
              f"time x{ours[0] / peer[0]:.2f}, memory x{ours[1] / peer[1]:.2f}")
