#!/usr/bin/env python3
"""Cloud backup beside plain restic on the same files.

Generates a library of FILES files (SIZE bytes in all, 30% of the files
repeating another file's bytes), backs it up with `varo backup run` into
the stand-in cloud, changes 1% of the files and backs up again; then does
the same with `restic backup` into a local repository. Prints time, bytes
uploaded and peak memory of each run and the ratio varo / restic.

    bench/bench_backup.py BUILD_DIR [--files 10000] [--size 2000000000]
"""
import argparse, json, os, random, re, shutil, subprocess, sys, tempfile, time


def timed(cmd, env):
    t = time.monotonic()
    p = subprocess.run(["/usr/bin/time", "-v"] + cmd, env=env, capture_output=True, text=True)
    secs = time.monotonic() - t
    if p.returncode != 0:
        sys.exit(f"{cmd[0]} failed: {p.stderr[-2000:]}")
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", p.stderr).group(1))
    return secs, rss, p.stdout


def make_library(root, files, size):
    rnd = random.Random(42)
    each = max(1, size // files)
    originals = []
    for i in range(files):
        d = os.path.join(root, "docs", f"{i // 100:04d}", f"item{i}")
        os.makedirs(d, exist_ok=True)
        if originals and rnd.random() < 0.3:
            data = rnd.choice(originals)
        else:
            data = rnd.randbytes(each)
            if len(originals) < 200:
                originals.append(data)
        with open(os.path.join(d, f"item{i}.md"), "wb") as f:
            f.write(data)


def change_one_percent(root, files):
    rnd = random.Random(7)
    for i in rnd.sample(range(files), max(1, files // 100)):
        p = os.path.join(root, "docs", f"{i // 100:04d}", f"item{i}", f"item{i}.md")
        with open(p, "ab") as f:
            f.write(rnd.randbytes(4096))


def main():
    a = argparse.ArgumentParser()
    a.add_argument("build")
    a.add_argument("--files", type=int, default=10000)
    a.add_argument("--size", type=int, default=2_000_000_000)
    o = a.parse_args()
    work = tempfile.mkdtemp(prefix="bench-backup-")
    try:
        lib = os.path.join(work, "lib")
        make_library(lib, o.files, o.size)
        root = os.path.join(work, "root")
        os.makedirs(os.path.join(root, "profiles", "default"))
        with open(os.path.join(root, "profiles", "default", "config.toml"), "w") as f:
            f.write(f'[auth]\naccess_token = "vk-standin-bench"\n[account]\nvault_dir = "{lib}"\n')
        port_file = os.path.join(work, "port")
        standin = subprocess.Popen([os.path.join(o.build, "tools", "varo_cloud_standin"), "--port-file", port_file],
                                   stdout=subprocess.DEVNULL)
        while not os.path.exists(port_file) or not open(port_file).read().strip():
            time.sleep(0.05)
        port = open(port_file).read().strip()
        env = dict(os.environ, HOME=os.path.join(work, "home"), ORAV_ROOT=root,
                   ORAV_CLOUD_URL=f"http://127.0.0.1:{port}", ORAV_NO_AUTO_UPDATE="1")
        varo = os.path.join(o.build, "cli", "varo")
        rows = []
        try:
            for label in ("first", "second"):
                if label == "second":
                    change_one_percent(lib, o.files)
                secs, rss, out = timed([varo, "backup", "run", "--json"], env)
                res = json.loads(out.strip().splitlines()[-1])
                rows.append(("varo", label, secs, res["bytes_added"], rss))
        finally:
            standin.terminate()
            standin.wait()
        # The peer on the same files (the changed ones included), from scratch.
        shutil.rmtree(lib)
        make_library(lib, o.files, o.size)
        repo = os.path.join(work, "repo")
        renv = dict(os.environ, RESTIC_PASSWORD="bench", RESTIC_CACHE_DIR=os.path.join(work, "rcache"))
        # Timed too: varo's first run makes its repository inside the run.
        init_secs, _, _ = timed(["restic", "init", "-r", repo], renv)
        forget_secs = {}
        for label in ("first", "second"):
            if label == "second":
                change_one_percent(lib, o.files)
            secs, rss, out = timed(["restic", "backup", "-r", repo, "--json", lib], renv)
            summary = [json.loads(l) for l in out.splitlines() if '"summary"' in l][-1]
            rows.append(("restic", label, secs, summary["data_added"], rss))
            # The same retention as a varo run keeps, as a second peer figure.
            fsecs, _, _ = timed(["restic", "forget", "-r", repo, "--keep-last", "1", "--keep-hourly", "24",
                                 "--keep-daily", "7", "--keep-weekly", "4"], renv)
            forget_secs[label] = fsecs
        print(f"{o.files} files, {o.size} bytes, 30% duplicate content; load {os.getloadavg()[0]:.1f}")
        print(f"{'who':8}{'run':8}{'seconds':>10}{'uploaded':>14}{'peak KB':>10}")
        for who, label, secs, up, rss in rows:
            print(f"{who:8}{label:8}{secs:10.2f}{up:14}{rss:10}")
        for label in ("first", "second"):
            v = next(r for r in rows if r[0] == "varo" and r[1] == label)
            r = next(r for r in rows if r[0] == "restic" and r[1] == label)
            print(f"ratio {label}: time {v[2] / r[2]:.2f}x, uploaded {v[3] / max(1, r[3]):.2f}x, "
                  f"peak memory {v[4] / r[4]:.2f}x")
            if label == "second":
                print(f"ratio second against restic backup + forget ({r[2]:.2f} s + {forget_secs[label]:.2f} s): "
                      f"time {v[2] / (r[2] + forget_secs[label]):.2f}x")
            if label == "first":
                print(f"ratio first against restic init + backup ({init_secs:.2f} s + {r[2]:.2f} s): "
                      f"time {v[2] / (init_secs + r[2]):.2f}x")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
