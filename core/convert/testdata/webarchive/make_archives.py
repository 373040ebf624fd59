#!/usr/bin/env python3
"""Writes a Safari-style web archive (binary property list, written by
Python's plistlib) and an MHTML archive (MIME multipart/related, written by
Python's email package) holding one page and its pictures."""
import email.policy
import plistlib
import random
import struct
import zlib
from email.message import EmailMessage
from pathlib import Path

here = Path(__file__).resolve().parent


def png(w, h, seed):
    rnd = random.Random(seed)
    raw = b"".join(b"\x00" + rnd.randbytes(w * 3) for _ in range(h))
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


page = """<html><head><meta charset="gbk"><title>存档页</title></head><body>
<h1>存档页</h1><p>第一段文字，介绍实验。</p>
<p><img src="https://example.org/img/a.png" alt="甲"></p>
<p><img src="https://example.org/other/a.png?v=2" alt="乙"></p>
<p><img src="https://example.org/img/a.png.big" alt="丙"></p>
<p><img src="pic" alt="丁"></p>
</body></html>"""

archive = {
    "WebMainResource": {
        "WebResourceData": page.encode("gbk"),
        "WebResourceMIMEType": "text/html",
        "WebResourceTextEncodingName": "GBK",
        "WebResourceURL": "https://example.org/page.html",
    },
    "WebSubresources": [
        {"WebResourceURL": "https://example.org/img/a.png", "WebResourceMIMEType": "image/png",
         "WebResourceData": png(4, 4, 1)},
        {"WebResourceURL": "https://example.org/other/a.png?v=2", "WebResourceMIMEType": "image/png",
         "WebResourceData": png(4, 4, 2)},
        {"WebResourceURL": "https://example.org/img/a.png.big", "WebResourceMIMEType": "image/jpeg",
         "WebResourceData": b"\xff\xd8\xff\xe0 not really a jpeg"},
        {"WebResourceURL": "https://example.org/style.css", "WebResourceMIMEType": "text/css",
         "WebResourceData": b"p{}"},
        {"WebResourceURL": "pic", "WebResourceMIMEType": "image/x-unknown", "WebResourceData": b"??"},
    ],
}
(here / "page.webarchive").write_bytes(plistlib.dumps(archive, fmt=plistlib.FMT_BINARY))
(here / "page_xml.webarchive").write_bytes(plistlib.dumps(archive, fmt=plistlib.FMT_XML))

m = EmailMessage(policy=email.policy.SMTP)
m["Subject"] = "saved page"
m["MIME-Version"] = "1.0"
m.make_related()
html = EmailMessage()
html.set_content("<html><body><h1>MHTML 页面</h1><p>正文。</p><img src=\"images/b.png\" alt=\"相对\">"
                 "<img src=\"cid:chart@x\" alt=\"引用\"></body></html>", subtype="html", cte="quoted-printable")
html["Content-Location"] = "https://example.org/docs/index.html"
m.attach(html)
one = EmailMessage()
one.set_content(png(4, 4, 3), maintype="image", subtype="png")
one["Content-Location"] = "https://example.org/docs/images/b.png"
m.attach(one)
two = EmailMessage()
two.set_content(png(4, 4, 4), maintype="image", subtype="png")
two["Content-ID"] = "<chart@x>"
m.attach(two)
(here / "page.mhtml").write_bytes(m.as_bytes())
