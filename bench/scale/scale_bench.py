#!/usr/bin/python3
# Drops of 10, 50 and 150 photos, each on a freshly started program with WebP selected: per drop
# the wall time (from the drop reaching the page to the last file written), the time per photo,
# when the first file was written, the peak resident memory of the UI process and of the web
# process, and the CPU time each had used by the end (steadier than wall time on a busy machine).
# With a second program (the code before a change), the same drops on it, and the figures side
# by side. Then the program killed (SIGKILL) at several moments of a 10-photo drop:
# how long its web process runs on after it.
#
# Usage (on a display of its own, scripts/with-xvfb): scale_bench.py DROP PROGRAM [BEFORE]
# Environment: RIVELLO_BENCH_BEFORE  the program before a change, when BEFORE is not given
#              RIVELLO_SCALE_DROPS  the drop sizes (default "10 50 150")
#              RIVELLO_SCALE_KILLS  seconds into the drop at which it is killed (default
#                                   "4 8 12 16 20 24"; "" for none)
#              RIVELLO_BENCH_LIMIT_GB  a drop whose program grows past this many GB of resident
#                                      memory is stopped and reported as such (default 8)
import os
import shutil
import sys
import tempfile
from pathlib import Path

here = Path(__file__).resolve().parent
sys.path.insert(0, str(here.parent / "convert"))
from drop_bench import measure_drop  # noqa: E402

drop, programs = sys.argv[1], {"after": sys.argv[2]}
before = sys.argv[3] if len(sys.argv) > 3 else os.environ.get("RIVELLO_BENCH_BEFORE")
if before:
    programs = {"before": before, **programs}
sizes = [int(n) for n in os.environ.get("RIVELLO_SCALE_DROPS", "10 50 150").split()]
limit = float(os.environ.get("RIVELLO_BENCH_LIMIT_GB", "8")) * 1e9
photos = [l for l in (here / "photos.txt").read_text().splitlines() if l and not l.startswith("#")]
for p in photos:
    if not Path(p).is_file():
        sys.exit(f"missing {p} (./scripts/bootstrap installs the wallpaper packages)")

print(f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at the start (MB, GB: 10^6, 10^9 bytes)",
      flush=True)
figures = {}  # (program, size) -> seconds per photo, peak web bytes
for name, program in programs.items():
    for n in sizes:
        chosen = [photos[i % len(photos)] for i in range(n)]
        megabytes = sum(Path(p).stat().st_size for p in chosen) / 1e6
        work = Path(tempfile.mkdtemp(prefix="rivello-scale-"))
        try:
            r = measure_drop(program, drop, work, chosen, limit=limit)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        head = f"{name:6} {n:4} photos ({megabytes:5.0f} MB):"
        memory = f"peak UI {r.get('ui', 0) / 1e6:5.0f} MB, web {r.get('web', 0) / 1e6:5.0f} MB"
        if r["error"]:
            when = f" at {r['over'] - r['start']:.0f} s" if r["over"] else ""
            print(f"{head} {r['error']}{when}; {memory}", flush=True)
            continue
        times = sorted(t - r["start"] for t in r["written"].values())
        wall = times[-1]
        figures[name, n] = (wall / n, r["web"])
        cpu = f"CPU UI {r['ui_cpu']:5.1f} s, web {r['web_cpu']:6.1f} s"
        print(f"{head} {wall:6.1f} s, {wall / n:5.2f} s per photo, first file written at {times[0]:5.1f} s; {memory}; {cpu}",
              flush=True)

kills = [float(t) for t in os.environ.get("RIVELLO_SCALE_KILLS", "4 8 12 16 20 24").split()]
for name, program in programs.items():
    if not kills:
        break
    chosen = [photos[i % len(photos)] for i in range(10)]
    ran_on = []
    for at in kills:
        work = Path(tempfile.mkdtemp(prefix="rivello-scale-"))
        try:
            r = measure_drop(program, drop, work, chosen, kill_at=at)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        ran_on.append("(drop over first)" if "ran_on" not in r else "over 60 s" if r["ran_on"] is None
                      else f"{r['ran_on']:.1f} s")
    print(f"{name:6} killed at {', '.join(f'{t:g}' for t in kills)} s into a 10-photo drop: "
          f"the web process ran on {', '.join(ran_on)}", flush=True)

print("targets:")
if ("after", 150) in figures:
    web = figures["after", 150][1]
    print(f"  150-photo drop, web process peak {web / 1e9:.2f} GB (at most 2.5 GB): {'met' if web <= 2.5e9 else 'NOT met'}")
if ("after", 150) in figures and ("after", 10) in figures:
    ratio = figures["after", 150][0] / figures["after", 10][0]
    print(f"  time per photo, 150 against 10 photos: {ratio:.2f}x (at most 1.2x): {'met' if ratio <= 1.2 else 'NOT met'}")
if ("after", 10) in figures and ("before", 10) in figures:
    ratio = figures["after", 10][0] / figures["before", 10][0]
    print(f"  10-photo drop against before: {ratio:.2f}x (at most 1.0x): {'met' if ratio <= 1.0 else 'NOT met'}")
