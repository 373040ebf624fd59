#!/usr/bin/env python3
"""Structure kept by each document reader, beside pandoc and LibreOffice reading
the same file. One small source (headings on three levels, a nested bullet
list, an ordered list with nested steps, a table, two footnotes, a picture,
English and Chinese text) is written in each format by pandoc (LibreOffice
turns pandoc's DOCX into DOC), then converted by `varo X -o out/`, by pandoc
(`-t gfm`, pictures extracted) and by LibreOffice (`--convert-to html`, its
own reading of the file).

    python3 bench/bench_format_quality.py [build folder] [ext ...]

Scores are shares of the source's parts found in the result, 1 best:
headings (as heading lines), list items (on list lines, nested ones indented),
table cells (in table rows), notes (as footnote definitions with a reference
in the text), pictures (linked, to a file written beside the result or to the
file beside the source) and text (source words kept, each CJK character a
word). LibreOffice is scored on its HTML: h1-h6,
li (nested inside another li), td/th, its note divisions, img, all text.
"""
import base64
import html.parser
import os
import re
import shutil
import subprocess
import sys
import tempfile
from collections import Counter

build = sys.argv[1] if len(sys.argv) > 1 else "build"
varo = os.path.abspath(os.path.join(build, "cli", "varo"))
# Extension -> pandoc's writer (None: LibreOffice writes it from the DOCX), pandoc's reader (None:
# pandoc does not read it), whether LibreOffice reads it.
FORMATS = {
    "docx": ("docx", "docx", True), "odt": ("odt", "odt", True), "rtf": ("rtf", "rtf", True),
    "doc": (None, None, True), "html": ("html", "html", True), "epub": ("epub", "epub", False),
    "rst": ("rst", "rst", False), "tex": ("latex", "latex", False), "adoc": ("asciidoc", None, False),
    "org": ("org", "org", False), "ipynb": ("ipynb", "ipynb", False), "fb2": ("fb2", "fb2", False),
}
wanted = sys.argv[2:] or list(FORMATS)

HEADINGS = ["Field survey", "Method", "Counting at dawn", "Results", "数据整理", "Discussion"]
ITEMS = [("Walk the north bank", 0), ("Count the herons", 1), ("Count the egrets", 1),
         ("Walk the south bank", 0), ("Prepare the forms", 0), ("Print two copies", 1),
         ("Check the weather", 0)]
CELLS = ["Site", "Herons", "Egrets", "North Pond", "12", "30", "南湖", "7", "15"]
NOTES = ["Counts taken between five and seven in the morning.", "两次计数取平均值。"]

SOURCE = f"""# {HEADINGS[0]}

The survey covered two ponds over one spring, and this report gives the counts.[^1]

## {HEADINGS[1]}

- {ITEMS[0][0]}
  - {ITEMS[1][0]}
  - {ITEMS[2][0]}
- {ITEMS[3][0]}

1. {ITEMS[4][0]}
   1. {ITEMS[5][0]}
2. {ITEMS[6][0]}

### {HEADINGS[2]}

Every count was made by two people walking in opposite directions.

![A heron at the north pond](heron.png)

## {HEADINGS[3]}

| {CELLS[0]} | {CELLS[1]} | {CELLS[2]} |
|------|------|------|
| {CELLS[3]} | {CELLS[4]} | {CELLS[5]} |
| {CELLS[6]} | {CELLS[7]} | {CELLS[8]} |

### {HEADINGS[4]}

调查在春季开始，最初的数量很少，后来逐渐增加。[^2]

## {HEADINGS[5]}

The egrets arrived two weeks earlier than in the year before.

[^1]: {NOTES[0]}
[^2]: {NOTES[1]}
"""

PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEklEQVR4nGP4z8CAB+GTG8HSALfKY52fTcuYAAAAAElFTkSuQmCC")


def words(text):
    out = []
    for w in re.findall(r"[A-Za-z0-9]+|[\u4e00-\u9fff]", text):
        out.append(w.lower())
    return out


def kept(source_text, text):
    want, have = Counter(words(source_text)), Counter(words(text))
    total = sum(want.values())
    return sum(min(n, have[w]) for w, n in want.items()) / total if total else 1.0


def plain(md):
    """Markdown without link and picture targets."""
    md = re.sub(r"\]\([^)]*\)", "]", md)
    return re.sub(r"<[^>]+>", " ", md)


def source_text():
    return plain(SOURCE.replace("heron.png", ""))


def score_markdown(md, out_dir, src_dir):
    lines = md.splitlines()
    heading_lines = [l for l in lines if re.match(r"\s*#{1,6}\s", l)]
    h = sum(any(t in l for l in heading_lines) for t in HEADINGS) / len(HEADINGS)
    list_lines = [l for l in lines if re.match(r"\s*([-*+]|\d+[.)]|[a-z][.)])\s", l)]
    found = 0
    for text, depth in ITEMS:
        for l in list_lines:
            if text in l and (depth == 0 or re.match(r"\s{2,}", l)):
                found += 1
                break
    li = found / len(ITEMS)
    rows = [l for l in lines if l.lstrip().startswith("|")]
    cells = sum(any(re.search(r"\|\s*" + re.escape(c) + r"\s*\|", r) for r in rows) for c in CELLS) / len(CELLS)
    defs = [l for l in lines if re.match(r"\[\^[^\]]+\]:", l)]
    body = "\n".join(l for l in lines if not re.match(r"\[\^[^\]]+\]:", l))
    notes = sum(any(n in d for d in defs) for n in NOTES) / len(NOTES) if "[^" in body else 0.0
    pics = 0.0
    for target in re.findall(r"!\[[^\]]*\]\(([^)\s]+)", md) + re.findall(r"<img src=\"([^\"]+)\"", md):
        # Written beside the result, or a link that still reaches the file beside the source.
        if os.path.isfile(os.path.join(out_dir, target)) or os.path.isfile(os.path.join(src_dir, target)):
            pics = 1.0
    return [h, li, cells, notes, pics, kept(source_text(), plain(md))]


class LoHtml(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.stack, self.text, self.headings, self.items, self.cells = [], [], [], [], []
        self.notes, self.imgs, self.cur = [], 0, None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "img":
            self.imgs += 1
            return
        if tag in ("br", "meta", "link", "col", "hr"):
            return
        depth = sum(1 for t, _ in self.stack if t == "li")
        note = tag == "div" and (a.get("id") or "").startswith(("sdfootnote", "sdendnote"))
        self.stack.append((tag, {"depth": depth, "note": note, "text": []}))

    def handle_endtag(self, tag):
        while self.stack:
            t, info = self.stack.pop()
            text = "".join(info["text"])
            if t in ("h1", "h2", "h3", "h4", "h5", "h6"):
                self.headings.append(text)
            elif t == "li":
                self.items.append((text, info["depth"]))
            elif t in ("td", "th"):
                self.cells.append(text.strip())
            elif info["note"]:
                self.notes.append(text)
            if self.stack:
                self.stack[-1][1]["text"].append(text)
            if t == tag:
                break

    def handle_data(self, data):
        self.text.append(data)
        if self.stack:
            self.stack[-1][1]["text"].append(data)


def score_lo_html(path):
    p = LoHtml()
    with open(path, encoding="utf-8", errors="replace") as f:
        p.feed(f.read())
    norm = lambda s: " ".join(s.split())
    h = sum(any(t in norm(x) for x in p.headings) for t in HEADINGS) / len(HEADINGS)
    li = sum(any(t in norm(x) and (d == 0 or dd >= 1) for x, dd in p.items) for t, d in ITEMS) / len(ITEMS)
    cells = sum(any(c == norm(x) for x in p.cells) for c in CELLS) / len(CELLS)
    notes = sum(any(n in norm(x) for x in p.notes) for n in NOTES) / len(NOTES)
    return [h, li, cells, notes, 1.0 if p.imgs else 0.0, kept(source_text(), " ".join(p.text))]


def row(ext, tool, s):
    print(f"{ext:<6} {tool:<11} " + " ".join(f"{x:>8.2f}" for x in s))


with tempfile.TemporaryDirectory() as tmp:
    env = dict(os.environ, ORAV_ROOT=os.path.join(tmp, "root"), HOME=os.path.join(tmp, "home"),
               ORAV_TOKEN="test-token")
    with open(os.path.join(tmp, "src.md"), "w", encoding="utf-8") as f:
        f.write(SOURCE)
    with open(os.path.join(tmp, "heron.png"), "wb") as f:
        f.write(PNG)
    have_lo = shutil.which("soffice") is not None
    profile = "file://" + os.path.join(tmp, "lo-profile")
    lo = ["soffice", f"-env:UserInstallation={profile}", "--headless"]
    print(f"{'input':<6} {'tool':<11} {'headings':>8} {'lists':>8} {'tables':>8} {'notes':>8} "
          f"{'pictures':>8} {'text':>8}")
    for ext in wanted:
        writer, reader, lo_reads = FORMATS[ext]
        doc = os.path.join(tmp, "doc." + ext)
        if writer:
            subprocess.run(["pandoc", "src.md", "-s", "--resource-path", tmp, "-t", writer, "-o", doc],
                           check=True, cwd=tmp, stderr=subprocess.DEVNULL)
        elif have_lo:
            subprocess.run(["pandoc", "src.md", "-s", "-o", "base.docx"], check=True, cwd=tmp,
                           stderr=subprocess.DEVNULL)
            subprocess.run(lo + ["--convert-to", ext, "--outdir", tmp, os.path.join(tmp, "base.docx")],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.replace(os.path.join(tmp, "base." + ext), doc)
        else:
            continue
        out = os.path.join(tmp, "varo-" + ext)
        r = subprocess.run([varo, doc, "-o", os.path.join(out, "doc.md")], env=env, cwd=tmp,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        md_path = os.path.join(out, "doc.md")
        md = open(md_path, encoding="utf-8").read() if r.returncode == 0 and os.path.isfile(md_path) else ""
        row(ext, "varo", score_markdown(md, out, tmp))
        if reader:
            pout = os.path.join(tmp, "pandoc-" + ext)
            os.makedirs(pout, exist_ok=True)
            pr = subprocess.run(["pandoc", "-f", reader, "-t", "gfm", "--extract-media", pout, doc],
                                capture_output=True, text=True, cwd=pout)
            row(ext, "pandoc", score_markdown(pr.stdout if pr.returncode == 0 else "", pout, tmp))
        if lo_reads and have_lo:
            lout = os.path.join(tmp, "lo-" + ext)
            subprocess.run(lo + ["--convert-to", "html", "--outdir", lout, doc], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            page = os.path.join(lout, "doc.html")
            row(ext, "LibreOffice", score_lo_html(page) if os.path.isfile(page) else [0.0] * 6)
