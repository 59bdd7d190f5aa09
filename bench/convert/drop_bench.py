#!/usr/bin/python3
# The program as it ships, WebP selected (its start state): the photos dropped on its window at
# once; the wall time from the drop reaching the page (its first console line of the drop) to the
# last file written, and when each file's encoding ended (its target line) and its file appeared.
# Usage: drop_bench.py PROGRAM DROP WORKDIR PHOTO...
import os
import shutil
import subprocess
import sys
import threading
import time
from pathlib import Path

program, drop, work = sys.argv[1], sys.argv[2], Path(sys.argv[3])
photos = sys.argv[4:]
work.mkdir(parents=True, exist_ok=True)
paths = []
for i, p in enumerate(photos):
    dest = work / f"photo{i}.jpg"
    shutil.copyfile(p, dest)
    paths.append(dest)
targets = [p.with_suffix(".webp") for p in paths]

lines = []  # (arrival time, text)
proc = subprocess.Popen([program], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def read():
    for line in proc.stdout:
        lines.append((time.monotonic(), line.rstrip("\n")))


threading.Thread(target=read, daemon=True).start()
try:
    end = time.monotonic() + 30
    while not any("rivello: page started" in t for _, t in lines):
        if time.monotonic() > end:
            sys.exit("the page did not start")
        time.sleep(0.05)
    time.sleep(1)  # the subscription goes out after the first draw
    seen = len(lines)
    subprocess.run([drop, "^Rivello$", "300", "300", *map(str, paths)], check=True)
    written = {}
    end = time.monotonic() + 300
    while len(written) < len(targets) and time.monotonic() < end:
        now = time.monotonic()
        for t in targets:
            if t not in written and t.exists():
                written[t] = now
        time.sleep(0.005)
    if len(written) < len(targets):
        sys.exit(f"only {len(written)} of {len(targets)} files written")
    drop_lines = lines[seen:]
    start = next(at for at, text in drop_lines if "CONSOLE LOG" in text)
    last = max(written.values())
    print(f"program: drop to last file written: {last - start:.2f} s")
    for t, p in zip(targets, paths):
        encoded = next((at for at, text in drop_lines if text.endswith(str(t))), None)
        enc = f"{encoded - start:.2f} s" if encoded else "?"
        print(f"program: {p.name} ({os.path.getsize(p) / 1e6:.1f} MB): encoded at {enc}, written at {written[t] - start:.2f} s")
finally:
    proc.terminate()
    proc.wait(10)
