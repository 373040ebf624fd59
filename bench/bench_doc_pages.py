#!/usr/bin/env python3
"""HTML documentation pages as Debian installs them, converted by `varo
page.html -o out/` and by pandoc (`-f html -t gfm`, the whole page), scored
against the text the pages were made from: the reStructuredText sources that
the Python documentation ships beside its pages (package python3-doc), and
the plain-text edition of the Debian Reference (debian-reference-en and
debian-reference-zh-cn), cut at its chapter titles.

    python3 bench/bench_doc_pages.py [build folder]

Words are lower-cased runs of letters and digits, each CJK character a word;
recall is the share of the source's words found in the result, precision the
share of the result's words found in the source, F1 their harmonic mean.
Headings counts the source's section titles found as heading lines. Pages
whose package is not installed are left out.
"""
import glob
import gzip
import os
import re
import subprocess
import sys
import tempfile
from collections import Counter

build = sys.argv[1] if len(sys.argv) > 1 else "build"
varo = os.path.abspath(os.path.join(build, "cli", "varo"))
PY = "/usr/share/doc/python3*/html"
PY_PAGES = ["json", "pathlib", "argparse", "datetime", "re", "csv", "sqlite3", "itertools"]
DEBREF = "/usr/share/doc/debian-reference-{}/docs"


def words(text):
    return [w.lower() for w in re.findall(r"[A-Za-z0-9]+|[\u3400-\u9fff]", text)]


def rst_source(path):
    """Text and section titles of a reStructuredText source, its markup left out."""
    lines = open(path, encoding="utf-8").read().splitlines()
    text, titles = [], []
    for i, line in enumerate(lines):
        nxt = lines[i + 1] if i + 1 < len(lines) else ""
        if line.strip() and re.fullmatch(r"([=\-~^\"'*+#])\1{2,}", nxt.strip()) and len(nxt.strip()) >= len(line.strip()):
            titles.append(re.sub(r":[a-z:]+:`~?([^`<]*)[^`]*`", r"\1", line.strip()).strip("`* "))
        if re.fullmatch(r"\s*\.\. [a-z-]+::.*", line) or re.fullmatch(r"\s*:[a-z-]+:.*", line):
            line = line.split("::", 1)[-1] if "::" in line else ""
        line = re.sub(r":[a-z:]+:`~?([^`<]*)(<[^>]*>)?`", r"\1", line)
        text.append(line)
    return "\n".join(text), titles


def debref_chapters(lang):
    """Chapter number -> (text, section titles) from the plain-text edition."""
    path = os.path.join(DEBREF.format(lang), f"debian-reference.{lang}.txt.gz")
    if not os.path.isfile(path):
        return {}
    lines = gzip.open(path, "rt", encoding="utf-8").read().splitlines()
    chapters, cur = {}, None
    for line in lines:
        line = line.replace("\u00a0", " ")
        m = re.match(r"^(?:Chapter (\d+)\.|第 (\d+) 章)\s", line)
        if m:
            cur = int(m.group(1) or m.group(2))
            chapters.setdefault(cur, ([], []))
        if re.match(r"^Appendix A\.|^附录 A\.", line):
            cur = None
        if cur is None:
            continue
        chapters[cur][0].append(line)
        if re.match(rf"^{cur}\.\d+(\.\d+)*\. \S", line):
            chapters[cur][1].append(line.strip())
    return {k: ("\n".join(t), h) for k, (t, h) in chapters.items()}


def score(source_text, titles, md):
    want, have = Counter(words(source_text)), Counter(words(re.sub(r"\]\([^)]*\)", "]", md)))
    common = sum(min(n, have[w]) for w, n in want.items())
    recall = common / max(1, sum(want.values()))
    precision = common / max(1, sum(have.values()))
    f1 = 2 * recall * precision / (recall + precision) if recall + precision else 0.0
    heading_lines = [" ".join(words(l)) for l in md.splitlines() if re.match(r"\s*#{1,6}\s", l)]
    found = sum(any(" ".join(words(t)) in h for h in heading_lines) for t in titles if words(t))
    return recall, precision, f1, f"{found}/{sum(1 for t in titles if words(t))}"


def main():
    pages = []
    py = sorted(glob.glob(PY))
    if py:
        for name in PY_PAGES:
            page, src = os.path.join(py[-1], "library", name + ".html"), os.path.join(
                py[-1], "_sources", "library", name + ".rst.txt")
            if os.path.isfile(page) and os.path.isfile(src):
                pages.append(("python/" + name, page, *rst_source(src)))
    for lang in ("en", "zh-cn"):
        for n, (text, titles) in sorted(debref_chapters(lang).items()):
            page = os.path.join(DEBREF.format(lang), f"ch{n:02}.{lang}.html")
            if os.path.isfile(page):
                pages.append((f"debref-{lang}/ch{n:02}", page, text, titles))
    if not pages:
        sys.exit("no documentation pages installed (python3-doc, debian-reference-en, debian-reference-zh-cn)")
    print(f"{'page':<22} {'tool':<7} {'recall':>7} {'precis':>7} {'F1':>7} {'headings':>9}")
    totals = {"varo": [], "pandoc": []}
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, ORAV_ROOT=os.path.join(tmp, "root"), HOME=os.path.join(tmp, "home"),
                   ORAV_TOKEN="test-token")
        for i, (name, page, text, titles) in enumerate(pages):
            out = os.path.join(tmp, f"out-{i}", "page.md")
            subprocess.run([varo, page, "-o", out], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            md = open(out, encoding="utf-8").read().split("\n---\n", 1)[-1] if os.path.isfile(out) else ""
            pd = subprocess.run(["pandoc", "-f", "html", "-t", "gfm", "--wrap=none", page], capture_output=True,
                                text=True).stdout
            for tool, result in (("varo", md), ("pandoc", pd)):
                s = score(text, titles, result)
                totals[tool].append(s)
                print(f"{name:<22} {tool:<7} {s[0]:>7.3f} {s[1]:>7.3f} {s[2]:>7.3f} {s[3]:>9}")
    for tool, rows in totals.items():
        n = len(rows)
        found = sum(int(r[3].split("/")[0]) for r in rows)
        total = sum(int(r[3].split("/")[1]) for r in rows)
        print(f"{'mean of ' + str(n) + ' pages':<22} {tool:<7} {sum(r[0] for r in rows) / n:>7.3f} "
              f"{sum(r[1] for r in rows) / n:>7.3f} {sum(r[2] for r in rows) / n:>7.3f} {f'{found}/{total}':>9}")


main()
