#!/usr/bin/env python3
"""Writes cli/link_order.txt: the functions the program runs on its common
paths, for the linker to lay out side by side; and libs/pdfium/link_order.txt,
those of them that the PDF engine library holds.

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
root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
out_file = os.path.join(root, "cli", "link_order.txt")
engine_out_file = os.path.join(root, "libs", "pdfium", "link_order.txt")
engine_object = "libpdfium.so"


def functions(files, engine=None):
    """Mangled names in the order callgrind first lists them; those of the
    engine library's code are added to `engine` too."""
    names = []
    seen = set()
    for path in files:
        objects = {}  # an object's number to its file, as the file names each once
        current = called = None
        with open(path, errors="replace") as f:
            for line in f:
                m = re.match(r"^(c?)ob=\((\d+)\)(?: (.*))?$", line)
                if m:
                    if m.group(3):
                        objects[m.group(2)] = os.path.basename(m.group(3).strip())
                    if m.group(1):
                        called = objects.get(m.group(2))
                    else:
                        current = objects.get(m.group(2))
                    continue
                m = re.match(r"^(c?)fn=\(\d+\)(?: (.*))?$", line)
                if not m:
                    continue
                # A call's function lies in the object named just before it, or in the caller's own.
                obj = (called or current) if m.group(1) else current
                if m.group(1):
                    called = None
                if not m.group(2):
                    continue
                name = re.sub(r"'\d+$", "", m.group(2).strip())
                if name.startswith("0x"):
                    continue
                # The C++ runtime is linked into both, under the same names: the engine's copy counts
                # for the engine even where the program's ran first.
                if engine is not None and obj == engine_object and name not in engine:
                    engine[name] = None
                if name in seen:
                    continue
                seen.add(name)
                names.append(name)
    return names


def self_costs(path):
    """Instructions each function ran itself (its calls' costs left out), by
    mangled name, from one callgrind file."""
    costs = collections.Counter()
    names = {}  # a function's number to its name, as the file names each once
    current = None
    after_call = False
    with open(path, errors="replace") as f:
        for line in f:
            if line.startswith(("fn=", "cfn=")):
                # A function is named where it first appears, as either.
                m = re.match(r"^c?fn=\((\d+)\)(?: (.*))?$", line)
                if m and m.group(2):
                    names[m.group(1)] = re.sub(r"'\d+$", "", m.group(2).strip())
                if line.startswith("fn="):
                    current = names.get(m.group(1)) if m else None
            elif line.startswith("calls="):
                after_call = True
            elif line[:1].isdigit() or line[:1] in "+-*":
                # The line after a call holds the call's cost, not the function's own.
                if not after_call and current:
                    parts = line.split()
                    if len(parts) > 1 and parts[1].isdigit():
                        costs[current] += int(parts[1])
                after_call = False
    return costs


def child_functions(files):
    """The functions a forked child ran after its fork. A child's callgrind
    file carries its parent's counts from before the fork, so the parent's
    start (its options, its commands' tables, every library's static set-up)
    would count as the child's: a function is left to the parent where the
    child's count is exactly the parent's (`files[0]`) at its end, which is
    what neither ran again after the fork."""
    parent = self_costs(files[0])
    child = set()
    for path in files[1:]:
        for name, cost in self_costs(path).items():
            if cost != parent.get(name, 0):
                child.add(name)
    return child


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
            # A longer document runs what only long ones do (the trims, the tallies past a hundred
            # pages, the page kinds the generator deals out later), composite fonts their own decoding.
            [os.path.join(inputs, "pages-300.pdf"), "-o", os.path.join(tmp, "out") + "/"],
            [os.path.join(inputs, "cid-50.pdf"), "-o", os.path.join(tmp, "out") + "/"],
            [csv],
            [md],
            ["library", "list", "--json"],
        ]
        uses = collections.Counter()
        engine = {}  # in the order first run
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
            for n in functions(files, engine):
                uses[n] += 1
                first.setdefault(n, len(first))
            if args[0].endswith(".pdf"):
                parse_child.update(child_functions(files))
        ordered = sorted(uses, key=lambda n: (n not in parse_child, -uses[n], first[n]))
        with open(out_file, "w") as f:
            f.write("\n".join(ordered) + "\n")
        print(f"{len(ordered)} functions into {os.path.normpath(out_file)}")
        # The engine library's functions in the order they first ran: only the parse child runs them.
        with open(engine_out_file, "w") as f:
            f.write("\n".join(engine) + "\n")
        print(f"{len(engine)} functions into {os.path.normpath(engine_out_file)}")


main()
