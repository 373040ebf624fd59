#!/usr/bin/env python3
"""Writes the EPUB fixtures: one book made by pandoc (a real writer: EPUB 3
with a navigation document, a title page and a picture) and one EPUB 2
book written by hand to hold the package's corner cases."""
import random
import struct
import subprocess
import tempfile
import zipfile
import zlib
from pathlib import Path

here = Path(__file__).resolve().parent


def png(w, h, seed):
    rnd = random.Random(seed)
    raw = b"".join(b"\x00" + rnd.randbytes(w * 3) for _ in range(h))
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


with tempfile.TemporaryDirectory() as tmp:
    t = Path(tmp)
    (t / "fig.png").write_bytes(png(6, 6, 1))
    (t / "book.md").write_text("""---
title: 实验手册
lang: zh-CN
---

# 第一章 准备

本章介绍实验的准备工作。

- 清洗样本
- 记录数据

![流程图](fig.png)

# 第二章 步骤

| 步骤 | 时间 |
|---|---|
| 加热 | 5 分钟 |
""", encoding="utf-8")
    subprocess.run(["pandoc", "book.md", "-o", str(here / "pandoc.epub"), "--resource-path", str(t)],
                   cwd=t, check=True)

opf = """<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>   </dc:title><dc:title>Corner Book</dc:title></metadata>
<manifest>
<item id="c1" href="Text/ch%201.xhtml" media-type="application/xhtml+xml"/>
<item id="toc" href="Text/toc.xhtml" media-type="application/xhtml+xml"/>
<item id="zh" href="Text/mulu.xhtml" media-type="application/xhtml+xml"/>
<item id="c2" href="Text/ch2.xhtml" media-type="application/xhtml+xml"/>
<item id="blank" href="Text/blank.xhtml" media-type="application/xhtml+xml"/>
<item id="i1" href="a/cover.png" media-type="image/png"/>
<item id="i2" href="b/cover.png" media-type="image/png"/>
<item id="css" href="s.css" media-type="text/css"/>
</manifest>
<spine><itemref idref="c1"/><itemref idref="toc"/><itemref idref="ghost"/><itemref idref="zh"/><itemref idref="c2"/><itemref idref="blank"/><itemref idref="css"/></spine>
<guide><reference type="TOC" href="Text/toc.xhtml#start"/></guide>
</package>
"""
head = '<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE html [ <!ENTITY x "y"> ]>\n<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><HEAD><title>t</title></HEAD><body>'
files = {
    "mimetype": "application/epub+zip",
    "META-INF/container.xml": '<?xml version="1.0"?><container xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile media-type="x"/><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>',
    "OEBPS/content.opf": opf,
    "OEBPS/Text/ch 1.xhtml": head + '<header>页眉不是 head</header><nav epub:type="landmarks"><a href="x">L</a></nav><nav><p>保留的导航</p></nav><h1>第一章</h1><p>正文一 &amp; 更多。</p><img src="../a/cover.png" alt="甲"/><img src="missing.png" alt="缺"/></body></html>',
    "OEBPS/Text/toc.xhtml": head + '<p>guide toc page</p></body></html>',
    "OEBPS/Text/mulu.xhtml": head + '<h1>目录</h1><a href="a">一</a><a href="b">二</a></body></html>',
    "OEBPS/Text/ch2.xhtml": head + '<h2>第二章</h2><p>正文二。</p><img src="../b/cover.png" alt="乙"/></body></html>',
    "OEBPS/Text/blank.xhtml": head + '<p>\u200b</p></body></html>',
    "OEBPS/s.css": "p{}",
}
with zipfile.ZipFile(here / "corners.epub", "w", zipfile.ZIP_DEFLATED) as z:
    for name, text in files.items():
        z.writestr(name, text)
    z.writestr("OEBPS/a/cover.png", png(4, 4, 2))
    z.writestr("OEBPS/b/cover.png", png(4, 4, 3))
