#!/usr/bin/env python3
"""Emits a C++ source holding the program the embedded script engine runs:
PREAMBLE.js, then citeproc-js with the few edits below, then GLUE.js. The
ES2015 constructs are written as ES5.1, as they were for the interpreter used
before, so that the processor's text stays the one the test suite measured.

usage: embed_citeproc.py PREAMBLE.js CITEPROC.js GLUE.js OUTPUT.cpp

When CITEPROC.js does not exist the output says the engine is unavailable.
"""
import os
import re
import sys

# (old, new, expected count): each must match exactly so a new upstream
# release that moves the code fails the build loudly instead of misbehaving.
EDITS = [
    ('token.decorations.filter(o => o[0] === "@vertical-align")',
     'token.decorations.filter(function (o) { return o[0] === "@vertical-align"; })', 1),
    ('input = input.filter(o => {', 'input = input.filter(function (o) {', 1),
    ('        return ret;\n    });\n\n    this.tmp.container_item_pos = {};',
     '        return ret;\n    }.bind(this));\n\n    this.tmp.container_item_pos = {};', 1),
    ('for (var obj of values) {\n                if (!obj.numeric) obj.plural = 0;\n            }',
     'for (var obj_i = 0; obj_i < values.length; obj_i++) {\n'
     '                if (!values[obj_i].numeric) values[obj_i].plural = 0;\n            }', 1),
    ('`${num.particle}${num.value}`', '("" + num.particle + num.value)', 1),
    ('pkey = `${pkey} ${nameobj["non-dropping-particle"]}`;',
     'pkey = pkey + " " + nameobj["non-dropping-particle"];', 1),
    # Attributes of the root element that the processor has no handler for
    # (a namespace declaration, an option of a newer CSL) are passed over, as
    # they are on every other element; called blindly they stopped the
    # processor with "cannot read property 'call' of undefined".
    ('            CSL.Attributes[attrname].call(dummy, this, attributes[attrname]);',
     '            if (CSL.Attributes[attrname]) CSL.Attributes[attrname].call(dummy, this, attributes[attrname]);',
     1),
    # A formatting value no output format knows (font-style="bold") is passed
    # over the same way; kept, it failed the same way when rendered.
    ('            if (attributes[key]) {\n                ret.push([key, attributes[key]]);',
     '            if (attributes[key]) {\n'
     '                if ((key + "/" + attributes[key]) in CSL.Output.Formats.html) ret.push([key, attributes[key]]);',
     1),
]


def main():
    preamble_js, citeproc_js, glue_js, output = sys.argv[1:5]
    if not os.path.exists(citeproc_js):
        with open(output, "w", encoding="utf-8") as out:
            out.write("// Generated: citeproc-js was not installed when the build was configured.\n")
            out.write('#include "libs/kiv-cite/engine/citeproc_source.h"\n\n')
            out.write("namespace kiv::cite::engine {\n")
            out.write("std::string citeproc_source() { return {}; }\n")
            out.write("bool citeproc_available() { return false; }\n}  // namespace kiv::cite::engine\n")
        return
    src = open(citeproc_js, encoding="utf-8").read()
    for old, new, count in EDITS:
        found = src.count(old)
        if found != count:
            sys.exit("embed_citeproc: expected %d of %r, found %d" % (count, old[:60], found))
        src = src.replace(old, new)
    # Block-scoped declarations in these functions are never shadowed or
    # captured in loops, so function-scoped ones behave the same.
    src = re.sub(r"^(\s*)let ", r"\1var ", src, flags=re.M)
    src = src.replace("module.exports = CSL", "")
    src = open(preamble_js, encoding="utf-8").read() + "\n" + src
    src += "\n" + open(glue_js, encoding="utf-8").read()
    # Raw string chunks keep each literal well under compiler limits.
    delim = "cpjs"
    assert (")" + delim + '"') not in src
    step = 60000
    with open(output, "w", encoding="utf-8") as out:
        out.write("// Generated from citeproc-js; do not edit.\n")
        out.write('#include "libs/kiv-cite/engine/citeproc_source.h"\n\n')
        out.write("namespace kiv::cite::engine {\nstatic const char* const kChunks[] = {\n")
        n = 0
        for i in range(0, len(src), step):
            out.write('R"%s(%s)%s",\n' % (delim, src[i:i + step], delim))
            n += 1
        out.write("};\n")
        out.write("std::string citeproc_source() {\n  std::string s;\n")
        out.write("  for (const char* c : kChunks) s += c;\n  return s;\n}\n")
        out.write("bool citeproc_available() { return true; }\n}  // namespace kiv::cite::engine\n")


if __name__ == "__main__":
    main()
