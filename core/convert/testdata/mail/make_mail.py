#!/usr/bin/env python3
"""Writes the mail fixtures with Python's own email package, the way real
mail programs encode them (encoded words, base64 parts, multipart trees)."""
import random
import email.policy
import zlib
import struct
from email.message import EmailMessage
from email.headerregistry import Address, Group
from pathlib import Path

here = Path(__file__).resolve().parent


def png(w, h, seed):
    # A tiny valid PNG of random-looking pixels (incompressible enough to
    # stay over the size below which pictures keep their own format).
    rnd = random.Random(seed)
    raw = b"".join(b"\x00" + rnd.randbytes(w * 3) for y in range(h))
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def rich():
    m = EmailMessage(policy=email.policy.SMTP)
    m["Subject"] = "项目周报：第 3 周"
    m["From"] = Address("张三", addr_spec="zhang@example.org")
    m["To"] = [Address("", addr_spec="li@example.org"), Address("Wang Wu", addr_spec="wang@example.org")]
    m["Cc"] = Group("team", [Address("Zhao", addr_spec="zhao@example.org")])
    m["Date"] = "Tue, 01 Aug 2023 10:20:30 +0800"
    m.set_content("大家好，\n\n本周完成了数据清洗。\nFrom now on we meet on Fridays.\n")
    m.add_alternative("<html><body><p>大家好，</p><p><b>HTML</b> version</p></body></html>", subtype="html")
    m.add_attachment(png(8, 8, 1), maintype="image", subtype="png", filename="chart [v2].png")
    m.add_attachment(b"%PDF-1.4\n% tiny\n", maintype="application", subtype="pdf", filename="report<final>.pdf")
    m.add_attachment(png(120, 40, 2), maintype="image", subtype="png", filename="photo.png")
    m.add_attachment(b"xyz", maintype="image", subtype="x-icon", filename="odd.ico")
    return m


def html_only():
    m = EmailMessage(policy=email.policy.SMTP)
    m["Subject"] = "HTML only"
    m["From"] = "news@example.org"
    m["Date"] = "Wed, 2 Aug 2023 08:00:00 -0500"
    m.set_content("<html><head><style>p{}</style></head><body><p>First &amp; foremost</p>"
                  "<p>Second<br>line</p><script>x()</script></body></html>", subtype="html")
    return m


def plain(subject, body):
    m = EmailMessage(policy=email.policy.SMTP)
    m["Subject"] = subject
    m["From"] = "a@example.org"
    m["Date"] = "Thu, 3 Aug 2023 09:00:00 +0000"
    m.set_content(body)
    m.add_attachment(png(4, 4, 3), maintype="image", subtype="png", filename="p.png")
    return m


(here / "rich.eml").write_bytes(rich().as_bytes())
(here / "html_only.eml").write_bytes(html_only().as_bytes())

mbox = b""
mbox += b"From a@example.org Thu Aug  3 09:00:00 2023\n" + plain("One", "first\n>From the start\n>>From two\n").as_bytes(policy=email.policy.default.clone(linesep="\n")) + b"\n"
mbox += b"From broken Thu Aug  3 09:00:00 2023\n" + b"\x00\x00 not a message at all\n\n"
mbox += b"From b@example.org Thu Aug  3 10:00:00 2023\n" + plain("Two\x07bell", "second\nFrom here on, same message\n").as_bytes(policy=email.policy.default.clone(linesep="\n")) + b"\n"
(here / "box.mbox").write_bytes(mbox)
msg = rich().as_bytes()
(here / "apple.emlx").write_bytes(str(len(msg)).encode() + b"\n" + msg + b"<?xml version=\"1.0\"?><plist/>\n")
