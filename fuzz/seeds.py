#!/usr/bin/env python3
"""Writes the small seed inputs of the fuzz harnesses into fuzz/corpus/.

Every seed is made here (or by pandoc and pdftoppm from text made here), so
the corpus can be regenerated. Harnesses whose first byte picks a reader get
that byte in front of the file.
"""
import io
import os
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

TOP = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(TOP, "corpus")


def put(harness, name, data):
    d = os.path.join(CORPUS, harness)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def zipped(entries):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in entries:
            z.writestr(name, text)
    return buf.getvalue()


def cfb(streams):
    """A compound file whose root storage holds `streams` (name, bytes), each
    stored in regular sectors (the header's mini cut-off is 0)."""
    sec = 512
    lengths = [(len(d) + sec - 1) // sec for _, d in streams]
    dir_secs = (len(streams) + 1 + 3) // 4
    fat_secs = 1
    while fat_secs * 128 < fat_secs + dir_secs + sum(lengths):
        fat_secs += 1
    total = fat_secs + dir_secs + sum(lengths)
    fat = [0xFFFFFFFF] * (fat_secs * 128)
    for i in range(fat_secs):
        fat[i] = 0xFFFFFFFD
    for i in range(dir_secs):
        n = fat_secs + i
        fat[n] = n + 1 if i + 1 < dir_secs else 0xFFFFFFFE
    body = bytearray(sec * total)
    starts = []
    nxt = fat_secs + dir_secs
    for (name, data), count in zip(streams, lengths):
        starts.append(nxt if count else 0xFFFFFFFE)
        for k in range(count):
            fat[nxt + k] = nxt + k + 1 if k + 1 < count else 0xFFFFFFFE
        off = sec * nxt
        body[off:off + len(data)] = data
        nxt += count
    for i, v in enumerate(fat):
        struct.pack_into("<I", body, 4 * i, v)

    def entry(idx, name, kind, right, child, start, size):
        off = sec * fat_secs + 128 * idx
        raw = name.encode("utf-16-le")
        body[off:off + len(raw)] = raw
        struct.pack_into("<HBB", body, off + 0x40, len(raw) + 2, kind, 1)
        struct.pack_into("<III", body, off + 0x44, 0xFFFFFFFF, right, child)
        struct.pack_into("<II", body, off + 0x74, start, size)

    for idx in range(len(streams) + 1, dir_secs * 4):
        struct.pack_into("<III", body, sec * fat_secs + 128 * idx + 0x44, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
    entry(0, "Root Entry", 5, 0xFFFFFFFF, 1 if streams else 0xFFFFFFFF, 0xFFFFFFFE, 0)
    for i, (name, data) in enumerate(streams):
        entry(i + 1, name, 2, i + 2 if i + 1 < len(streams) else 0xFFFFFFFF, 0xFFFFFFFF, starts[i], len(data))
    head = bytearray(512)
    head[0:8] = bytes([0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1])
    struct.pack_into("<HHHHH", head, 0x18, 0x3E, 3, 0xFFFE, 9, 6)
    struct.pack_into("<IIIIIIII", head, 0x2C, fat_secs, fat_secs, 0, 0, 0xFFFFFFFE, 0, 0xFFFFFFFE, 0)
    for i in range(109):
        struct.pack_into("<I", head, 0x4C + 4 * i, i if i < fat_secs else 0xFFFFFFFF)
    return bytes(head + body)


def biff(records):
    return b"".join(struct.pack("<HH", t, len(b)) + b for t, b in records)


def workbook():
    def short_string(s):
        return struct.pack("<BB", len(s), 0) + s.encode("latin-1")

    def long_string(s):
        return struct.pack("<HB", len(s), 0) + s.encode("latin-1")

    bof = struct.pack("<HHHHII", 0x0600, 0x0005, 0, 0, 0, 0)
    sheet_bof = struct.pack("<HHHHII", 0x0600, 0x0010, 0, 0, 0, 0)
    sst = struct.pack("<II", 2, 2) + long_string("name") + long_string("price")
    globals_ = [(0x0809, bof), (0x0042, struct.pack("<H", 1252)), (0x0085, b""), (0x00FC, sst), (0x000A, b"")]
    head_len = sum(4 + len(b) for t, b in globals_) + len(short_string("Prices"))
    globals_[2] = (0x0085, struct.pack("<IBB", head_len, 0, 0) + short_string("Prices"))
    cells = [
        (0x0809, sheet_bof),
        (0x0200, struct.pack("<IIHHH", 0, 2, 0, 2, 0)),
        (0x00FD, struct.pack("<HHHI", 0, 0, 15, 0)),
        (0x00FD, struct.pack("<HHHI", 0, 1, 15, 1)),
        (0x0204, struct.pack("<HHH", 1, 0, 15) + long_string("tea")),
        (0x0203, struct.pack("<HHHd", 1, 1, 15, 4.5)),
        (0x027E, struct.pack("<HHHI", 2, 1, 15, (7 << 2) | 2)),
        (0x0205, struct.pack("<HHHBB", 2, 0, 15, 1, 0)),
        (0x000A, b""),
    ]
    return biff(globals_ + cells)


def pdf(objects):
    out = bytearray(b"%PDF-1.5\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for o in offsets:
        out += b"%010d 00000 n \n" % o
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def stream(data, extra=b""):
    return b"<< /Length %d %s >>\nstream\n" % (len(data), extra) + data + b"\nendstream"


def pdf_seeds():
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
    text = b"BT /F1 12 Tf 72 720 Td (Hello seed world) Tj 0 -16 Td (Second line, fi ligature) Tj ET"
    plain = pdf([
        b"<< /Type /Catalog /Pages 2 0 R /Outlines 6 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> /Annots [8 0 R] >>",
        stream(text),
        font,
        b"<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>",
        b"<< /Title (Start) /Parent 6 0 R /Dest [3 0 R /XYZ 0 792 0] >>",
        b"<< /Type /Annot /Subtype /Link /Rect [72 700 200 730] /A << /S /URI /URI (https://example.com/) >> >>",
    ])
    pixels = zlib.compress(bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255]))
    drawn = b"q 0.5 w 72 600 m 300 600 l S 100 0 0 100 72 400 cm /Im1 Do Q q /Fm1 Do Q " + text
    pictures = pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>",
        b"<< /Type /Page /Parent 2 0 R /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> /XObject << /Im1 6 0 R /Fm1 7 0 R >> >> >>",
        stream(drawn),
        font,
        stream(pixels, b"/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
                       b"/BitsPerComponent 8 /Filter /FlateDecode"),
        stream(b"BT /F1 9 Tf 72 300 Td (In a form) Tj ET",
               b"/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >>"),
    ])
    return plain, pictures


def png(width, height, rgb):
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def readers_seeds():
    """Hand-made inputs of the readers pandoc does not write (first byte: the reader)."""
    put("readers", "doc.typ", b'\x05= Title\n\nSome *bold* and _emph_ text.#footnote[A note.]\n\n'
        b'- one\n- two\n\n#table(columns: 2, [a], [b], [1], [2])\n\n#figure(image("a.png"), caption: [Cap])\n')
    put("readers", "cues.srt", b'\x07' + "1\n00:00:01,000 --> 00:00:02,500\n补水。\nNorth Pond\n\n"
        "2\n00:00:03,000 --> 00:00:04,000\n<i>second</i>\n".encode())
    put("readers", "cues.vtt", bytes([7 + 19 * 2]) + b'WEBVTT\n\n00:01.000 --> 00:02.000\nHello <b>there</b>\n')
    put("readers", "cues.ass", bytes([7 + 19 * 1]) + b'[Script Info]\nTitle: x\n\n[Events]\nFormat: Layer, Start, '
        b'End, Style, Text\nDialogue: 0,0:00:01.00,0:00:02.00,Default,{\\i1}Hi{\\i0}\\Nthere\n')
    mail = ("From: A <a@example.com>\r\nTo: b@example.com\r\nSubject: =?UTF-8?B?5rWL6K+V?=\r\n"
            "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
            "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
            "<p>Hello =E4=B8=96</p>\r\n--b1\r\nContent-Type: image/png; name=\"a.png\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n--b1--\r\n")
    put("readers", "mail.eml", b'\x08' + mail.encode())
    put("readers", "page.mht", b'\x0b' + ("MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"m\"; "
        "type=\"text/html\"\r\n\r\n--m\r\nContent-Type: text/html\r\nContent-Location: https://example.com/\r\n\r\n"
        "<html><body><h1>T</h1><p>text <img src=\"a.png\"></p></body></html>\r\n--m\r\n"
        "Content-Type: image/png\r\nContent-Location: https://example.com/a.png\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n--m--\r\n").encode())
    put("readers", "page.webarchive", b'\x0a<?xml version="1.0"?><plist version="1.0"><dict><key>WebMainResource</key>'
        b'<dict><key>WebResourceData</key><data>PGgxPlQ8L2gxPjxwPnRleHQ8L3A+</data><key>WebResourceMIMEType</key>'
        b'<string>text/html</string><key>WebResourceURL</key><string>https://example.com/</string></dict>'
        b'</dict></plist>')
    put("readers", "notes.enex", b'\x0c<?xml version="1.0"?><en-export><note><title>N</title><content><![CDATA['
        b'<en-note><div>text <b>bold</b></div><en-todo checked="true"/>done</en-note>]]></content>'
        b'<created>20240101T000000Z</created></note></en-export>')
    put("readers", "draw.svg", b'\x0f<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><title>T</title>'
        b'<text x="1" y="5">label</text><rect width="5" height="5"/></svg>')
    put("readers", "refs.bib", b'\x10@article{k1, author = {Doe, Jane and {\\"U}ber, A.}, title = {A {Title}},'
        b' journal = {J}, year = 2020, pages = {1--2}}\n@string{j = "Jour"}\n@book{k2, title = j # " x"}\n')
    put("readers", "refs.ris", b'\x11TY  - JOUR\nAU  - Doe, Jane\nTI  - A title\nPY  - 2020\nSN  - 1234-5678\nER  - \n')
    put("readers", "refs.nbib", bytes([131])  # 131 % 19 == 17, high bit: the PubMed form
        + b'PMID- 1\nTI  - A title\nAU  - Doe J\nDP  - 2020\n\n')
    put("readers", "box.mbox", b'\x12From a@example.com Mon Jan  1 00:00:00 2024\nFrom: a@example.com\nSubject: one\n\n'
        b'body one\n>From here\n\nFrom b@example.com Mon Jan  1 00:00:00 2024\nSubject: two\n\nbody two\n')


def main():
    with tempfile.TemporaryDirectory() as tmp:
        md = os.path.join(tmp, "s.md")
        with open(md, "w") as f:
            f.write("# Title\n\nSome *text* with a [link](https://example.com).\n\n- one\n- two\n\n"
                    "| a | b |\n|---|---|\n| 1 | 2 |\n\n$x^2$\n")
        made = {}
        for ext in ("docx", "pptx", "odt", "epub"):
            out = os.path.join(tmp, "s." + ext)
            subprocess.run(["pandoc", md, "--metadata", "title=Seed", "-o", out], check=True)
            made[ext] = open(out, "rb").read()
        # The text readers' seeds: pandoc writes each from the same source (first byte: the reader).
        for pick, writer, name in ((0, "fb2", "book.fb2"), (1, "asciidoc", "doc.adoc"), (2, "latex", "doc.tex"),
                                   (3, "org", "doc.org"), (4, "rst", "doc.rst"), (6, "rtf", "doc.rtf"),
                                   (9, "ipynb", "doc.ipynb")):
            out = subprocess.run(["pandoc", md, "-s", "--metadata", "title=Seed", "-t", writer],
                                 check=True, capture_output=True).stdout
            put("readers", name, bytes([pick]) + out)
        plain, pictures = pdf_seeds()
        put("pdf", "text-outline-link.pdf", plain)
        put("pdf", "picture-form-path.pdf", pictures)
        pdf_path = os.path.join(tmp, "p.pdf")
        open(pdf_path, "wb").write(plain)
        for kind in ("jpeg", "tiff"):
            subprocess.run(["pdftoppm", "-" + kind, "-r", "6", "-singlefile", pdf_path, os.path.join(tmp, "img")],
                           check=True)
            ext = "jpg" if kind == "jpeg" else "tif"
            put("image", "page." + ext, open(os.path.join(tmp, "img." + ext), "rb").read())

    xlsx = zipped([
        ("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
         'content-types"><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-'
         'officedocument.spreadsheetml.sheet.main+xml"/></Types>'),
        ("_rels/.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
         'relationships"><Relationship Id="r1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
         'relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>'),
        ("xl/workbook.xml", '<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/'
         '2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>'
         '<sheet name="One" sheetId="1" r:id="rId1"/></sheets></workbook>'),
        ("xl/_rels/workbook.xml.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/'
         'package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/'
         'officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>'),
        ("xl/worksheets/sheet1.xml", '<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/'
         'spreadsheetml/2006/main"><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>name</t></is></c>'
         '<c r="B1"><v>4.5</v></c></row><row r="2"><c r="A2" t="b"><v>1</v></c></row></sheetData></worksheet>'),
    ])
    ods = zipped([
        ("mimetype", "application/vnd.oasis.opendocument.spreadsheet"),
        ("content.xml", '<?xml version="1.0"?><office:document-content xmlns:office="urn:oasis:names:tc:'
         'opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
         'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet>'
         '<table:table table:name="One"><table:table-row><table:table-cell><text:p>a</text:p></table:table-cell>'
         '<table:table-cell table:number-columns-repeated="2"><text:p>b</text:p></table:table-cell>'
         '</table:table-row></table:table></office:spreadsheet></office:body></office:document-content>'),
    ])
    # zip: the first byte picks docx, pptx, odt, odp, ods, epub, xlsx.
    for i, (name, data) in enumerate([("docx", made["docx"]), ("pptx", made["pptx"]), ("odt", made["odt"]),
                                      ("ods", ods), ("epub", made["epub"]), ("xlsx", xlsx)]):
        selector = {"docx": 0, "pptx": 1, "odt": 2, "ods": 4, "epub": 5, "xlsx": 6}[name]
        put("zip", "seed." + name, bytes([selector]) + data)

    word = b"Hello from Word 97.\rSecond paragraph\x07cell\x07\x07\r" * 4
    fib = bytearray(1024)
    struct.pack_into("<HH", fib, 0, 0xA5EC, 0x00C1)
    doc = cfb([("WordDocument", bytes(fib) + word), ("1Table", bytes(64))])
    xls = cfb([("Workbook", workbook())])
    ppt = cfb([("PowerPoint Document", bytes(16)), ("Current User", bytes(32))])
    put("cfb", "streams.cfb", b"\x00" + xls)
    put("cfb", "word.doc", b"\x01" + doc)
    put("cfb", "slides.ppt", b"\x02" + ppt)

    # The hostile inputs of the end-to-end tests seed their readers too.
    hostile = os.path.join(TOP, "..", "cli", "dispatch", "testdata", "hostile")
    for harness, prefix, name in (("cfb", b"\x00", "cfb-sibling-cycle.doc"), ("pdf", b"", "pdf-page-tree-cycle.pdf"),
                                  ("pdf", b"", "pdf-jpeg-65535sq-dangling-link.pdf")):
        put(harness, name, prefix + open(os.path.join(hostile, name), "rb").read())

    put("csv", "plain.csv", b"\x00name,price,note\ntea,4.5,\"said \"\"hi\"\"\"\ncake,3,\"two\nlines\"\n")
    put("csv", "semicolons.csv", b"\x00a;b;c\n1;2;3\n\xef\xbb\xbf\n")
    put("csv", "tabs.tsv", b"\x01a\tb\n1\t2\n")
    put("csv", "utf16.csv", b"\x00" + "\ufeffx,y\n中,文\n".encode("utf-16-le"))

    put("html", "article.html", '<!doctype html><html><head><meta charset="utf-8"><title>T</title></head><body>'
        '<article><h1>Head</h1><p>Text &amp; <b>bold</b> <a href="/x">link</a></p><ul><li>a<li>b</ul>'
        '<table><tr><th>h</th></tr><tr><td>1</td></tr></table><pre><code>code()</code></pre>'
        '<img src="a.png" alt="pic"><blockquote>q</blockquote></article></body></html>')
    put("html", "gbk.html", b'<html><head><meta http-equiv="Content-Type" content="text/html; charset=gbk">'
        b'</head><body><p>\xd6\xd0\xce\xc4</p><script>x()</script><style>p{}</style></body></html>')

    put("image", "rgb.png", png(3, 2, [10, 200, 30]))

    put("records", "record.json", b'\x00{"id":"a1","n":1,"f":1.5e3,"list":[true,null,"\\u00e9"],"o":{"k":"v"}}')
    put("records", "record.toml", b'\x01title = "x"\n[table]\nn = 1\nlist = [1, 2]\nwhen = 1979-05-27T07:32:00Z\n')
    put("records", "front.md", b'\x02---\ntitle: "A: b"\ntags: [x, y]\ndate: 2024-01-02\n---\nBody\n')
    put("records", "library.md", b'\x03---\ntitle: T\nauthors:\n  - A\n  - B\n---\ntext\n')

    readers_seeds()
    return 0


if __name__ == "__main__":
    sys.exit(main())
