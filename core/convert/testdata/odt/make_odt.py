#!/usr/bin/env python3
"""Writes the ODT and RTF fixtures with pandoc (a real writer) from one rich
source: three heading levels, nested lists, a table, styled runs, a link, a
footnote, a picture with a caption, an equation and Chinese text."""
import random
import shutil
import struct
import subprocess
import tempfile
import zlib
from pathlib import Path

here = Path(__file__).resolve().parent
rtf_dir = here.parent / "rtf"


def png(w, h, seed):
    rnd = random.Random(seed)
    raw = b"".join(b"\x00" + rnd.randbytes(w * 3) for _ in range(h))

    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


SOURCE = """---
title: 实验报告
author: 张三
---

# 第一章 概述

这是一段**加粗**、*斜体*和~~删除~~的文字，另见[示例网站](https://example.com/)。[^1]

## 1.1 列表

- 苹果
  - 红富士
  - 国光
- 香蕉

1. 第一步
2. 第二步

### 1.1.1 表格

| 名称 | 数量 |
|------|------|
| 甲 | 1 |
| 乙 | 2 |

![示意图](fig.png)

质能方程 $E = mc^2$ 与根式 $\\sqrt{x+1}$。

[^1]: 脚注的内容。
"""

with tempfile.TemporaryDirectory() as tmp:
    t = Path(tmp)
    (t / "fig.png").write_bytes(png(8, 8, 1))
    (t / "src.md").write_text(SOURCE, encoding="utf-8")
    subprocess.run(["pandoc", "src.md", "-o", "pandoc.odt"], cwd=t, check=True)
    shutil.copy(t / "pandoc.odt", here / "pandoc.odt")
    if rtf_dir.is_dir():
        subprocess.run(["pandoc", "-s", "src.md", "-o", "pandoc.rtf"], cwd=t, check=True)
        shutil.copy(t / "pandoc.rtf", rtf_dir / "pandoc.rtf")
