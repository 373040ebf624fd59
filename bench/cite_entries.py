#!/usr/bin/env python3
"""Writes a generated reference library for the citation benches: N entries,
one third Chinese, seven item types, one to five authors, the same every run.

usage: cite_entries.py N OUT_DIR

OUT_DIR/items/NNNN.item.json  one item record per entry (for `varo item cite`)
OUT_DIR/refs.json             the same entries as CSL-JSON (for pandoc)
OUT_DIR/nocite.md             a Markdown text citing every entry (for pandoc)

Compare, in the same run:
  varo item cite --style apa --locale en-US OUT_DIR/items/*.item.json
  pandoc --citeproc -t plain --csl apa.csl --bibliography OUT_DIR/refs.json OUT_DIR/nocite.md
"""
import json
import os
import random
import sys

TYPES = [  # (record type, CSL type)
    ("journalArticle", "article-journal"),
    ("book", "book"),
    ("bookSection", "chapter"),
    ("conferencePaper", "paper-conference"),
    ("thesis", "thesis"),
    ("report", "report"),
    ("webpage", "webpage"),
]
FAMILIES = ["Smith", "Garcia", "Müller", "Okafor", "Tanaka", "Ivanova", "Brown", "Rossi", "Nguyen", "Dubois"]
GIVENS = ["John", "Maria", "Jürgen", "Ada", "Ken", "Olga", "Pat", "Luca", "Anh", "Claire"]
ZH_FAMILIES = ["张", "王", "李", "赵", "陈", "刘", "杨", "黄", "周", "吴"]
ZH_GIVENS = ["伟", "芳", "娜", "敏", "静", "磊", "强", "洋", "晓明", "建国"]
TOPICS = ["reading order", "citation networks", "library metadata", "document layout", "text mining"]
ZH_TOPICS = ["阅读顺序", "引文网络", "图书馆元数据", "版面分析", "文本挖掘"]


def entry(i, rng):
    zh = i % 3 == 0
    rtype, ctype = TYPES[rng.randrange(len(TYPES))]
    authors = []
    for _ in range(rng.randint(1, 5)):
        if zh:
            authors.append({"family": rng.choice(ZH_FAMILIES), "given": rng.choice(ZH_GIVENS)})
        else:
            authors.append({"family": rng.choice(FAMILIES), "given": rng.choice(GIVENS)})
    csl = {"id": "E%04d" % i, "type": ctype, "author": authors}
    if zh:
        csl["title"] = "%s研究之%d" % (rng.choice(ZH_TOPICS), i)
        csl["language"] = "zh-CN"
    else:
        csl["title"] = "A study of %s, part %d" % (rng.choice(TOPICS), i)
        csl["language"] = "en-US"
    year = 1990 + rng.randrange(35)
    csl["issued"] = {"date-parts": [[year]]}
    if ctype in ("article-journal", "paper-conference", "chapter"):
        csl["container-title"] = (rng.choice(["图书馆学刊", "情报学报", "中文信息学报"]) if zh else
                                  rng.choice(["Journal of Examples", "Library Review", "Proceedings of Text"]))
        first = rng.randint(1, 300)
        csl["page"] = "%d-%d" % (first, first + rng.randint(5, 30))
    if ctype == "article-journal":
        csl["volume"] = str(rng.randint(1, 40))
        csl["issue"] = str(rng.randint(1, 12))
    if ctype in ("book", "chapter", "report", "thesis", "paper-conference"):
        csl["publisher"] = (rng.choice(["科学出版社", "北京大学", "商务印书馆"]) if zh else
                            rng.choice(["Example Press", "University of Springfield", "Reading Room Books"]))
        csl["publisher-place"] = rng.choice(["北京", "上海"]) if zh else rng.choice(["London", "Boston"])
    if ctype == "book" and rng.random() < 0.3:
        csl["edition"] = str(rng.randint(2, 5))
    if ctype == "webpage":
        csl["URL"] = "https://example.org/page/%d" % i
        csl["accessed"] = {"date-parts": [[2025, rng.randint(1, 12), rng.randint(1, 28)]]}
    if i % 4 == 0:
        csl["DOI"] = "10.1000/ex.%d" % i
    record = {
        "schema": "varo.item/1",
        "id": csl["id"],
        "type": rtype,
        "added": "2026-01-01T00:00:00Z",
        "modified": "2026-01-01T00:00:00Z",
        "csl": {k: v for k, v in csl.items() if k not in ("id", "type")},
    }
    return record, csl


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    n, out = int(sys.argv[1]), sys.argv[2]
    rng = random.Random(37)
    os.makedirs(os.path.join(out, "items"), exist_ok=True)
    refs = []
    for i in range(n):
        record, csl = entry(i, rng)
        with open(os.path.join(out, "items", "%04d.item.json" % i), "w", encoding="utf-8") as f:
            json.dump(record, f, ensure_ascii=False)
        refs.append(csl)
    with open(os.path.join(out, "refs.json"), "w", encoding="utf-8") as f:
        json.dump(refs, f, ensure_ascii=False)
    with open(os.path.join(out, "nocite.md"), "w", encoding="utf-8") as f:
        f.write('---\nnocite: "@*"\n---\n\nText.\n')


if __name__ == "__main__":
    main()
