#!/usr/bin/env python3
"""Writes sample.msg: an Outlook message file laid out as Outlook lays it out.

No tool on this machine writes .msg files, so this script writes the OLE
compound file by hand: 512-byte sectors, a mini stream (64-byte sectors) for
streams under 4096 bytes, and a balanced red-black directory tree per storage
(siblings ordered by name length, then by upper-cased name). The message has
recipients, a plain and an HTML body, a picture, a document, and an attached
message stored as a nested storage.

Run: python3 make_msg.py  (writes sample.msg beside this script)
"""
import os
import struct
import zlib

SECTOR = 512
MINI = 64
CUTOFF = 4096
END, FREE, FATSECT = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD


def png_1x1():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    ihdr = struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)
    idat = zlib.compress(b"\x00\xff\x00\x00")
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def utf16(s):
    return s.encode("utf-16-le")


def fixed_table(header, values):
    out = bytearray(header)
    for pid, ptype, value in values:
        out += struct.pack("<IIQ", (pid << 16) | ptype, 6, value)
    return bytes(out)


def text(pid, s):
    return (f"__substg1.0_{pid:04X}001F", utf16(s))


def binary(pid, data):
    return (f"__substg1.0_{pid:04X}0102", data)


FILETIME_2024 = (1709618828 + 11644473600) * 10000000  # 2024-03-05T06:07:08Z


def message_tree():
    root = {
        "__properties_version1.0": fixed_table(32, [(0x3FFD, 3, 65001), (0x0039, 0x40, FILETIME_2024)]),
    }
    for name, data in [
        text(0x0037, "项目周报：第 12 周"),
        text(0x0042, "张三"),
        text(0x5D02, "zhangsan@example.com"),
        text(0x0E04, "李四; 王五"),
        text(0x1000, "各位好：\r\n\r\n本周完成了接口设计，下周开始联调。\r\n\r\n张三\r\n"),
        binary(0x1013, "<html><body><p>各位好：</p><p>本周完成了<b>接口设计</b>。</p></body></html>".encode()),
    ]:
        root[name] = data
    recipients = [("李四", "lisi@example.com", 1), ("王五", "wangwu@example.com", 2), ("Audit", "audit@example.com", 3)]
    for i, (name, address, kind) in enumerate(recipients):
        root[f"__recip_version1.0_#{i:08X}"] = {
            "__properties_version1.0": fixed_table(8, [(0x0C15, 3, kind)]),
            **dict([text(0x3001, name), text(0x39FE, address)]),
        }
    root["__attach_version1.0_#00000000"] = {
        "__properties_version1.0": fixed_table(8, [(0x3705, 3, 1)]),
        **dict([text(0x3707, "架构图.png"), text(0x370E, "image/png"), binary(0x3701, png_1x1())]),
    }
    root["__attach_version1.0_#00000001"] = {
        "__properties_version1.0": fixed_table(8, [(0x3705, 3, 1)]),
        **dict([text(0x3707, "会议纪要.docx"), binary(0x3701, b"PK\x03\x04" + b"\x00" * 5000)]),
    }
    inner = {
        "__properties_version1.0": fixed_table(24, []),
        **dict([text(0x0037, "原始邮件"), text(0x1000, "被转发的正文")]),
    }
    root["__attach_version1.0_#00000002"] = {
        "__properties_version1.0": fixed_table(8, [(0x3705, 3, 5)]),
        **dict([text(0x3001, "原始邮件")]),
        "__substg1.0_3701000D": inner,
    }
    root["__nameid_version1.0"] = {"__substg1.0_00020102": b"", "__substg1.0_00030102": b"", "__substg1.0_00040102": b""}
    return root


def cfb_key(name):
    return (len(name), name.upper())


def write_cfb(tree):
    entries = []  # dicts: name, type, data, children ids, left/right/child

    def add(name, node):
        idx = len(entries)
        e = {"name": name, "left": FREE, "right": FREE, "child": FREE}
        entries.append(e)
        if isinstance(node, dict):
            e["type"] = 5 if idx == 0 else 1
            kids = [add(k, v) for k, v in sorted(node.items(), key=lambda kv: cfb_key(kv[0]))]

            def balance(ids):
                if not ids:
                    return FREE
                mid = len(ids) // 2
                entries[ids[mid]]["left"] = balance(ids[:mid])
                entries[ids[mid]]["right"] = balance(ids[mid + 1:])
                return ids[mid]

            e["child"] = balance(kids)
        else:
            e["type"] = 2
            e["data"] = node
        return idx

    add("Root Entry", tree)

    mini = bytearray()
    minifat = []
    big = []  # (entry, data)
    for e in entries:
        if e["type"] != 2:
            continue
        data = e["data"]
        if len(data) == 0:
            e["start"], e["size"] = END, 0
        elif len(data) < CUTOFF:
            first = len(mini) // MINI
            n = (len(data) + MINI - 1) // MINI
            minifat += [first + k + 1 for k in range(n - 1)] + [END]
            mini += data + b"\x00" * (n * MINI - len(data))
            e["start"], e["size"] = first, len(data)
        else:
            big.append((e, data))

    def sectors(n):
        return (n + SECTOR - 1) // SECTOR

    dir_bytes = 128 * len(entries)
    dir_secs = sectors(dir_bytes)
    minifat_secs = sectors(4 * len(minifat))
    mini_secs = sectors(len(mini))
    big_secs = sum(sectors(len(d)) for _, d in big)
    fat_secs = 1
    while fat_secs * (SECTOR // 4) < fat_secs + dir_secs + minifat_secs + mini_secs + big_secs:
        fat_secs += 1
    assert fat_secs <= 109
    fat = [FATSECT] * fat_secs
    chains = {}

    def chain(n):
        start = len(fat)
        if n == 0:
            return END
        fat.extend(start + k + 1 for k in range(n - 1))
        fat.append(END)
        return start

    dir_start = chain(dir_secs)
    minifat_start = chain(minifat_secs) if minifat_secs else END
    mini_start = chain(mini_secs) if mini_secs else END
    entries[0]["start"], entries[0]["size"] = mini_start, len(mini)
    body = bytearray()
    for e, data in big:
        e["start"], e["size"] = chain(sectors(len(data))), len(data)
    fat += [FREE] * (fat_secs * (SECTOR // 4) - len(fat))

    directory = bytearray()
    for e in entries:
        name = utf16(e["name"]) + b"\x00\x00"
        assert len(name) <= 64
        rec = name + b"\x00" * (64 - len(name))
        rec += struct.pack("<HBB", len(name), e["type"], 1)
        rec += struct.pack("<III", e["left"], e["right"], e["child"])
        rec += b"\x00" * 16 + b"\x00" * 4 + b"\x00" * 16
        rec += struct.pack("<IIL", e.get("start", 0) if e["type"] != 1 else 0, e.get("size", 0), 0)
        assert len(rec) == 128
        directory += rec
    directory += b"\x00" * (dir_secs * SECTOR - len(directory))
    for off in range(dir_bytes, len(directory), 128):  # unused slots link nowhere
        directory[off + 0x44:off + 0x50] = struct.pack("<III", FREE, FREE, FREE)

    def pad(b):
        return bytes(b) + b"\x00" * (-len(b) % SECTOR)

    body += pad(b"".join(struct.pack("<I", v) for v in fat))
    body += directory
    if minifat_secs:
        mf = minifat + [FREE] * (minifat_secs * SECTOR // 4 - len(minifat))
        body += pad(b"".join(struct.pack("<I", v) for v in mf))
    body += pad(mini)
    for _, data in big:
        body += pad(data)

    header = bytearray(SECTOR)
    header[0:8] = bytes([0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1])
    struct.pack_into("<HHHHH", header, 0x18, 0x3E, 3, 0xFFFE, 9, 6)
    struct.pack_into("<IIIIIIIII", header, 0x2C, fat_secs, dir_start, 0, CUTOFF, minifat_start, minifat_secs,
                     END, 0, 0)
    # The header's own table of FAT sectors.
    for i in range(109):
        struct.pack_into("<I", header, 0x4C + 4 * i, i if i < fat_secs else FREE)
    return bytes(header) + bytes(body)


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "sample.msg"), "wb") as f:
        f.write(write_cfb(message_tree()))
