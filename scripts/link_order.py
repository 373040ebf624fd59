#!/usr/bin/env python3
"""Writes cli/link_order.txt: the functions the program runs on its common
paths, for the linker to lay out side by side.

    python3 scripts/link_order.py [build folder]     (default: build)

The kernel maps a program's code 64 KiB at a time around each page it first
touches, so a run whose few thousand functions lie scattered over 30 MB of
code holds most of that code in memory. Listed first, they fill a few
megabytes. Each command below runs once under callgrind (valgrind), every
process of it; the functions of the PDF's parse child (the largest process
of them) come first, and among the others a function used by more commands
comes earlier. Names that the code no longer has are skipped by the linker,
so a list that has grown old only lays out less well; run this again after
large changes.
"""
import collections
import os
import re
import subprocess
import sys
import tempfile

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
varo = os.path.join(build, "cli", "varo")
bench_pdf = os.path.join(build, "bench", "bench_pdf")
out_file = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli", "link_order.txt")


def functions(files):
    """Mangled names in the order callgrind first lists them."""
    names = []
    seen = set()
    for path in files:
        with open(path, errors="replace") as f:
            for line in f:
                m = re.match(r"^c?fn=\(\d+\) (.*)$", line)
                if not m:
                    continue
                name = re.sub(r"'\d+$", "", m.group(1).strip())
                if name.startswith("0x") or name in seen:
                    continue
                seen.add(name)
                names.append(name)
    return names


def main():
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, HOME=os.path.join(tmp, "home"), ORAV_ROOT=os.path.join(tmp, "root"),
                   XDG_CONFIG_HOME=os.path.join(tmp, "config"), XDG_DATA_HOME=os.path.join(tmp, "data"),
                   XDG_CACHE_HOME=os.path.join(tmp, "cache"), ORAV_TOKEN="order-token",
                   PDFIUM_LIB_PATH=os.path.dirname(varo))
        for d in ("home", "root", "config", "data", "cache", "in"):
            os.makedirs(os.path.join(tmp, d))
        inputs = os.path.join(tmp, "in")
        subprocess.run([bench_pdf, "gen", inputs], check=True, env=env, stdout=subprocess.DEVNULL)
        csv = os.path.join(inputs, "table.csv")
        with open(csv, "w") as f:
            f.write("name,amount\nrow,1\n")
        md = os.path.join(inputs, "note.md")
        with open(md, "w") as f:
            f.write("# 标题\n\n一段文字 with *words*.\n")
        runs = [
            ["--version"],
            ["--help"],
            [csv, "-o", os.path.join(tmp, "out") + "/"],
            [os.path.join(inputs, "pages-50.pdf"), "-o", os.path.join(tmp, "out") + "/"],
            [csv],
            [md],
            ["library", "list", "--json"],
        ]
        uses = collections.Counter()
        first = {}
        # The PDF's parse child is the largest process of any common command: its functions come first,
        # side by side, and the rest after them.
        parse_child = set()
        for i, args in enumerate(runs):
            prefix = os.path.join(tmp, f"cg{i}")
            subprocess.run(["valgrind", "--tool=callgrind", "--trace-children=yes", "--demangle=no",
                            f"--callgrind-out-file={prefix}.%p", varo] + args,
                           env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            files = sorted((os.path.join(tmp, n) for n in os.listdir(tmp) if n.startswith(f"cg{i}.")),
                           key=lambda p: int(p.rsplit(".", 1)[1]))
            for n in functions(files):
                uses[n] += 1
                first.setdefault(n, len(first))
            if args[0].endswith(".pdf"):
                parse_child.update(functions(files[1:]))
        ordered = sorted(uses, key=lambda n: (n not in parse_child, -uses[n], first[n]))
        with open(out_file, "w") as f:
            f.write("\n".join(ordered) + "\n")
        print(f"{len(ordered)} functions into {os.path.normpath(out_file)}")


main()
