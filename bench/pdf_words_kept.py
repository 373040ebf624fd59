#!/usr/bin/env python3
"""Words kept: how much of pdftotext's text our Markdown keeps, PDF by PDF.

    python3 bench/pdf_words_kept.py [--build build] [--missing] [--alone]
                                    [--max-pages N] [--save-md DIR] [--reuse-md DIR]
                                    [--jobs N]
                                    PDF-or-folder...

Each PDF is converted by `bench_pdf md` (the engine library, extraction and
layout, the conversion's own path) and read by `pdftotext` (its reading
order, UTF-8). Words are lower-cased runs of letters and digits, each CJK
character a word, compatibility forms as their plain letters (NFKC);
hyphens inside a word and a hyphen (or the Armenian break mark, or U+2010) that ends
a line are dropped on both sides, so that a word broken over two lines counts as one
(a compound's hyphen left open before a conjunction, "Fleisch- und", ends its word);
a hyphen pdftotext sets apart inside a name ours reads as one word ("KOMA - Script")
joins its pieces.
pdftotext's running heads and page numbers are left out: a line among the
first or last three of a page that repeats, digits aside, on three pages or
more, a line that is only a page number ("7", "Page 7 of 9", "Seite 7
von 9"), a head set apart at a page's
edge that is a line of the text again with a page number, or a section's
name (numbered, or with its page number) set apart where other
pages' running heads stand, that repeats a heading of that page or one
before it. Heads on too few pages to run are left out too where their
place, folio or text tells them: a numbered section's head at the same
place on two pages, digits aside the same, that repeats a heading of its
page or one before; a head beside its folio (figures or roman) on two
pages at the same place, the folios stepping with the pages; a head
beside its folio that repeats a line of a page before that stays counted;
a head whose folio stands where other pages' running heads' folios stand,
stepping alike; a piece beside a running head that repeats a line of the
text word for word; a two-sided head of the text's own headings, each
repeating a line of its page or one before, one of them in capitals where
that line is not; the document's name beside a numbered chapter's heading
again, the two alone on the page's outermost row; a section's head
named by its letter ("14 D. Illustrations, Tables, Graphs") that repeats
its heading named in full ("Appendix D" over its name, "A. függelék"
over it), its folio stepping with the pages or, with no folio, the
heading on a page before; a head beside its folio, figures or roman,
stepping with the pages as two other folios do, on the page's outermost
row, that repeats a line of a page before ("vi Preface"), or alone on an
otherwise blank page, the page before's opening line again or a line of
it in other case ("iv CONTENTS"; a part's title page repeats a contents
entry, and a contents entry alone on its page is none); a section's head
named by a
command beside its folio ("2.5 \\telescope 13") or by its sign, with no
folio ("§ 6 Becoming a Member"), that is a line of its page again word
for word; and a head beside a running line that repeats a heading of a
page before, set there twice at most. A lone
folio on a head's row is read with the head wherever pdftotext reads it;
on the page's outermost row, the row's one lone figure among four pieces
at most, stepping with the pages, is left out as a folio is. And
a head row of three pieces or more is set apart by white of its middle
piece's height (a logo's lowered letter stands taller than its line).

Rows: pdftotext's words, the share of them found in ours (multiset
intersection), our words that pdftotext does not have (typically words run
together or split), pdftotext's sentences that ours lacks (fewer than half of
their three-word runs found in ours; a sentence whose runs are found only in
table rows of ours, or in a table of ours read down its columns, counts as
kept but is marked with --missing), and the
pages whose alone conversion keeps words that the whole document lacks
(--alone).

--missing prints every sentence ours lacks, the words short in ours and
the words only ours has;
--alone converts every page by itself too (slow: a process a page);
--max-pages skips PDFs longer than N pages.
"""
import argparse
import collections
import concurrent.futures
import hashlib
import html
import os
import re
import subprocess
import sys
import unicodedata

LIGATURES = ("ffi", "ffl", "ff", "fi", "fl")
CJK = r"\u3040-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff"
WORD = re.compile(rf"[{CJK}]|[^\W_{CJK}]+")
PAGE_NUMBER = re.compile(
    r"^[\s\-–—]*((page|seite)\s+)?(\d+|[ivxlcdm]+)(\s*(/|of|von)\s*\d+)?[\s\-–—]*$|^第\s*\d+\s*[页⻚].*$",
    re.I)
# pdftotext wraps a right-to-left page's lines in direction marks, its page
# number too ("\u202b\u202a1\u202c\u202c"): a page number all the same.
DIRECTION_MARKS = re.compile("[\u200e\u200f\u202a-\u202e\u2066-\u2069]")


def words(text, keep_case=False):
    # Compatibility forms (Arabic presentation forms, ligatures, full-width
    # letters) as their plain letters, on both sides alike.
    # TeX sets an accented i on a dotless one, which pdftotext reads as "ı"
    # and a combining accent ("tı́tulo"): the letter is an i.
    text = re.sub("\u0131(?=[\u0300-\u036f])", "i", text)
    # TeX sets an ogonek or a cedilla as a glyph of its own after its
    # letter, which pdftotext reads as the spacing accent ("lietuviu˛" for
    # "lietuvių"): the accent is its letter's, as a combining one.
    text = re.sub(r"(?<=[^\W\d_])\u02db", "\u0328", text)
    text = re.sub(r"(?<=[^\W\d_])\u00b8", "\u0327", text)
    text = unicodedata.normalize("NFKC", text)
    # Zero-width joiners and non-joiners are inside their words (Persian
    # "پایان‌نامه"); pdftotext drops them, ours keeps them.
    text = re.sub("[\u200c\u200d]", "", text)
    # An en or em dash parts words, on both sides alike, so that a dash
    # flattened to a hyphen and joined over a line's end ("minutesnothing"
    # for "minutes–" + "nothing") counts as words lost; the figure dash
    # reads as a hyphen.
    text = re.sub("[\u2013-\u2015]", " ", text)
    text = text.replace("\u2012", "-")
    # Ours writes the minus sign as a hyphen ("tz-1", "7-10"), which then
    # joins its neighbours as a hyphen inside a word does; pdftotext keeps
    # U+2212, which parts them: both sides read it as a hyphen.
    text = text.replace("\u2212", "-")
    # pdftotext reads the math symbol font's angle brackets as "h" and "i"
    # ("htagi" for ⟨tag⟩): both sides spell them so.
    # A woven program's section names stand in brackets set a thin space
    # from the name ("⟨ Store a title 162 ⟩"), which pdftotext reads as a
    # word space and ours does not: on both sides the name touches them.
    # A docstrip guard ("⟨∗config⟩", "⟨/driver⟩") as pdftotext reads it,
    # its brackets left out where its face maps them to nothing ("∗config")
    # or spelt "h" and "i" ("h∗configi"): on both sides without them.
    text = re.sub(r"[⟨〈][ \t]*\\?([∗*/])[ \t]*([^\W_]+)[ \t]*[⟩〉]", r"\1\2", text)
    text = re.sub(r"(?<!\w)h[ \t]?([∗*/])([^\W_]+?)i(?!\w)", r"\1\2", text)
    text = re.sub(r"([⟨〈])[ \t]+", r"\1", text)
    text = re.sub(r"[ \t]+([⟩〉])", r"\1", text)
    text = text.replace("⟨", "h").replace("⟩", "i").replace("〈", "h").replace("〉", "i")
    # Its "not equal" is a slash glyph set over "=", which pdftotext reads
    # as "6=" ("mod 8 6= 0"); ours reads "≠", or "6=" where the face has no
    # map: on both sides a sign, no figure.
    text = re.sub(r"(?<![\w.])6=", "≠", text)
    # The logo "LaTeX 2ε" is kerned apart by less than a word space: ours
    # reads it as one word, pdftotext as two; both sides as one. pdftotext
    # also sets a space between it and a hyphen after it ("LATEX 2ε -file").
    # So are its kin ("pLaTeX 2ε", "upLaTeX 2ε").
    text = re.sub(r"(?i)\b(\w*latex)\s*(2\u03b5)(\s+(?=-\w))?", r"\1\2", text)
    # The logo "TikZ", its "k" set in another face, which pdftotext parts
    # ("Tik Z") and ours reads as one word: on both sides one word.
    text = re.sub(r"\bTik Z\b", "TikZ", text)
    # Armenian breaks a word over a line's end with a mark of its own
    # (U+058A), which pdftotext keeps: the word is one, as after a hyphen.
    # So is a word a face breaks with the Unicode hyphen (U+2010, a
    # LuaTeX or XeTeX face's own hyphen glyph) or its non-breaking form.
    text = re.sub(r"(?<=\w)[-\u058a\u2010\u2011]\n\s*(?=\w)", "", text)
    text = re.sub(r"(?<=\w)[-‐‑](?=\w)", "", text)
    # A Korean particle set touching a Latin word ("adhochangulfont를"),
    # which one side reads apart: on both sides two words.
    text = re.sub(r"(?<=[A-Za-z])(?=[\uac00-\ud7af])|(?<=[\uac00-\ud7af])(?=[A-Za-z])", " ", text)
    found = WORD.findall(text)
    return found if keep_case else [w.lower() for w in found]


# pdftotext cuts a word at the page's edge, keeping only its letters on the
# page (a margin note's command name that runs past the edge:
# "ciisortnostrip" for "\tstidxprocessasciisortnostrip"); ours keeps a word
# whole when any of it is on the page. pdftotext is run again with a crop
# area far beyond the page, and a word of the page's own reading that
# reaches the page's edge (its box, `-bbox`), and is not in the far
# reading, but the start or end of a word that only the far reading has,
# is read whole. No word is added or left out: words wholly beyond the page
# stay out on both sides, and the page's own reading stays the reading (the
# cropped one parts some words otherwise).
BEYOND_THE_PAGE = ["-x", "-3000", "-y", "-3000", "-W", "9000", "-H", "9000"]
BBOX_WORD_BOX = re.compile(
    r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>')
PAGE_SIZE = re.compile(r'<page width="([\d.]+)" height="([\d.]+)">')


def words_at_page_edges(pdf):
    out = subprocess.run(["pdftotext", "-enc", "UTF-8", "-bbox", pdf, "-"], capture_output=True, check=True)
    pages = []
    for body in out.stdout.decode("utf-8", "replace").split("<page ")[1:]:
        size = PAGE_SIZE.match("<page " + body)
        w, h = (float(size.group(1)), float(size.group(2))) if size else (0.0, 0.0)
        at = collections.Counter()
        for x0, y0, x1, y1, text in BBOX_WORD_BOX.findall(body):
            if float(x0) < 1 or float(y0) < 1 or float(x1) > w - 1 or float(y1) > h - 1:
                at[html.unescape(text)] += 1
        pages.append(at)
    return pages


def whole_edge_words(inside, beyond, at_edge):
    have = collections.Counter(inside.split())
    only_beyond = collections.Counter(beyond.split()) - have

    def whole(m):
        t = m.group(0)
        if at_edge[t] <= 0:
            return t
        w = next((w for w, n in only_beyond.items()
                  if n > 0 and len(w) > len(t) and (w.endswith(t) or w.startswith(t))), None)
        if w is None:
            return t
        at_edge[t] -= 1
        only_beyond[w] -= 1
        return w

    return re.sub(r"\S+", whole, inside)


def pdftotext_pages(pdf):
    def read(*extra):
        out = subprocess.run(["pdftotext", "-enc", "UTF-8", *extra, pdf, "-"], capture_output=True, check=True)
        return out.stdout.decode("utf-8", "replace").split("\f")

    inside, beyond = read(), read(*BEYOND_THE_PAGE)
    if len(inside) != len(beyond) or inside == beyond:
        return inside
    edges = words_at_page_edges(pdf)
    return [p if p == q or n >= len(edges) else whole_edge_words(p, q, edges[n])
            for n, (p, q) in enumerate(zip(inside, beyond))]


BBOX_PAGE = re.compile(r'<page width="[\d.]+" height="([\d.]+)">(.*?)</page>', re.S)
BBOX_LINE = re.compile(r'<line xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">(.*?)</line>', re.S)
BBOX_WORD = re.compile(r"<word [^>]*>([^<]*)</word>")


def edge_groups(boxes, height=0.0, texts=None):
    """The topmost and the lowest lines of a page (up to three each, set
    close one under the other) where white of a line's height or more parts
    them from every other line: a head or foot set apart, not the first or
    last lines of a column of text. Where the page's height is given, also
    every line of a band set in the page's margin, from its outer twentieth
    to no further than its outer seventh, that such white parts from the
    rest: a head or foot of several pieces side by side (a document's title
    and authors over a column of links, an address beside a version line
    and contacts)."""
    out = set()
    for sign in (1, -1):
        order = sorted(range(len(boxes)), key=lambda k: sign * boxes[k][0])
        group = order[:1]
        for k in order[1:3]:
            h = boxes[group[-1]][1] - boxes[group[-1]][0]
            near = (boxes[group[-1]][0] - boxes[k][1] if sign < 0 else boxes[k][0] - boxes[group[-1]][1])
            if near > 0.6 * h:
                break
            group.append(k)
        if not group:
            continue
        # Pieces side by side on the group's lines belong to it, up to six,
        # where one is a folio (a woven program's head: sign, folio,
        # section's name and program's name, each a line of pdftotext's); a
        # table's row of cells holds no lone figure.
        lo, hi = min(boxes[k][0] for k in group), max(boxes[k][1] for k in group)
        beside = [k for k in order if k not in group and lo <= (boxes[k][0] + boxes[k][1]) / 2 <= hi]
        whole = group + beside
        outer = (hi <= height / 7) if sign > 0 else (lo >= height - height / 7)
        if (beside and texts and height > 0 and outer and len(whole) <= 6
                and len({texts[k] for k in whole}) == len(whole)
                and any(PAGE_NUMBER.match(texts[k].strip()) for k in whole)):
            group += beside
        else:
            beside = []
        rest = [k for k in range(len(boxes)) if k not in group]
        if sign > 0:
            edge = max(boxes[k][1] for k in group)
            gap = min((boxes[k][0] - edge for k in rest), default=None)
        else:
            edge = min(boxes[k][0] for k in group)
            gap = min((edge - boxes[k][1] for k in rest), default=None)
        # The white is a line's height: for such a head, of its middle
        # piece, as a tall sign among them ("§18") is no line; for one row
        # of three pieces side by side or more, of the shorter of its middle
        # two, as a logo's lowered letter ("BibTEX") is no line either.
        heights = sorted(boxes[k][1] - boxes[k][0] for k in group)
        one_row = max(boxes[k][0] for k in group) < min(boxes[k][1] for k in group)
        if one_row and len(group) >= 3:
            h = heights[(len(heights) - 1) // 2]
        else:
            h = heights[len(heights) // 2] if beside else heights[-1]
        if gap is not None and gap >= h:
            out.update(group)
        if height > 0:
            out.update(edge_band(boxes, order, sign, height))
    return out


def edge_bands(boxes, order, sign):
    """The bands of lines from a page's edge inward (`order`, the lines by
    their distance from it), each parted from the next by white as tall as
    its tallest line; the lines after the last such white are no band."""
    bands, band = [], [order[0]]
    reach = boxes[order[0]][1] if sign > 0 else boxes[order[0]][0]
    tall = boxes[order[0]][1] - boxes[order[0]][0]
    for k in order[1:]:
        top, bottom = boxes[k]
        if (top - reach if sign > 0 else reach - bottom) >= tall:
            bands.append(band)
            band, reach, tall = [k], (bottom if sign > 0 else top), bottom - top
        else:
            band.append(k)
            reach = max(reach, bottom) if sign > 0 else min(reach, top)
            tall = max(tall, bottom - top)
    return bands


def in_outer_seventh(boxes, band, sign, height):
    inner = max(boxes[j][1] for j in band) if sign > 0 else min(boxes[j][0] for j in band)
    return inner <= height / 7 if sign > 0 else inner >= height - height / 7


def folio_row(boxes, order, sign, height, texts):
    """The rows that may be a head or foot with its folio, set inward of
    other furniture (a draft's date stamp and title over "100 Commands for
    composing paragraphs \\ §5"): each band inward from the page's edge,
    within its outer seventh and parted from what follows by white of its
    height, that is one row of two to six distinct pieces side by side, one
    of them a figure alone. `running_lines` tells which are heads."""
    out = []
    for band in edge_bands(boxes, order, sign):
        if not in_outer_seventh(boxes, band, sign, height):
            break
        one_row = max(boxes[j][0] for j in band) < min(boxes[j][1] for j in band)
        if (one_row and 2 <= len(band) <= 6 and len({texts[j] for j in band}) == len(band)
                and any(texts[j].strip().isdigit() for j in band)):
            out.append(band)
    return out


def edge_band(boxes, order, sign, height):
    """The lines from a page's edge inward up to the first white as tall as
    the tallest of them, where the first of them starts in the outer
    twentieth of the page and all of them lie in its outer seventh; none
    where no such white comes before the page's other lines."""
    first = order[0]
    if (boxes[first][0] if sign > 0 else height - boxes[first][1]) > height / 20:
        return []
    bands = edge_bands(boxes, order, sign)
    return bands[0] if bands and in_outer_seventh(boxes, bands[0], sign, height) else []


def edge_lines_by_place(pdf):
    """Per page, the places in pdftotext's reading order (among the page's
    non-blank lines) of its head and foot lines by their place on the page
    (`edge_groups`). The reading order can put a foot line amid the page's
    text (a CV's "Page 1 / 2 - ..." under its left column is read before
    the right column's last lines), so the first and last lines of the text
    are not always the page's edges. The -bbox-layout lines are the text's
    lines in the same order, but its plain reading can join a paragraph's
    lines into one (a hyphen at a line's end dropped), so each page's
    -bbox-layout lines are given with their texts, to be matched, and
    their tops and bottoms."""
    return [page_edges(height, lines) for height, lines in boxed_lines(pdf)]


def boxed_lines(pdf):
    """Per page, its height and its non-blank -bbox-layout lines in
    pdftotext's order, each its top, bottom, text, left and right."""
    out = subprocess.run(["pdftotext", "-enc", "UTF-8", "-bbox-layout", pdf, "-"],
                         capture_output=True, check=True)
    pages = []
    for size, page in BBOX_PAGE.findall(out.stdout.decode("utf-8", "replace")):
        lines = [(float(y0), float(y1), " ".join(html.unescape(w) for w in BBOX_WORD.findall(body)),
                  float(x0), float(x1))
                 for x0, y0, x1, y1, body in BBOX_LINE.findall(page)]
        pages.append((float(size), [l for l in lines if l[2].strip()]))
    return pages


def page_edges(height, lines):
    """A page's line texts, its head and foot lines (`edge_groups`), its
    lines' tops and bottoms, its rows that may be a head or foot with
    its folio (`folio_row`), its height, and its lines' lefts and rights."""
    boxes, texts = [(l[0], l[1]) for l in lines], [l[2] for l in lines]
    rows = [row for sign in (1, -1) if boxes
            for row in folio_row(boxes, sorted(range(len(boxes)), key=lambda k: sign * boxes[k][0]), sign,
                                 height, texts)]
    return texts, edge_groups(boxes, height, texts), boxes, rows, height, [(l[3], l[4]) for l in lines]


def plain_places(plain, boxed):
    """The place of each -bbox-layout line among the plain reading's lines,
    where a plain line is that one line alone: the two readings are walked
    side by side on their letters and digits, a plain line taking up boxed
    lines until it has as many."""
    if len(plain) == len(boxed):
        return {k: k for k in range(len(plain))}

    def key(line):
        return re.sub(r"[\W_]", "", line)

    out, j = {}, 0
    for i, line in enumerate(plain):
        want, got, start = key(line), "", j
        while j < len(boxed) and len(got) < len(want):
            got += key(boxed[j])
            j += 1
        if got == want and j - start == 1:
            out[start] = i
    return out


def folio_value(line):
    """A lone page number's value, in figures or in roman numerals up to
    89, a front matter's ("iii"); None for anything else."""
    t = line.strip()
    if re.fullmatch("[0-9]+", t):
        return int(t)
    if not t or not (re.fullmatch(r"(xc|xl|l?x{0,3})(ix|iv|v?i{0,3})", t)
                     or re.fullmatch(r"(XC|XL|L?X{0,3})(IX|IV|V?I{0,3})", t)):
        return None
    values = [{"i": 1, "v": 5, "x": 10, "l": 50, "c": 100}[c] for c in t.lower()]
    return sum(-v if i + 1 < len(values) and v < values[i + 1] else v for i, v in enumerate(values))


def running_lines(pages, placed_edges=None):
    """Lines at a page's top or bottom that repeat (digits aside) on three
    pages or more (on both pages of a two-page document), short lines anywhere
    that repeat, once a page, on half the pages and three at least (a slide's
    foot line, which pdftotext reads amid the slide's text), and lines that are only a page
    number. A page's edge lines are its first and last three in pdftotext's
    reading order and, where given, its topmost and lowest three on the page
    that hold a letter (a lone "[3]" at a column's foot is a label)."""
    def norm(line):
        return re.sub(r"\d+", "#", line.strip().lower())

    def letters(line):
        return "".join(re.findall(r"[^\W\d_]+", unicodedata.normalize("NFKC", line).lower()))

    def capitals(line):
        return line.upper() == line and line.lower() != line

    seen, seen_anywhere = collections.Counter(), collections.Counter()
    edges, placed, alls = [], [], []
    # The letters of each line and of two or three lines running on, with
    # their page, figures, case and whether they stand at the page's edge.
    body, placed_all, bands, heights, reach = collections.defaultdict(set), [], [], [], []
    # The same, for a heading that opens with its label's name and letter
    # ("Appendix D" over "Illustrations, Tables, Graphs", "A. függelék"
    # over "Szimulációs eredmények"), keyed without that name: a head
    # names such a section by its letter alone.
    lettered = collections.defaultdict(set)
    body_count = collections.Counter()
    later, copied, folio_slots, unfolioed = [], [], [], []
    loose, pages_with, folio_steps = set(), collections.Counter(), collections.Counter()
    page_places = []
    for n, page in enumerate(pages):
        lines = [l for l in page.split("\n") if l.strip()]
        edge = lines[:3] + lines[-3:] if len(lines) > 6 else lines
        # By place only the one line there, not its copies elsewhere on the
        # page (a CV's name, set again in its body).
        here = {}
        if placed_edges and n < len(placed_edges):
            places = plain_places(lines, placed_edges[n][0])
            page_places.append(places)
            here = {places[b]: lines[places[b]] for b in placed_edges[n][1] if b in places}
            bands.append({places[b]: placed_edges[n][2][b] for b in placed_edges[n][1] if b in places})
            heights.append(placed_edges[n][4] if len(placed_edges[n]) > 4 else 0)
            reach.append({places[b]: placed_edges[n][5][b] for b in placed_edges[n][1]
                          if b in places and len(placed_edges[n]) > 5})
        else:
            bands.append({})
            heights.append(0)
            reach.append({})
            page_places.append({})
        placed_all.append(set(here))
        here = {k: l for k, l in here.items() if lines[k] not in edge and re.search(r"[^\W\d_]", lines[k])}
        edges.append(set(edge))
        placed.append(here)
        for k in range(len(lines)):
            for span in (1, 2, 3):
                if k + span <= len(lines):
                    text = " ".join(lines[k:k + span])
                    at_edge = bool(placed_all[-1] & set(range(k, k + span)))
                    body[letters(text)].add((n, tuple(re.findall(r"\d+", text)), capitals(text), at_edge))
                    # The name and letter alone on their line, or the line
                    # itself: a one-word line over a lettered one ("Appendices"
                    # over "A. Simulation results") is no such head.
                    label = re.match(r"\s*([^\W\d_]{4,})\s+[A-Z]\.?\s", text)
                    if label and not at_edge and (
                            span == 1 or re.fullmatch(r"\s*[^\W\d_]{4,}\s+[A-Z]\.?\s*", lines[k])):
                        lettered[letters(text[label.end(1):])].add((n, tuple(re.findall(r"\d+", text))))
                    # The letter before its label's name ("A. függelék"),
                    # atop its page too (a chapter's opening has no head).
                    label = re.match(r"\s*([A-Z])\.\s+([^\W\d_]{4,})\s", text)
                    if label and (span == 1 or re.fullmatch(r"\s*[A-Z]\.\s+[^\W\d_]{4,}\s*", lines[k])):
                        lettered[letters(label.group(1) + text[label.end(2):])].add(
                            (n, tuple(re.findall(r"\d+", text))))
                    if not at_edge:
                        body_count[(letters(text), tuple(re.findall(r"\d+", text)))] += 1
        # Amid the page only a short line set once on it: repeated body text
        # (filler, code) is not furniture.
        once = collections.Counter(norm(l) for l in lines)
        short = {l for l in lines if once[norm(l)] == 1 and len(words(l)) <= 4}
        alls.append(short)
        for key in {norm(l) for l in edge} | {norm(l) for l in here.values()}:
            seen[key] += 1
        for key in {norm(l) for l in short}:
            seen_anywhere[key] += 1
        # Lines set only once a page and only at its edges (by place or
        # in the reading), and the folios there, as pages' heads and feet
        # are.
        for k, l in enumerate(lines):
            if (k not in placed_all[-1] and l not in edge) or once[norm(l)] > 1:
                loose.add(norm(l))
            elif folio_value(l) is not None:
                folio_steps[folio_value(l) - n] += 1
        pages_with.update(set(once))
    at_edge = min(3, len(pages)) if len(pages) >= 2 else 2
    # The folios' offset from the pages', where two pages at least agree.
    folio_step = folio_steps.most_common(1)[0][0] if folio_steps and folio_steps.most_common(1)[0][1] >= 2 else None
    anywhere = max(3, (len(pages) + 1) // 2)
    drop = []
    for n, (edge, here, lines) in enumerate(zip(edges, placed, alls)):
        gone = {l for l in edge if PAGE_NUMBER.match(DIRECTION_MARKS.sub("", l).strip()) or seen[norm(l)] >= at_edge}
        gone |= {l for l in lines if seen_anywhere[norm(l)] >= anywhere}
        at = {k for k, l in here.items() if l not in gone and seen[norm(l)] >= at_edge}
        # A head set apart at a page's edge that repeats a line of the text,
        # case and punctuation aside, with a page number before or after it,
        # though on too few pages to be found as running: its words stay
        # counted in the line it repeats. The line is on the same page, not
        # at its edge ("1 Gathering 1" over the heading "1 Gathering"), or,
        # for a head in capitals, anywhere in other case ("1. INTRODUCTION",
        # "CHAPTER TWO. THE SECOND CHAPTER" for a title atop its first
        # page); a head holds no code ("\dynkin A[2]2" over "\dynkin A2" is
        # an example's). pdftotext may read the head's pieces as lines of
        # their own, one after another.
        page_lines = [l for l in pages[n].split("\n") if l.strip()]
        runs_at = []
        for k in sorted(placed_all[n]):
            # Pieces of one head share its line on the page.
            if runs_at and runs_at[-1][-1] == k - 1 and max(bands[n][k - 1][0], bands[n][k][0]) < min(
                    bands[n][k - 1][1], bands[n][k][1]):
                runs_at[-1].append(k)
            else:
                runs_at.append([k])
        # A lone folio on a head's row that pdftotext reads apart from it
        # (after the column's first lines) is the head's own, before or
        # after it as read, beside a head of letters without code signs
        # (a listing's line number beside its code line is none).
        def row_of(run):
            return min(bands[n][k][0] for k in run), max(bands[n][k][1] for k in run)

        folios = [r for r in runs_at if len(r) == 1 and folio_value(page_lines[r[0]]) is not None]
        for run in [r for r in runs_at if r not in folios]:
            head = " ".join(page_lines[k] for k in run)
            ends = head.split()
            if (not ends or ends[0].isdigit() or ends[-1].isdigit() or len(letters(head)) < 4
                    or re.search("[\\\\{}\\[\\]=<>%\u27e8\u27e9]", head)):
                continue
            y0, y1 = row_of(run)
            mate = [r for r in folios if r in runs_at and max(bands[n][r[0]][0], y0) < min(bands[n][r[0]][1], y1)]
            if len(mate) == 1:
                runs_at.remove(mate[0])
                run[:] = mate[0] + run if mate[0][0] < run[0] else run + mate[0]
        for run in runs_at:
            text = " ".join(page_lines[k] for k in run)
            key, numbers, upper = letters(text), tuple(re.findall(r"\d+", text)), capitals(text)
            ends = text.split()
            # A section named by its letter and its name ("14 D. Illustrations,
            # Tables, Graphs"), its folio stepping as the document's, that
            # repeats its heading on its page or one before; without a
            # folio ("A. Simulation results", the folio at the foot), its
            # letter marked so and its heading on a page before.
            stepping = folio_step is not None and any(
                folio_value(x) is not None and folio_value(x) - n == folio_step for x in (ends[0], ends[-1]))
            if len(key) >= 4 and not re.search(r"[\\{}\[\]=<>]", text):
                if (stepping and re.fullmatch(r"(\d+\s+)?[A-Z]\.?\s+[^\W\d_].*", text)
                        and any(m <= n and d in (numbers[1:], numbers[:-1]) for m, d in lettered[key])):
                    at |= set(run)
                    continue
                # Without a folio it is one only where running heads stand
                # on other pages, looked at once those are known: else it
                # may be the section's own heading atop its opening page.
                if (not numbers and re.fullmatch(r"[A-Z]\.\s+[^\W\d_][^\d]*", text)
                        and any(m < n and not d for m, d in lettered[key])):
                    unfolioed.append((n, run))
                    continue
            # A section named by a command ("2.5 \telescope 13" over the
            # heading "2.5 \telescope"): its name and number, the folio
            # aside, are a line of its page again word for word, not at
            # its edge. So too a paragraph's head by its sign, with no
            # folio ("§ 6 Becoming a Member" over that heading, among the
            # page's top lines). The heading is not at the page's edge
            # itself: a real heading there and its copy stay.
            command = re.fullmatch(r"(\d+\s+)?(\d+(?:\.\d+)+\.?\s+\\[A-Za-z]+)(\s+\d+)?", text.strip())
            sign = re.fullmatch(r"§\s*\d+[a-z]?\s+[^\W\d_][^\d\\{}\[\]=<>]*", text.strip())
            if (command and bool(command.group(1)) != bool(command.group(3))
                    and any(k not in placed_all[n] and " ".join(l.split()) == " ".join(command.group(2).split())
                            for k, l in enumerate(page_lines))) or (
                    sign and any(k not in placed_all[n] and " ".join(l.split()) == " ".join(text.split())
                                 for k, l in enumerate(page_lines))):
                at |= set(run)
                continue
            if len(key) < 4 or not (ends[0].isdigit() or ends[-1].isdigit()) or re.search(r"[\\{}\[\]=<>]", text):
                pass
            elif any(d in (numbers[1:], numbers[:-1]) and ((m == n and not e) or (upper and not u))
                     for m, d, u, e in body[key]):
                at |= set(run)
                continue
            # What of the head is not yet dropped (a section's name beside
            # a document's name that repeats on every page) is looked at
            # again once every page's running lines are known.
            rest = [k for k in run if k not in at and page_lines[k] not in gone]
            folio_at = [(folio_value(page_lines[k]) - n, bands[n][k]) for k in run
                        if k not in rest and folio_value(page_lines[k]) is not None]
            if not rest and len(folio_at) == 1 and any(letters(page_lines[k]) for k in run):
                folio_slots.append((n,) + folio_at[0])
            if rest:
                text = " ".join(page_lines[k] for k in rest)
                # The rest of a head whose other pieces on its line, its
                # folio beside them, are running lines found: the section's
                # name in a woven program's "§1 TIE INTRODUCTION 1", whose
                # sign, name and folio pdftotext reads as lines of their own.
                whole = " ".join(page_lines[k] for k in run).split()
                named = [k for k in run if k not in rest and seen[norm(page_lines[k])] >= at_edge
                         and len(letters(page_lines[k])) >= 2]
                if (named and (whole[0].isdigit() or whole[-1].isdigit())
                        and not re.search("[\\\\{}\\[\\]=<>\u27e8\u27e9]", text)):
                    at |= set(rest)
                    continue
                # Without a folio, such a rest that is a line of the text
                # again, word for word, is looked for once every page's
                # running lines are known (a journal's line "LHack ’16,
                # December 4–6, 2017, Salzburg, Austria" beside the running
                # title, set in the first page's notes too).
                # Its row on the page is looked at whole, as pdftotext may
                # read the head's pieces apart (one after a column's text).
                y0, y1 = min(bands[n][k][0] for k in rest), max(bands[n][k][1] for k in rest)
                mates = [k for k in placed_all[n] if k not in run and max(bands[n][k][0], y0) < min(bands[n][k][1], y1)
                         and seen[norm(page_lines[k])] >= at_edge and len(letters(page_lines[k])) >= 2]
                if (named or mates) and not re.search("[\\\\{}\\[\\]=<>\u27e8\u27e9]", text):
                    copied.append((n, rest, letters(text), tuple(re.findall(r"\d+", text)),
                                   {norm(page_lines[k]) for k in named + mates}))
                ends = text.split()
                # Signs a section's name may hold ("capPos=top", "default,
                # same as center") but a line of code or a list's entry
                # holds too: such a head is one only where its pair on
                # another page tells it.
                # A head without a number of its own beside its folio
                # ("ii CONTENTS") is one only so too.
                numbered = re.fullmatch(r"\d+(\.\d+)*\.?", ends[0]) or ends[-1].isdigit()
                if (len(letters(text)) >= 4 and (numbered or len(folio_at) == 1)
                        and not re.search("[\\\\{}\u27e8\u27e9]|[:;]\\s*\\d+\\s*$", text)):
                    later.append((n, rest, text, bool(numbered) and not re.search("[\\[\\]=<>,]", text),
                                  folio_at[0] if len(folio_at) == 1 else (None, None)))
        drop.append((gone, at))
    # Bands where a running line was found on some page.
    slots = []
    for n, (gone, at) in enumerate(drop):
        page_lines = [l for l in pages[n].split("\n") if l.strip()]
        for k, band in bands[n].items():
            if k in at or page_lines[k] in gone:
                slots.append((n, band, norm(page_lines[k]).split()))
    for n, run in unfolioed:
        y0, y1 = min(bands[n][k][0] for k in run), max(bands[n][k][1] for k in run)
        if any(m != n and abs(b[0] - y0) <= 1 and abs(b[1] - y1) <= 1 for m, b, _ in slots):
            drop[n][1].update(run)
    # A section's name at a page's edge, its page number beside it or not
    # (the folio set at the foot), stands where other pages' running heads
    # stand and repeats a heading of the text on its page or before it:
    # the head of a section too short for its head to come back on three
    # pages. A name read once more in the contents (its page number apart)
    # is still the one heading; a line found more often is no heading (a
    # label set again and again).
    # Such heads on two pages or more at the same place, digits aside the
    # same ("2 Lists" and "8 Lists" atop two pages), stand in a slot of
    # their own: heads of a document too short for one to run on three.
    # With its folio beside it on both, the folios stepping with the pages,
    # such a pair is furniture by itself ("8 3 Ein Kapitel" and "10 3 Ein
    # Kapitel" for a chapter begun before the pages at hand).
    spans = [(n, min(bands[n][k][0] for k in run), max(bands[n][k][1] for k in run), norm(text), step)
             for n, run, text, _, (step, _) in later]
    for n, run, text, plain, (step, folio_band) in later:
        key, numbers = letters(text), tuple(re.findall(r"\d+", text))
        y0 = min(bands[n][k][0] for k in run)
        y1 = max(bands[n][k][1] for k in run)
        near = [(m, t) for m, b, t in slots if plain and m != n and abs(b[0] - y0) <= 1 and abs(b[1] - y1) <= 1]
        pairs = [s for m, a, b, t, s in spans
                 if m != n and t == norm(text) and abs(a - y0) <= 1 and abs(b - y1) <= 1]
        if step is not None and step in pairs:
            drop[n][1].update(run)
            continue
        # Its folio where the folios of other pages' running heads stand,
        # stepping alike, the text beside it its own: a draft's banner over
        # the first page ("Brouillon d’article ... — 22 mars 2001 1").
        if step is not None and any(m != n and s == step and abs(b[0] - folio_band[0]) <= 1
                                    and abs(b[1] - folio_band[1]) <= 1 for m, s, b in folio_slots):
            drop[n][1].update(run)
            continue
        in_slot = bool(near) or bool(pairs)
        if step is not None and step == folio_step:
            copied.append((n, run, key, numbers, None))
        for m, d, u, e in body[key]:
            if e or body_count[(key, d)] > 2 or m > n:
                continue
            same = d == numbers and re.match(r"\d+(\.\d+)*\.?\s+(–\s+)?[^\W\d_]", text) is not None
            folio = d != numbers and d in (numbers[1:], numbers[:-1])
            if (same or folio) and in_slot:
                drop[n][1].update(run)
                break
        else:
            # A running head whose section's name changes from page to page
            # beside a part that stays ("§12 TIE REPORTING ERRORS TO THE
            # USER 5" where "§1 TIE INTRODUCTION 1" runs over three pages):
            # it shares its first two words or its last two, a letter among
            # them, with running heads where it stands on two other pages.
            toks = norm(text).split()
            sharing = {m for m, t in near if len(toks) >= 3 and len(t) >= 3 and (
                (t[:2] == toks[:2] and re.search(r"[^\W\d_]", " ".join(toks[:2])))
                or (t[-2:] == toks[-2:] and re.search(r"[^\W\d_]", " ".join(toks[-2:]))))}
            if len(sharing) >= 2:
                drop[n][1].update(run)
    # A head set apart with its folio beside it that repeats a line of a
    # page before, its numbers too, that stays counted: a chapter's name
    # over the pages after its opening ("1 Ein paar Tipps 4" after the
    # chapter's title atop page 3), its folio stepping as the others do.
    # So too the rest beside a running head above, repeating such a line
    # anywhere, where that head is set once a page, only at pages' edges.
    if copied:
        wanted = {(key, numbers) for _, run, key, numbers, _ in copied}
        heads = {(n, k) for n, run, _, _, _ in copied for k in run}
        copies = collections.defaultdict(list)
        for m, page in enumerate(pages):
            gone, at = drop[m]
            for k, l in enumerate(l for l in page.split("\n") if l.strip()):
                kn = (letters(l), tuple(re.findall(r"\d+", l)))
                if kn in wanted and k not in at and l not in gone and (m, k) not in heads:
                    copies[kn].append(m)
        for n, run, key, numbers, beside in copied:
            if beside is None:
                found = any(m < n for m in copies[(key, numbers)])
            else:
                # Or, beside a running chapter's number and name, a heading
                # of a page before again, set there twice at most
                # ("Example 7 – Theorem style shading background" beside
                # "2 Examples", the chapter's heading in the text too; an
                # example's "Data:" label at pages' feet is none).
                found = bool(copies[(key, numbers)]) and (
                    any(t not in loose and pages_with[t] >= 2 for t in beside)
                    or (any(re.fullmatch(r"#(\.#)*\.?\s+[^\W\d_][^\W\d_ ]+( [^\W\d_]+)*", t) for t in beside)
                        and any(m < n for m in copies[(key, numbers)]) and len(copies[(key, numbers)]) <= 2))
            if found:
                drop[n][1].update(run)
    # A two-sided head of the text's own headings, one of them set in
    # capitals ("CONTENTS" and "CONTENTS" over the contents' second page,
    # "2.2 Footers" beside "3 HISTORY"): a row of pieces at the page's edge
    # each repeating a line of its page or one before, case aside, that
    # stays counted, one of them in capitals where that line is not. The
    # row's figures and section numbers go with it.
    marks = []
    for n in range(len(pages)):
        page_lines = [l for l in pages[n].split("\n") if l.strip()]
        gone, at = drop[n]
        free = sorted(k for k in placed_all[n] if k not in at and page_lines[k] not in gone)
        for k in free:
            row = [j for j in free
                   if j == k or max(bands[n][j][0], bands[n][k][0]) < min(bands[n][j][1], bands[n][k][1])]
            if row[0] != k:
                continue
            named = [j for j in row if letters(page_lines[j])]
            signs = [j for j in row if not letters(page_lines[j])]
            if (len(row) >= 2 and named and all(len(letters(page_lines[j])) >= 3 for j in named)
                    and any(capitals(page_lines[j]) and len(letters(page_lines[j])) >= 4 for j in named)
                    and all(re.fullmatch(r"\d+(\.\d+)*\.?", page_lines[j].strip()) for j in signs)
                    and not any(re.search(r"[\\{}\[\]=<>]", page_lines[j]) for j in row)):
                marks.append((n, row, named))
    if marks:
        def mark_key(line):
            return letters(line), tuple(re.findall(r"\d+", line))

        wanted = {mark_key(pages_line) for n, row, named in marks
                  for pages_line in ([l for l in pages[n].split("\n") if l.strip()][j] for j in named)}
        lines_of = collections.defaultdict(list)
        for m, page in enumerate(pages):
            gone, at = drop[m]
            for k, l in enumerate(l for l in page.split("\n") if l.strip()):
                if mark_key(l) in wanted and k not in at and l not in gone:
                    lines_of[mark_key(l)].append((m, k, capitals(l)))
        for n, row, named in marks:
            page_lines = [l for l in pages[n].split("\n") if l.strip()]
            copies = [[c for c in lines_of[mark_key(page_lines[j])] if c[0] <= n and (c[0], c[1]) not in
                       {(n, i) for i in row}] for j in named]
            if all(copies) and any(capitals(page_lines[j]) and any(not c[2] for c in cs)
                                   for j, cs in zip(named, copies)):
                drop[n][1].update(row)
    # A two-sided head of the document's name beside its chapter's
    # ("Field Notes on Storage" beside "Chapter 1: Foundations"), on too few
    # pages to run: the page's outermost row of two pieces, one of them a
    # numbered heading of a page before again, its number the same, the
    # other a short name without signs. The row lies in the page's outer
    # seventh, as a head or foot does (two columns' last lines are none).
    for n in range(len(pages)):
        if not bands[n] or heights[n] <= 0:
            continue
        page_lines = [l for l in pages[n].split("\n") if l.strip()]
        gone, at = drop[n]
        top = min(bands[n], key=lambda k: bands[n][k][0])
        foot = max(bands[n], key=lambda k: bands[n][k][1])
        for outer, sign in ((top, 1), (foot, -1)):
            y0, y1 = bands[n][outer]
            row = [k for k, (a, b) in bands[n].items() if max(a, y0) < min(b, y1)]
            if len(row) != 2 or any(k in at or page_lines[k] in gone for k in row):
                continue
            if not in_outer_seventh({k: bands[n][k] for k in row}, row, sign, heights[n]):
                continue
            texts = [page_lines[k] for k in row]
            if any(re.search(r"[\\{}\[\]=<>]", t) or len(letters(t)) < 4 for t in texts):
                continue

            def heading_again(t):
                nums = tuple(re.findall(r"\d+", t))
                return bool(nums) and any(d == nums and (m < n or (m == n and not e))
                                          for m, d, u, e in body[letters(t)])

            if any(heading_again(t) and not re.search(r"\d", o) and len(words(o)) <= 8
                   for t, o in (texts, texts[::-1])):
                at.update(row)
    # A head or foot row set inward of other furniture whose folio steps
    # with the pages (the same offset on three pages at least) and where a
    # piece with letters comes back in such rows on as many pages as a
    # running line: the whole row, its section's name and signs too (a
    # numbered heading that happens to step with the pages repeats no
    # name).
    rows = []
    for n, page in enumerate(pages):
        if not placed_edges or n >= len(placed_edges) or len(placed_edges[n]) < 4:
            continue
        page_lines = [l for l in page.split("\n") if l.strip()]
        places = page_places[n]
        for row in placed_edges[n][3]:
            # A piece of signs alone ("\\", "§5") has no letters to be
            # placed by: it is the line of its text next to the row's
            # others.
            ks = [places[b] for b in row if b in places]
            if not ks:
                continue
            for b in row:
                if b not in places:
                    near = [k for k in range(max(0, min(ks) - 3), min(len(page_lines), max(ks) + 4))
                            if k not in ks and page_lines[k] == placed_edges[n][0][b]]
                    if near:
                        ks.append(near[0])
            if len(ks) < len(row):
                continue
            folios = [int(page_lines[k].strip()) for k in ks if page_lines[k].strip().isdigit()]
            if len(folios) == 1:
                rows.append((n, ks, folios[0] - n, {norm(page_lines[k]) for k in ks if letters(page_lines[k])}))
    offsets = collections.Counter(r[2] for r in rows)
    if offsets and offsets.most_common(1)[0][1] >= 3:
        best = offsets.most_common(1)[0][0]
        rows = [r for r in rows if r[2] == best]
        named = collections.Counter(t for r in rows for t in r[3])
        for n, ks, _, names in rows:
            if any(named[t] >= at_edge for t in names):
                drop[n][1].update(ks)
    # A head beside its folio on the page's outermost row, on too few
    # pages to run: a front matter's ("vi Preface" after the preface's
    # heading) or one over a page otherwise blank ("iv CONTENTS"), its
    # folio, figures or roman, stepping with the pages as two other folios
    # do, its name a line of a page before again, case aside, found there
    # twice at most (a label set again and again is no heading).
    for n in range(len(pages)):
        page_lines = [l for l in pages[n].split("\n") if l.strip()]
        gone, at = drop[n]
        rows = []
        if len(page_lines) == 2:
            # A page otherwise blank: its head and its folio, on one row
            # or apart ("插图目录" atop, "VIII" at the foot).
            rows.append([0, 1])
        elif bands[n]:
            for outer in {min(bands[n], key=lambda k: bands[n][k][0]), max(bands[n], key=lambda k: bands[n][k][1])}:
                y0, y1 = bands[n][outer]
                rows.append([k for k, (a, b) in bands[n].items() if max(a, y0) < min(b, y1)])
        for row in rows:
            if len(row) != 2:
                continue
            figure = [k for k in row if folio_value(page_lines[k]) is not None]
            named = [k for k in row if k not in figure]
            if len(figure) != 1 or len(named) != 1 or named[0] in at or page_lines[named[0]] in gone:
                continue
            name = page_lines[named[0]]
            step = folio_value(page_lines[figure[0]]) - n
            # A contents entry left alone on its page ("Concept index . . .
            # 93") is none.
            if re.search(r"[\\{}\[\]=<>]|\.\s*\.|\d\s*$", name):
                continue
            if len(letters(name)) < 4 or len(words(name)) > 8 or folio_steps[step] < 3:
                continue
            # Alone on its page, the head repeats the page just before:
            # its opening line, or a line there in other case ("CHAPTER 1.
            # INTRODUCTION"). A part's title page ("Anhang", "Introduction"
            # and its folio) repeats a contents entry, not an opening. The
            # opening line repeated stands where running heads stand on
            # other pages: a continued slide's title is none.
            nums = tuple(re.findall(r"\d+", name))
            if len(page_lines) == 2:
                before = [l for l in pages[n - 1].split("\n") if l.strip()] if n else []
                band = bands[n].get(named[0])
                in_slot = band is not None and any(
                    m != n and abs(b[0] - band[0]) <= 1 and abs(b[1] - band[1]) <= 1 for m, b, _ in slots)
                if not ((before and letters(before[0]) == letters(name) and in_slot
                         and not (len(before) > 1 and folio_value(before[1]) is not None))
                        or (capitals(name) and any(m == n - 1 and d == nums and not u
                                                   for m, d, u, e in body[letters(name)]))):
                    continue
            if any(m < n and d == nums and body_count[(letters(name), d)] <= 2
                   for m, d, u, e in body[letters(name)]):
                at.update(row)
    # A folio set apart at the page's foot or head that pdftotext reads
    # amid the text (a glyph table read after it): only that line, not a
    # figure of the same value in the text. Last, as a head's own folio is
    # what tells it for a running head above.
    for n, (gone, at) in enumerate(drop):
        page_lines = [l for l in pages[n].split("\n") if l.strip()]
        # A folio beside a head on its row is outermost too, whichever of
        # the row's pieces pdftotext gives first: the row's one lone
        # figure, among four pieces at most (a scale's or a glyph table's
        # row of figures holds many), stepping as the document's folios do
        # (a listing's line number at the foot does not), at the row's
        # left or right end and set apart from its other pieces by white of
        # its height (a table's last row, "Total 42", is none).
        if bands[n]:
            def folio(k):
                return PAGE_NUMBER.match(DIRECTION_MARKS.sub("", page_lines[k]).strip())

            def apart(k, row):
                others = [reach[n][j] for j in row if j != k]
                if k not in reach[n] or any(j not in reach[n] for j in row):
                    return False
                x0, x1 = reach[n][k]
                white = bands[n][k][1] - bands[n][k][0]
                return (all(a >= x1 + white for a, _ in others)
                        or all(b <= x0 - white for _, b in others))

            for edge in (min(bands[n], key=lambda k: bands[n][k][0]), max(bands[n], key=lambda k: bands[n][k][1])):
                y0, y1 = bands[n][edge]
                row = [k for k, (a, b) in bands[n].items() if max(a, y0) < min(b, y1)]
                found = [k for k in row if folio(k)]
                if folio(edge):
                    at.add(edge)
                elif (len(found) == 1 and len(row) <= 4 and folio_step is not None
                      and folio_value(page_lines[found[0]]) is not None
                      and folio_value(page_lines[found[0]]) - n == folio_step and apart(found[0], row)):
                    at.update(found)
    return drop


def without_line_numbers(text, listings=False):
    """Leaves out margin line numbers (a manuscript's lineno numbers), which
    pdftotext reads as a column of their own or between the lines: four or
    more lines, each only a number one more than the last (or the same step
    of 5 or 10, every fifth line numbered), with at most six other lines
    between two of them; a letter after each number flags a parallel
    text's side ("5R"), the same on every number of a run. Applied to both
    sides alike. With `listings`, a
    listing's line numbers count so too where they open their code line
    ("305 \\begingroup"): the number is left out and its line's text stays
    (ours, for the sentence test only: the words are counted as they stand,
    a table's rows open with counting figures too)."""
    lines = text.split("\n")
    # The flag is no hex digit: figures and one of those are a chart's code
    # point ("061A", "062A" down a column of a Unicode table).
    shape = r"\s*(\d{1,5})(?:\s+(\S.*?))?()\s*" if listings else r"\s*(\d{1,4})()([G-Zg-z]?)\s*"
    numbered = [re.fullmatch(shape, l) for l in lines]
    nums = [int(m.group(1)) if m else None for m in numbered]
    flags = [m.group(3) if m else None for m in numbered]
    gone, used = set(), set()
    for i in range(len(lines)):
        if nums[i] is None or i in used:
            continue
        chain, step, others, k = [i], None, 0, i + 1
        while k < len(lines) and others <= 6:
            if not lines[k].strip() or k in used:
                k += 1
                continue
            d = None if nums[k] is None or flags[k] != flags[i] else nums[k] - nums[chain[-1]]
            if d is not None and (d == step or (step is None and d in (1, 5, 10))):
                step = d
                chain.append(k)
                others = 0
            else:
                others += 1
            k += 1
        if len(chain) >= 4:
            gone.update(chain)
            used.update(chain)
    out = []
    for k, l in enumerate(lines):
        if k not in gone:
            out.append(l)
        elif numbered[k].group(2):
            out.append(numbered[k].group(2))
    return "\n".join(out)


def body_text(pages, placed_edges=None):
    drop = running_lines(pages, placed_edges)
    kept = []
    for page, (gone, at) in zip(pages, drop):
        lines, k = [], 0
        for l in page.split("\n"):
            if l.strip():
                k += 1
                if k - 1 in at:
                    continue
            if l not in gone:
                lines.append(l)
        kept.append(without_line_numbers("\n".join(lines)))
    return "\n".join(kept)


def sentences(text):
    for para in re.split(r"\n\s*\n", text):
        flat = " ".join(para.split())
        for s in re.split(r"(?<=[.!?。！？；])\s*", flat):
            if len(words(s)) >= 4:
                yield s


def runs(ws, k=3):
    return {tuple(ws[i:i + k]) for i in range(len(ws) - k + 1)}


# A backtick fence's info string holds no backtick: a line that opens with
# three of them and has more after is a code span ("``` ``quote'' ```").
FENCE = re.compile(r"^ {0,3}(`{3,}(?=[^`]*$)|~{3,})")


TABLE_RULE = re.compile(r"\|(\s*:?-+:?\s*\|)+")


def table_columns(text):
    """Each table of our Markdown read down its columns, one column after
    the other: pdftotext's plain reading takes an unruled table's columns so
    ("Unité Euro Livre anglaise Dollar américain" for the column under
    "Unité"), where ours keeps its rows. The same cells either way."""
    tables, block = [], []
    for line in text.split("\n") + [""]:
        s = line.strip()
        if s.startswith("|"):
            if not TABLE_RULE.fullmatch(s):
                cells = re.split(r"(?<!\\)\|", s)[1:]
                block.append(cells[:-1] if cells and not cells[-1].strip() else cells)
            continue
        if block:
            width = max(len(r) for r in block)
            tables.append(" ".join(r[j] for j in range(width) for r in block if j < len(r)))
        block = []
    return tables


def markdown_text(md):
    # A code block's lines are the document's text as they stand (a star in
    # "8*N_ALIASES" is no emphasis); its fences and their language tag
    # ("```python") are no text. Prose and code keep their order.
    parts, run, fence = [], [], None

    def flush(kind):
        parts.append(prose_text("\n".join(run)) if kind == "prose" else "\n".join(run))
        run.clear()

    for line in md.split("\n"):
        m = FENCE.match(line)
        if fence is None and m:
            flush("prose")
            fence = m.group(1)
        elif fence is not None and m and m.group(1)[0] == fence[0] and len(m.group(1)) >= len(fence) \
                and not line.strip().strip(fence[0]):
            flush("code")
            fence = None
        else:
            run.append(line)
    flush("prose" if fence is None else "code")
    return "\n".join(parts)


# A code span: its run of backticks, its text, the same run closing it.
CODE_SPAN = re.compile(r"(?<!`)(`+)(?!`)(.+?)(?<!`)\1(?!`)")


def prose_text(md):
    # A code span's "](" is its text, no link: "`\\logsys[30](`" would take
    # everything up to the next ")" for a link's target.
    md = CODE_SPAN.sub(lambda m: m.group(0).replace("](", "\x03("), md)
    md = re.sub(r"!\[[^\]]*\]\([^)]*\)", " ", md)     # pictures
    # A bracket escaped before it is literal: "\[@name](http\://...)" is
    # text as it stands, no link (its target is the page's own words).
    md = re.sub(r"(\\\[[^\[\]\n]*)\](?=\()", "\\1\x02", md)
    md = re.sub(r"\]\([^)]*\)", "] ", md)             # link targets
    md = md.replace("\x02", "]").replace("\x03", "]")
    # Emphasis and code marks are no text: "⟨*code*⟩" and "`⟨`code`⟩`" are the
    # word pdftotext reads as "hcodei". A literal star is escaped and stays.
    # An emphasis written with an underscore where a star stands beside it
    # ("**-t**_transfile_", a bold key and its italic value touching), or
    # with a letter on one side only, is no text either; a literal
    # underscore is escaped, one inside a word or a code span stays.
    # A code span's underscores are its text whatever stands beside them
    # ("`\\l__pkg_name_-`", a name broken over a line's end): they are set
    # aside while the emphasis marks go.
    md = CODE_SPAN.sub(lambda m: m.group(0).replace("_", "\x01"), md)
    md = re.sub(r"(?<!\\)(?:(?<=\*)_+|_+(?=\*))", "", md)
    md = re.sub(r"(?<![\\\w])_(?=[^\W_])|(?<=[^\W_])_(?!\w)", "", md)
    md = re.sub(r"(?<!\\)[*`]+", "", md)
    # Strong emphasis written with underscores ("{〈__pos__〉}", where the
    # bracket before it would not let stars open) is no text either: a run
    # of two with a letter on one side only, so that no two words join.
    md = re.sub(r"(?<![^\W_])__(?=[^\W_])|(?<=[^\W_])__(?![^\W_])", "", md)
    md = md.replace("\x01", "_")
    # Our Markdown holds no HTML tags: a "<...>" is the document's own text
    # (code, markup shown in a manual), kept. Character references ("&#107;",
    # set where an emphasis ends inside a word) are their characters.
    return html.unescape(md)


def join_lost_letters(theirs, have):
    """A face whose glyph for a Latin letter pdftotext maps to nothing (a
    Type 3 bitmap face's "c": "Abstra t", "pa kage", "ommer ial" for "Abstract",
    "package", "commercial"), where ours reads the letter. A letter is so
    lost where pdftotext's words hold it less than a fifth as often as
    ours, and ours thirty times at least; then one to three pieces, that
    letter set back between them and at either end, count as the word they
    make where ours has it beyond pdftotext's own copies and lacks each
    piece."""
    def tally(ws, n=1):
        out = collections.Counter()
        for w, c in ws.items():
            for ch in w:
                out[ch] += c * n
        return out

    want = collections.Counter(theirs)
    ours, pdf = tally(have), tally(want)
    lost = [ch for ch, n in ours.items() if "a" <= ch <= "z" and n >= 30 and pdf[ch] * 5 < n]
    # One glyph or two of a face: where many letters are so short, the face
    # has no map at all, or the two sides read different scripts.
    if len(lost) > 2:
        return theirs
    if not lost:
        # The letter read in other faces too (code in typewriter beside the
        # text's bitmap face): short by a tenth at least, it is lost where
        # its joins tell so, ten words of four letters or more at least,
        # that make up a third of the letters short (not a logo's "TE X",
        # nor glyph names of a face with no map, "c cA cu").
        for ch in sorted(ch for ch, n in ours.items() if "a" <= ch <= "z" and n >= 30 and pdf[ch] * 10 < n * 9):
            joined = _join_lost(theirs, have, want, [ch], count=True)
            if joined >= 10 and joined * 3 >= ours[ch] - pdf[ch]:
                lost.append(ch)
        if not lost or len(lost) > 2:
            return theirs
    return _join_lost(theirs, have, want, lost)


def _join_lost(theirs, have, want, lost, count=False):
    """`theirs` with the pieces joined over the letters `lost`, or, with
    `count`, how many words of four letters or more the joins make."""
    spare = collections.Counter({w: n - want[w] for w, n in have.items() if n > want[w]})
    short = collections.Counter({w: n - have[w] for w, n in want.items() if n > have[w]})
    out, i, joins = [], 0, 0
    while i < len(theirs):
        found = None
        for k in (3, 2, 1):
            piece = theirs[i:i + k]
            if len(piece) < k or not all(short[p] > 0 for p in piece):
                continue
            for ch in lost:
                middle = ch.join(piece)
                for cand in (middle, ch + middle, middle + ch, ch + middle + ch):
                    if cand != middle or k > 1:
                        if spare[cand] > 0:
                            found = (k, cand)
                            break
                if found:
                    break
            if found:
                break
        if found:
            k, cand = found
            for p in theirs[i:i + k]:
                short[p] -= 1
            spare[cand] -= 1
            out.append(cand)
            joins += len(cand) >= 4
            i += k
        else:
            out.append(theirs[i])
            i += 1
    return joins if count else out


def join_split_words(theirs, have, brackets=False, known=None):
    """pdftotext parts letters set apart: small capitals ("P ETER" for
    PETER), letter-spaced code ("r e l a t i v e"). Such a run counts as the
    one word it spells where ours has that word, as often as ours has it
    beyond pdftotext's own copies. A run is a capital and a word of capitals,
    or three pieces or more of which at least half are single letters: words
    run together in ours ("acopyofthe") are no such run and stay lost."""
    lower = [w.lower() for w in theirs]
    # pdftotext's words over the whole document, for telling a word it
    # parts in two here from two words that stand apart.
    known = known if known is not None else collections.Counter(lower)
    spare = collections.Counter(have)
    for w in lower:
        if spare[w] > 0:
            spare[w] -= 1

    def split_run(piece, before):
        if len(piece) == 2:
            # A woven program's section name in a symbol font with no
            # Unicode map, "⟨Make the first 256 strings 48⟩": pdftotext sets
            # its brackets apart as words ("h Make ... 48 i", the name capitalised), ours reads
            # them touching the name ("hmake", "48i").
            if (piece[0] == "h" and piece[1][:1].isupper()) or (piece[1] == "i" and piece[0].isdigit()):
                return True
            # So where the name is in lower case ("h scanning rules 3 i"),
            # and where the closing bracket stands apart after an italic
            # name ("hcode i"), in a document whose brackets ours reads:
            # there the joined word is ours only by the bracket's letter.
            if brackets and (piece[0] == "h" or (piece[1] == "i" and len(piece[0]) > 1 and piece[0][0] in "hH")):
                return True
            # A placeholder whose closing angle bracket pdftotext sets apart
            # after an italic letter ("hname i", "hfield ID i" for ⟨field ID⟩).
            # Its last word may be a word of its own elsewhere ("hmember
            # name i" for ⟨member name⟩, ours "hmember namei"): then the
            # opening bracket's word, read alike by both sides, is one of
            # the two before it.
            if piece[1] == "i" and (have[piece[0].lower()] == 0 or any(
                    len(w) > 1 and w.startswith("h") and have[w] > 0 for w in before)):
                return True
            # A word of two letters in letter-spaced code ("t r a n s l a t
            # i o n o f"), after a longer word of the run was joined.
            if all(len(p) == 1 and p.isalpha() for p in piece) and len(before) == 2 and all(
                    len(p) == 1 and p.isalpha() for p in before):
                return True
            # A word parted in two by a wide gap between its letters
            # (kerned, justified or slanted: "doc umentation", "tempera
            # ture"): pdftotext reads the whole word elsewhere, and ours
            # never reads one of the pieces as a word. Two words ours ran
            # together ("smashsomething") are not read whole anywhere.
            a, b = piece[0].lower(), piece[1].lower()
            if a.isalpha() and b.isalpha() and known[a + b] > 0 and any(
                    have[p] == 0 for p in (a, b)):
                return True
            return len(piece[0]) == 1 and piece[0].isupper() and piece[1].isupper()
        # So a word parted in three, two of its pieces never words in ours.
        if len(piece) == 3 and all(p.isalpha() for p in piece) and known["".join(piece).lower()] > 0 and sum(
                have[p.lower()] == 0 for p in piece) >= 2:
            return True
        return len(piece) >= 3 and 2 * sum(len(p) == 1 and p.isalpha() for p in piece) >= len(piece)

    # pdftotext leaves out a ligature glyph that its font maps to no letters
    # ("e citur", "nibus" for "efficitur", "finibus"); ours reads its name.
    # Such a word counts as ours only where ours has the whole word spare
    # and lacks a piece of it as a word of its own.
    def ligature_join(i):
        for k in (2, 1):
            if i + k > len(lower):
                continue
            piece = lower[i:i + k]
            if all(have[p] > 0 for p in piece):
                continue
            if k == 2:
                cands = [piece[0] + lig + piece[1] for lig in LIGATURES]
            elif len(piece[0]) >= 3:
                cands = [lig + piece[0] for lig in LIGATURES] + [piece[0] + lig for lig in LIGATURES]
            else:
                cands = []
            for c in cands:
                if spare[c] > 0:
                    return k, c
        return 0, None

    out, i = [], 0
    while i < len(lower):
        best = 0
        # A long name set letter by letter is one run too: a package's name
        # of 33 letters and three hyphens ("modeles-factures-belges-
        # associations") is 25 pieces as pdftotext reads it.
        for k in range(min(48, len(lower) - i), 1, -1):
            if spare["".join(lower[i:i + k])] > 0 and split_run(theirs[i:i + k], lower[max(0, i - 2):i]):
                best = k
                break
        if not best:
            best, joined = ligature_join(i)
        else:
            joined = "".join(lower[i:i + best])
        if best:
            spare[joined] -= 1
            out.append(joined)
            i += best
        else:
            out.append(lower[i])
            i += 1
    return out


def split_raised_marks(theirs, have):
    """pdftotext joins a raised mark to the word it follows or a footnote's
    number to the text it opens ("thatGreen" for an author's mark after
    "that", "Live3", "1superiors"), where ours sets the mark apart: such a
    word counts as its two pieces where ours has both beyond pdftotext's
    own copies. A mark is a figure or a capitalised word after a lower-case
    letter; a name in camel case that ours keeps whole is no such word, as
    ours then has no pieces to spare."""
    want = collections.Counter(w.lower() for w in theirs)
    spare = collections.Counter({w: n - want[w] for w, n in have.items() if n > want[w]})
    out = []
    for w in theirs:
        low = w.lower()
        m = (re.fullmatch(r"([^\W\d_]*[a-z\u00df-\u00ff])(\d{1,3}|[A-Z][a-z]+)", w)
             or re.fullmatch(r"(\d{1,3})([^\W\d_]{2,})", w))
        if m and have[low] < want[low]:
            a, b = m.group(1).lower(), m.group(2).lower()
            if spare[a] > 0 and spare[b] > 0:
                spare[a] -= 1
                spare[b] -= 1
                want[low] -= 1
                out += [m.group(1), m.group(2)]
                continue
        out.append(w)
    return out


def join_hyphen_rests(text, have):
    """pdftotext reads a word broken over a line's end apart from its rest
    where the next line it reads is another column's or an index entry's
    ("(environ-", then "\\bibstyle ...", and "ment) . . . 873" lines later):
    the piece before the hyphen and the first word of a line after it count
    as the one word ours reads ("environment") where ours has that word
    beyond pdftotext's own copies and lacks both pieces as words. So does
    a word set in the margin and broken there, read at the start of the
    line beside it ("presen- Note that", then "tation environments")."""
    theirs = collections.Counter(words(text))
    spare = collections.Counter({w: n - theirs[w] for w, n in have.items() if n > theirs[w]})
    short = collections.Counter({w: n - have[w] for w, n in theirs.items() if n > have[w]})
    if not spare or not short:
        return text
    edits = []
    taken = set()
    # Each head: its piece, where the piece stands and the stretch its rest
    # is looked for in (from the next line on). A piece in the margin is
    # read beside the line its rest starts or the one after it.
    heads = [(m.group(1), m.start(1), m.end(1), m.end(), m.end() + 5000)
             for m in re.finditer(r"(?<![\w-])([^\W\d_]+)-\n(?!\s*\w)", text)]
    for m in re.finditer(r"(?m)^[^\S\n]*([^\W\d_]+)-[^\S\n]+(?=\w)", text):
        nl = text.find("\n", m.end())
        if nl >= 0:
            second = text.find("\n", nl + 1)
            third = text.find("\n", second + 1) if second >= 0 else -1
            heads.append((m.group(1), m.start(1), m.end(1), nl + 1, third if third >= 0 else len(text)))
    heads.sort(key=lambda h: h[1])
    for piece, at, piece_end, after, until in heads:
        head = piece.lower()
        # A word already taken as another piece's rest is gone: rewriting
        # it too would mangle the text.
        if short[head] <= 0 or at in taken:
            continue
        for r in re.finditer(r"(?m)^[^\w\n]*([^\W\d_]+)", text[after:until]):
            start = after + r.start(1)
            rest = r.group(1).lower()
            if start in taken or short[rest] <= 0 or spare[head + rest] <= 0:
                continue
            short[head] -= 1
            short[rest] -= 1
            spare[head + rest] -= 1
            taken.add(start)
            taken.add(at)
            edits.append((at, piece_end + 1, piece + r.group(1)))
            edits.append((start, start + len(r.group(1)), ""))
            break
    for a, b, t in sorted(edits, reverse=True):
        text = text[:a] + t + text[b:]
    return text


def join_spaced_hyphens(text, have):
    """pdftotext sets apart a hyphen that a name's own spacing draws apart
    from its letters ("KOMA - Script"), where ours reads the one word
    ("KOMA-Script"), or a space before a hyphen in a code listing
    ("Identity -H" in a font list): the two pieces count as that word where
    ours has it beyond pdftotext's own copies. A dash between words ("this
    - that") stays two words, as ours has no such word."""
    theirs = collections.Counter(words(text))
    spare = collections.Counter({w: n - theirs[w] for w, n in have.items() if n > theirs[w]})

    def join(m):
        w = "".join(words(m.group(1) + m.group(2)))
        if spare[w] > 0:
            spare[w] -= 1
            return m.group(1) + m.group(2)
        return m.group(0)

    return re.sub(r"(?<![\w-])([^\W\d_]+) (?:[-\u2010] |[-\u2010])([^\W\d_]+)(?![\w-])", join, text)


def bracket_placeholders(theirs, have):
    """A placeholder's angle brackets in a face whose glyphs map to no
    letters, which pdftotext leaves out ("name" for ⟨name⟩) where ours reads
    them ("hnamei", as both sides spell the brackets): a word pdftotext has
    more often than ours counts as the bracketed one where ours has that
    beyond pdftotext's own copies. A longer one counts so where its first
    word and its last both lack and ours has both bracketed edges
    ("hmember", "namei") to spare, a word between them as it is."""
    want = collections.Counter(theirs)
    spare = collections.Counter({w: n - want[w] for w, n in have.items() if n > want[w]})
    short = collections.Counter({w: n - have[w] for w, n in want.items() if n > have[w]})
    out, i = [], 0
    while i < len(theirs):
        w = theirs[i]
        b = "h" + w + "i"
        if short[w] > 0 and spare[b] > 0:
            short[w] -= 1
            spare[b] -= 1
            out.append(b)
            i += 1
            continue
        # A placeholder of two or three words ("package name"): its first
        # word and its last, each lacking, as ours reads them with their
        # brackets ("hpackage", "namei"); a word between them ("list of
        # pmts") counts as it is.
        for k in (2, 3):
            piece = theirs[i:i + k]
            if len(piece) < k or not (short[piece[0]] > 0 and short[piece[-1]] > 0):
                continue
            first, last = "h" + piece[0], piece[-1] + "i"
            if spare[first] > 0 and spare[last] > 0:
                short[piece[0]] -= 1
                short[piece[-1]] -= 1
                spare[first] -= 1
                spare[last] -= 1
                out += [first] + piece[1:-1] + [last]
                i += k
                break
        else:
            out.append(w)
            i += 1
    return out


def join_lowered_e(text, have):
    """The TeX logo's lowered E in a footnote's small face, which pdftotext
    sets as a line of its own after the logo's line ("LAT X" ... "E"): the
    letter goes back into the nearest such logo above it, where ours has
    the word it makes."""
    lines = text.split("\n")
    for i, line in enumerate(lines):
        if line.strip() != "E":
            continue
        seen = 0
        for j in range(i - 1, -1, -1):
            if not lines[j].strip():
                continue
            m = re.search(r"([^\W\d_]*)T X([^\W\d_]*)", lines[j])
            if m and have[(m.group(1) + "TEX" + m.group(2)).lower()] > 0:
                lines[j] = lines[j][:m.start()] + m.group(1) + "TEX" + m.group(2) + lines[j][m.end():]
                lines[i] = ""
                break
            seen += 1
            if seen == 3:
                break
    return "\n".join(lines)


def drop_bullet_letters(text, md):
    """A slide's list bullet in a face whose triangle pdftotext reads as
    "I" ("I Il faut retourner l'animal."), where ours reads a list item:
    the letter is no word where ours has an item opening with the words
    after it."""
    items = set()
    for m in re.finditer(r"(?m)^\s*(?:[-*+]|\d+[.)])\s+(.+)$", md):
        ws = words(m.group(1))[:3]
        if len(ws) >= 2:
            items.add(tuple(ws))
    if not items:
        return text

    def drop(m):
        ws = words(m.group(2))[:3]
        return m.group(1) + m.group(2) if tuple(ws) in items else m.group(0)

    return re.sub(r"(?m)^(\s*)I\s+(\S.*)$", drop, text)


def join_address_rests(text, have):
    """pdftotext keeps an address that the page breaks at a line's end
    without a hyphen as two words ("https://tex.stackexchange.com/qu",
    "estions/3033/…"), where ours reads the address whole. A line whose
    last word is an address runs on into the next line's first word where
    ours has the two pieces' join as a word and lacks one of the pieces."""
    out = []
    for line in text.split("\n"):
        prev = out[-1].split() if out else []
        if prev and line.strip() and ("://" in prev[-1] or prev[-1].lower().startswith("www.")
                                      or prev[-1].count("/") >= 2):
            a, b = words(prev[-1]), words(line.split()[0])
            if a and b and have[a[-1] + b[0]] > 0 and (have[a[-1]] == 0 or have[b[0]] == 0):
                out[-1] = out[-1].rstrip() + line.lstrip()
                continue
        out.append(line)
    return "\n".join(out)


def md_name(pdf):
    return os.path.basename(pdf) + "." + hashlib.sha1(os.path.abspath(pdf).encode()).hexdigest()[:8] + ".md"


class Converter:
    def __init__(self, build, save_md=None, reuse_md=None):
        self.bench = os.path.abspath(os.path.join(build, "bench", "bench_pdf"))
        self.save_md = save_md
        self.reuse_md = reuse_md

    def md(self, pdf, pages=None):
        if self.reuse_md and not pages:
            with open(os.path.join(self.reuse_md, md_name(pdf)), "rb") as f:
                return markdown_text(f.read().decode("utf-8", "replace"))
        argv = [self.bench, "md", pdf] + ([pages] if pages else [])
        out = subprocess.run(argv, capture_output=True)
        if out.returncode != 0:
            raise RuntimeError(out.stderr.decode("utf-8", "replace").strip())
        if self.save_md and not pages:
            # Two builds' Markdown side by side, to see which documents changed.
            os.makedirs(self.save_md, exist_ok=True)
            with open(os.path.join(self.save_md, md_name(pdf)), "wb") as f:
                f.write(out.stdout)
        return markdown_text(out.stdout.decode("utf-8", "replace"))


SUSPENDING_CONJUNCTIONS = ("und", "oder", "sowie", "bzw", "or", "et", "ou", "y", "o", "e")


def split_suspended_compounds(text, md):
    """pdftotext joins a compound's hyphen left open before a conjunction
    ("Fleisch-" over "und Wurstwaren" read "Fleischund"); ours keeps
    "Fleisch- und". A word of pdftotext's that ends in a conjunction is
    parted so where ours has the two words so, hyphen and all."""
    conj = "|".join(re.escape(c) for c in SUSPENDING_CONJUNCTIONS)
    pairs = set(re.findall(r"(?<![^\W\d_])([^\W\d_]{2,})- (" + conj + r") ", md))

    def part(m):
        w = m.group(0)
        for c in SUSPENDING_CONJUNCTIONS:
            if w.endswith(c) and (w[:-len(c)], c) in pairs:
                return w[:-len(c)] + "- " + c
        return w

    return re.sub(r"[^\W\d_]{4,}", part, text) if pairs else text


def check(pdf, conv, args):
    pages = pdftotext_pages(pdf)
    if pages and not pages[-1].strip():
        pages = pages[:-1]
    if args.max_pages and len(pages) > args.max_pages:
        return None
    theirs_text = body_text(pages, edge_lines_by_place(pdf))
    md_text = conv.md(pdf)
    md = without_line_numbers(md_text)
    ours = words(md)
    have = collections.Counter(ours)
    theirs_text = drop_bullet_letters(join_lowered_e(theirs_text, have), md)
    theirs_text = join_address_rests(theirs_text, have)
    theirs_text = join_spaced_hyphens(theirs_text, have)
    theirs_text = join_hyphen_rests(theirs_text, have)
    theirs_text = split_suspended_compounds(theirs_text, md)
    # A face may map its angle brackets to the older U+2329/U+232A, which
    # words() folds into U+3008/U+3009 as it does the others.
    brackets = bool(re.search("[\u27e8\u3008\u2329]", md))
    theirs = split_raised_marks(words(theirs_text, keep_case=True), have)
    known = collections.Counter(w.lower() for w in theirs)
    theirs = join_split_words(theirs, have, brackets, known)
    theirs = join_lost_letters(theirs, have)
    if brackets:
        theirs = bracket_placeholders(theirs, have)
    want = collections.Counter(theirs)
    kept = sum(min(n, have[w]) for w, n in want.items())
    extra = [w for w, n in have.items() if w not in want and not w.isdigit()]
    short = collections.Counter({w: n - have[w] for w, n in want.items() if n > have[w]})

    def prose_of(text):
        return words("\n".join(l for l in text.split("\n") if not l.lstrip().startswith("|")))

    # A listing's line numbers, which ours keeps beside their code lines and
    # pdftotext reads apart (out of order at times: "\\fi 352 \\fi 350 351"),
    # part every run of three: a sentence is found too where its runs
    # without numbers are found in ours without those line numbers.
    md_listing = without_line_numbers(md_text, listings=True)
    # A list's labels ("[1]", "[12]") that open their entries' lines in
    # ours, where pdftotext reads them apart ("[1] [2] [3]" before the
    # list's head, the entries after it), part the runs alike: the entries
    # are looked for without them too.
    md_listing = re.sub(r"(?m)^(\s*)\[\d{1,3}\][ \t]+(?=\S)", r"\1", md_listing)
    listing_runs, listing_prose = runs(words(md_listing)), runs(prose_of(md_listing))
    all_runs, prose_runs = runs(ours), runs(prose_of(md))
    for t in table_columns(md):
        all_runs |= runs(words(t))

    def found(ws, whole, listing):
        r = runs(ws)
        if sum(x in whole for x in r) * 2 >= len(r):
            return True
        r = runs([w for w in ws if not w.isdigit()])
        return bool(r) and sum(x in listing for x in r) * 2 >= len(r)

    # A sentence is looked for as pdftotext reads it, too, where the joining
    # of its letters set apart changed it: the join takes a word ours has
    # elsewhere ("abc" read as "a b c" in code that ours keeps letter by
    # letter, "\newcommand\txt{a b c d e f g h i}"), which would then
    # lose the sentence ours keeps word for word.
    lacking, in_tables = [], []
    for s in sentences(theirs_text):
        ws = join_split_words(words(s, keep_case=True), have, brackets, known)
        if not runs(ws):
            continue
        raw = words(s)
        forms = [ws] if raw == ws else [ws, raw]
        if not any(found(f, all_runs, listing_runs) for f in forms):
            lacking.append(s)
        elif not any(found(f, prose_runs, listing_prose) for f in forms):
            in_tables.append(s)
    alone = []
    if args.alone:
        for n in range(1, len(pages) + 1):
            page_words = collections.Counter(words(without_line_numbers(conv.md(pdf, str(n)))))
            lost = sum(max(0, c - have[w]) for w, c in page_words.items() if w in want)
            if lost:
                alone.append((n, lost))
    return {
        "pages": len(pages), "words": len(theirs), "kept": kept / len(theirs) if theirs else 1.0,
        "extra": extra, "short": short, "lacking": lacking, "in_tables": in_tables, "alone": alone,
    }


def pdfs(paths):
    for p in paths:
        if os.path.isdir(p):
            for root, _, files in sorted(os.walk(p)):
                for f in sorted(files):
                    if f.lower().endswith(".pdf"):
                        yield os.path.join(root, f)
        else:
            yield p


def main():
    ap = argparse.ArgumentParser(description="share of pdftotext's words our Markdown keeps")
    ap.add_argument("paths", nargs="+")
    ap.add_argument("--build", default="build")
    ap.add_argument("--missing", action="store_true")
    ap.add_argument("--alone", action="store_true")
    ap.add_argument("--max-pages", type=int, default=0)
    ap.add_argument("--save-md", help="folder to write each document's Markdown to")
    ap.add_argument("--reuse-md", help="folder to read each document's Markdown from, as --save-md wrote it,"
                    " instead of converting: a change of this check on readings already made")
    ap.add_argument("--jobs", type=int, default=1, help="documents checked at a time")
    args = ap.parse_args()
    conv = Converter(args.build, args.save_md, args.reuse_md)
    print(f"{'document':<40} {'pages':>5} {'words':>7} {'kept':>7} {'extra':>6} {'lacking':>7} {'alone':>5}")
    total_words = total_kept = total_lacking = total_extra = at_target = counted = 0

    def one(pdf):
        try:
            return check(pdf, conv, args)
        except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
            return e

    # The work is in child processes, so threads are enough to run several;
    # the rows still come in the order of the paths.
    with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
        results = pool.map(lambda p: (p, one(p)), list(pdfs(args.paths)))
        for pdf, r in results:
            report(pdf, r, args)
            if r is None or isinstance(r, Exception):
                continue
            counted += 1
            total_words += r["words"]
            total_kept += r["kept"] * r["words"]
            total_lacking += len(r["lacking"])
            total_extra += len(r["extra"])
            at_target += r["kept"] >= 0.995
    if total_words:
        print(f"{'all':<40} {'':>5} {total_words:>7} {total_kept / total_words:>7.4f} {total_extra:>6} {total_lacking:>7}")
        print(f"documents: {counted}, at 0.995 or more: {at_target}")


def report(pdf, r, args):
    name = os.path.basename(pdf)
    if isinstance(r, Exception):
        print(f"{name:<40} failed: {r}")
        return
    if r is None:
        return
    print(f"{name:<40} {r['pages']:>5} {r['words']:>7} {r['kept']:>7.4f} {len(r['extra']):>6}"
          f" {len(r['lacking']):>7} {len(r['alone']) if args.alone else '-':>5}")
    if args.missing:
        for s in r["lacking"]:
            print(f"    lacks: {s}")
        for s in r["in_tables"]:
            print(f"    only in a table: {s}")
        if r["short"]:
            print("    theirs only: " + " ".join(f"{w}x{n}" if n > 1 else w for w, n in r["short"].most_common(200)))
        if r["extra"]:
            print(f"    ours only: {' '.join(sorted(r['extra'])[:200])}")
        for n, lost in r["alone"]:
            print(f"    page {n} alone keeps {lost} words the document lacks")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
