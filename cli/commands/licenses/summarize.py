#!/usr/bin/env python3
"""Makes the licence summary that `varo licenses` prints, as a C++ unit.

usage: summarize.py components.tsv out.cpp
"""
import collections
import json
import sys

COPYLEFT = ("GPL", "LGPL", "AGPL", "MPL", "CPAL", "EPL")
URL = "https://varo.app/licenses"


def main(src, out):
    totals = collections.Counter()
    groups = collections.Counter()
    for line in open(src, encoding="utf-8"):
        line = line.rstrip("\n")
        if not line or line.startswith("#"):
            continue
        eco, _name, lic = line.split("\t")
        if eco not in ("cpp", "npm"):
            sys.exit(f"{src}: unknown ecosystem {eco!r}")
        totals[eco] += 1
        groups[lic] += 1
    summary = {
        "url": URL,
        "generator": "cli/commands/licenses/summarize.py",
        "totals": {"cpp": totals["cpp"], "npm": totals["npm"]},
        "license_groups": [
            {"license": lic, "count": n, "copyleft": any(w in lic for w in COPYLEFT)}
            for lic, n in sorted(groups.items(), key=lambda kv: (-kv[1], kv[0]))
        ],
    }
    text = json.dumps(summary, ensure_ascii=False, indent=1)
    with open(out, "w", encoding="utf-8") as f:
        f.write("// Generated from cli/commands/licenses/components.tsv; do not edit.\n")
        f.write("namespace varo::cli {\nextern const char* const kLicensesSummary;\n")
        f.write('const char* const kLicensesSummary = R"json(' + text + ')json";\n}\n')


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
