#!/usr/bin/env python3
"""PDF extraction speed and peak memory: ours beside pdftotext -layout and
mutool draw -F stext on generated PDFs of 1 to 3,000 pages in simple
fonts, of 50 and 500 pages in composite (CID) fonts and of 50 pages over
drawings of 40,000 strokes each, all in one run.

    python3 bench/bench_pdf.py [build folder] [runs] [sizes]
                               (default: build, 5, 1,50,300,500,1000,3000)

Rows per page count:
  varo        `bench_pdf run`: the engine library, extraction and layout in
              one process (what the conversion does, without its set-up)
  varo-cli    the whole `varo X.pdf -o out/` command: start-up, the parse in
              its child process, Markdown and front matter written to a file
  pdftotext   `pdftotext -layout X.pdf out.txt`
  mutool      `mutool draw -F stext -o out.xml X.pdf`, which walks the same
              glyphs through the same library as our engine
Times are medians of the runs, peaks the largest resident size of any run;
the ratios are ours (varo, varo-cli) over each peer.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
bench = os.path.abspath(os.path.join(build, "bench", "bench_pdf"))
varo = os.path.abspath(os.path.join(build, "cli", "varo"))


def run(argv, tmp, env):
    """Median wall time and peak resident memory (KiB) over `runs` runs, as
    GNU time measures them for the program and its children."""
    times, peak = [], 0
    stats = os.path.join(tmp, "time.txt")
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", stats] + argv, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        times.append(time.perf_counter() - start)
        with open(stats) as f:
            peak = max(peak, int(f.read().split()[-1]))
    return statistics.median(times), peak


with tempfile.TemporaryDirectory() as tmp:
    # The command runs signed in, in a data root and home of its own.
    env = dict(os.environ, PDFIUM_LIB_PATH=os.path.join(os.path.dirname(varo)),
               ORAV_ROOT=os.path.join(tmp, "root"), HOME=os.path.join(tmp, "home"), ORAV_TOKEN="test-token")
    subprocess.run([bench, "gen", tmp], check=True, env=env)
    print(f"{'file':<14} {'tool':<10} {'seconds':>8} {'pages/s':>9} {'peak MiB':>9}"
          f" {'varo/tool':>10} {'cli/tool':>9} {'mem varo/tool':>14}")
    sizes = [int(a) for a in sys.argv[3].split(",")] if len(sys.argv) > 3 else [1, 50, 300, 500, 1000, 3000]
    for name, n in [("pages", n) for n in sizes] + [("cid", 50), ("cid", 500), ("drawn", 50)]:
        pdf = os.path.join(tmp, f"{name}-{n}.pdf")
        out = os.path.join(tmp, "out")
        tools = {
            "varo": [bench, "run", pdf],
            "varo-cli": ["sh", "-c", f'rm -rf "{out}" && exec "{varo}" "{pdf}" -o "{out}/"'],
            "pdftotext": ["pdftotext", "-layout", pdf, os.path.join(tmp, "out.txt")],
            "mutool": ["mutool", "draw", "-q", "-F", "stext", "-o", os.path.join(tmp, "out.xml"), pdf],
        }
        results = {tool: run(argv, tmp, env) for tool, argv in tools.items()}
        ours_t, ours_m = results["varo"]
        cli_t = results["varo-cli"][0]
        for tool, (t, m) in results.items():
            print(f"{name + '-' + str(n) + '.pdf':<14} {tool:<10} {t:>8.3f} {n / t:>9.1f} {m / 1024:>9.1f}"
                  f" {ours_t / t:>10.2f} {cli_t / t:>9.2f} {ours_m / m:>14.2f}")
