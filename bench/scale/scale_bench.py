#!/usr/bin/python3
# Drops of 10, 50, 150 and 500 photos, each on a freshly started program with WebP selected, and
# one 85-megapixel PNG written as PNG in place (PNG chosen in the panel as a user chooses it).
# Per drop: the wall time (from the drop reaching the page to the last file written), the time
# per photo, when the first file was written, the CPU time each process had used by then; the
# peak resident memory of the UI process and of the web process, sampled on until 20 s after the
# list is drawn (the list's first row seen in the window's accessibility tree), and the web
# process's peak until the last file was written; the web process's main thread (the page's script
# thread) CPU time in those 20 s; the UI process's size when idle (page started, before the drop)
# and at the end (20 s after the list is drawn).
# With a second program (the code before a change), the same drops on it, side by side. Then the
# program killed (SIGKILL) at several moments of a 10-photo drop: how long its web process runs on
# after it. Last, the memory and speed targets, met or not.
#
# Usage (on a display and an accessibility bus of its own: scripts/with-xvfb dbus-run-session --):
#   scale_bench.py DROP PROGRAM [BEFORE]
# Environment: RIVELLO_BENCH_BEFORE  the program before a change, when BEFORE is not given
#              RIVELLO_SCALE_DROPS  the drops (default "10 50 150 500 png": photo counts, and
#                                   "png" for the 85 MP PNG)
#              RIVELLO_SCALE_KILLS  seconds into the drop at which it is killed (default
#                                   "4 8 12 16 20 24"; "" for none)
#              RIVELLO_BENCH_LIMIT_GB  a drop whose program grows past this many GB of resident
#                                      memory is stopped and reported as such (default 8)
#              RIVELLO_BENCH_CACHE  where the 85 MP PNG is kept between runs (default
#                                   ~/.cache/rivello/bench; making it takes a minute or two)
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

here = Path(__file__).resolve().parent
sys.path.insert(0, str(here.parent / "convert"))
from drop_bench import measure_drop  # noqa: E402

SETTLE = 20  # seconds sampled on after the list is drawn
PNG_SOURCE = "/usr/share/wallpapers/Volna/contents/images/5120x2880.jpg"
PNG_SIZE = (12288, 6912)

drop, programs = sys.argv[1], {"after": sys.argv[2]}
before = sys.argv[3] if len(sys.argv) > 3 else os.environ.get("RIVELLO_BENCH_BEFORE")
if before:
    programs = {"before": before, **programs}
drops = os.environ.get("RIVELLO_SCALE_DROPS", "10 50 150 500 png").split()
for d in drops:
    if d != "png" and not d.isdigit():
        sys.exit(f"RIVELLO_SCALE_DROPS: {d!r} is neither a photo count nor png")
limit = float(os.environ.get("RIVELLO_BENCH_LIMIT_GB", "8")) * 1e9
cache = Path(os.environ.get("RIVELLO_BENCH_CACHE", Path.home() / ".cache" / "rivello" / "bench"))
photos = [l for l in (here / "photos.txt").read_text().splitlines() if l and not l.startswith("#")]
for p in photos + ([PNG_SOURCE] if "png" in drops else []):
    if not Path(p).is_file():
        sys.exit(f"missing {p} (./scripts/bootstrap installs the wallpaper packages)")


def big_png():
    """A wallpaper photo scaled up to 12288x6912 (85 MP) and written as an RGB PNG, kept in the
    cache. GdkPixbuf scales it in memory; ImageMagick's Debian policy sends an image this large
    to its disk cache, which takes many minutes."""
    w, h = PNG_SIZE
    path = cache / f"{Path(PNG_SOURCE).parent.parent.parent.name}-{w}x{h}.png"
    if not path.is_file():
        cache.mkdir(parents=True, exist_ok=True)
        print(f"making {path} (a minute or two)", flush=True)
        part = path.with_suffix(".part")
        subprocess.run(["/usr/bin/python3", "-c", f"""
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
GdkPixbuf.Pixbuf.new_from_file_at_scale({PNG_SOURCE!r}, {w}, {h}, False).savev({str(part)!r}, "png", ["compression"], ["6"])
"""], check=True)
        part.rename(path)
    return path


def mb(n):
    return f"{n / 1e6:5.0f} MB"


print(f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at the start (MB, GB: 10^6, 10^9 bytes)",
      flush=True)
results = {}  # (drop, program name) -> (record, drop bytes)
for d in drops:
    if d == "png":
        chosen = [str(big_png())]
        what = f"{'85 MP PNG':>11}"
        options = {"suffix": ".png", "target_suffix": None, "choose": "PNG"}
    else:
        n = int(d)
        chosen = [photos[i % len(photos)] for i in range(n)]
        what = f"{n:4} photos"
        options = {}
    size = sum(Path(p).stat().st_size for p in chosen)
    for name, program in programs.items():
        work = Path(tempfile.mkdtemp(prefix="rivello-scale-"))
        try:
            r = measure_drop(program, drop, work, chosen, limit=limit, settle=SETTLE,
                             timeout=max(1800, 8 * len(chosen)), **options)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        results[d, name] = r, size
        head = f"{name:6} {what} ({size / 1e6:5.0f} MB):"
        memory = f"peak UI {mb(r.get('ui', 0))}, web {mb(r.get('web', 0))}"
        if "web_at_written" in r:
            memory += f" ({mb(r['web_at_written'])} until the last file was written)"
        idle = f"UI idle {mb(r['ui_idle'])}" if "ui_idle" in r else ""
        if "ui_after" in r:
            idle += f", {SETTLE} s after the list {mb(r['ui_after'])}"
        if r["error"]:
            when = f" at {r['over'] - r['start']:.0f} s" if r["over"] else ""
            print(f"{head} {r['error']}{when}; {memory}; {idle}", flush=True)
            continue
        times = sorted(t - r["start"] for t in r["written"].values())
        wall = times[-1]
        cpu = f"CPU UI {r['ui_cpu']:5.1f} s, web {r['web_cpu']:6.1f} s"
        listed = (f"list drawn at {r['listed'] - r['start']:6.1f} s, web main thread {r['web_main_cpu']:4.1f} s CPU "
                  f"in the {SETTLE} s after it")
        unwritten = f" ({r['unwritten']} not written: the list was drawn without them)" if r.get("unwritten") else ""
        print(f"{head} {wall:6.1f} s{unwritten}, {wall / len(chosen):5.2f} s per file, first file written at {times[0]:5.1f} s; "
              f"{cpu}; {listed}; {memory}; {idle}", flush=True)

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


def verdict(ok):
    return "met" if ok else "NOT met"


def target(d, text, value, bound, show):
    """One target on the after program's drop d: value(record, drop bytes) at most bound(…)."""
    if (d, "after") not in results:
        return
    r, size = results[d, "after"]
    if r["error"]:
        print(f"  {text}: NOT met (the drop did not finish: {r['error']})")
        return
    v, b = value(r, size), bound(r, size)
    print(f"  {text}: {show(v)} (at most {show(b)}): {verdict(v <= b)}")


def label(d):
    return "85 MP PNG" if d == "png" else f"{d}-photo drop"


def gb(n):
    return f"{n / 1e9:.2f} GB"


print("targets:")
for d in ("150", "500", "png"):
    target(d, f"{label(d)}, UI peak", lambda r, s: r["ui"], lambda r, s: 400e6, lambda v: f"{v / 1e6:.0f} MB")
target("150", f"150-photo drop, web peak until {SETTLE} s after the list", lambda r, s: r["web"], lambda r, s: 2.0e9, gb)
target("500", f"500-photo drop, web peak until {SETTLE} s after the list", lambda r, s: r["web"],
       lambda r, s: s + 1.3e9, gb)
if ("150", "before") in results and ("150", "after") in results:
    (rb, sb), (ra, sa) = results["150", "before"], results["150", "after"]
    if rb["error"] or ra["error"]:
        print("  150-photo drop, time per photo against before: NOT met (a drop did not finish)")
    else:
        ratio = max(ra["written"].values()) - ra["start"]
        ratio /= max(rb["written"].values()) - rb["start"]
        print(f"  150-photo drop, time per photo against before: {ratio:.2f}x (at most 1.05x): {verdict(ratio <= 1.05)}")
for d in drops:
    target(d, f"{label(d)}, UI {SETTLE} s after the list against idle", lambda r, s: r["ui_after"] - r["ui_idle"],
           lambda r, s: 50e6, lambda v: f"{v / 1e6:+.0f} MB")
