#!/usr/bin/env python3
"""PDF extraction speed and peak memory: ours beside pdftotext -layout and
mutool draw -F stext on generated PDFs of 1, 50 and 500 pages.

    python3 bench/bench_pdf.py [build folder]    (default: build)
"""
import os
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
bench = os.path.join(build, "bench", "bench_pdf")
env = dict(os.environ, PDFIUM_LIB_PATH=os.path.abspath(os.path.join(build, "cli")))


def run(argv, repeat, tmp):
    """Best wall time and peak resident memory (KiB) over `repeat` runs, as
    GNU time measures them for the program alone."""
    best, peak = None, 0
    stats = os.path.join(tmp, "time.txt")
    for _ in range(repeat):
        start = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", stats] + argv, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        elapsed = time.perf_counter() - start
        with open(stats) as f:
            rss = int(f.read().split()[-1])
        best = elapsed if best is None else min(best, elapsed)
        peak = max(peak, rss)
    return best, peak


with tempfile.TemporaryDirectory() as tmp:
    subprocess.run([bench, "gen", tmp], check=True, env=env)
    print(f"{'pages':>6} {'tool':<10} {'pages/s':>10} {'peak MiB':>9} {'time ratio':>11} {'mem ratio':>10}")
    for n in (1, 50, 500):
        pdf = os.path.join(tmp, f"pages-{n}.pdf")
        repeat = 5 if n < 500 else 2
        tools = {
            "varo": [bench, "run", pdf],
            "pdftotext": ["pdftotext", "-layout", pdf, os.path.join(tmp, "out.txt")],
            "mutool": ["mutool", "draw", "-q", "-F", "stext", "-o", os.path.join(tmp, "out.xml"), pdf],
        }
        results = {name: run(argv, repeat, tmp) for name, argv in tools.items()}
        ours_t, ours_m = results["varo"]
        for name, (t, m) in results.items():
            print(f"{n:>6} {name:<10} {n / t:>10.1f} {m / 1024:>9.1f} {ours_t / t:>11.2f} {ours_m / m:>10.2f}")
