#!/usr/bin/python3
# The program as it ships, cut short: killed in the middle of a drop, and its web process killed
# under its window.
# - A drop of photos converted in place (JPG chosen), the program killed (SIGKILL) as soon as the
#   first photo has been replaced: that photo is a whole, valid JPEG of the same size in pixels,
#   the photos not reached are untouched, no temporary file is left beside them, and the web
#   process ends after its program.
# - The web process killed from outside: the program says so on its error stream, the window's
#   page comes back, and a drop after that converts.
# - The web process killed on every load: the page is loaded again three times within the
#   minute, then the program says that it stops, and the window stays open without a page.
#
# Usage (under scripts/with-xvfb and dbus-run-session, which give it a display and the
# accessibility bus): interrupted_test.py PROGRAM DROP
#   DROP  the drop harness (tests/support/drop_files)
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import page_view  # noqa: E402
import program  # noqa: E402

PROGRAM, DROP = sys.argv[1:3]
APP = "rivello"
# Real photos from Debian packages (plasma-workspace-wallpapers), 4 MP each: large enough that
# each takes a noticeable time to convert.
PHOTOS = [f"/usr/share/wallpapers/{name}/contents/images/2560x1600.jpg"
          for name in ("Autumn", "BytheWater", "ColdRipple", "ColorfulCups", "EveningGlow")]
SMALL = "/usr/share/go-1.19/src/image/testdata/video-001.png"
EMPTY_TEXT = "拖入图片文件开始处理"
FAILED = []


def check(ok, what):
    if not ok:
        FAILED.append(what)
        print("FAIL:", what, flush=True)
    return ok


def wait_until(what, probe, seconds=60, interval=0.1):
    """probe()'s first truthy answer; past `seconds`, page_view.WaitTimeout names `what`."""
    return page_view.wait_for(what, probe, page_view.deadline(seconds), interval=interval)


def children(pid, name):
    """PIDs of the processes started by pid whose name begins with `name` (15 characters at most)."""
    out = subprocess.run(["ps", "-o", "pid=,comm=", "--ppid", str(pid)], capture_output=True, text=True).stdout
    return [int(p) for p, comm in (line.split(None, 1) for line in out.splitlines()) if comm.startswith(name[:15])]


def running(pid):
    try:
        return Path(f"/proc/{pid}/stat").read_text().split(") ")[1][0] != "Z"
    except OSError:
        return False


def dimensions(path):
    """(width, height) of a JPEG by the system's own decoder, or None when it does not decode whole."""
    done = subprocess.run(["djpeg", "-pnm", str(path)], capture_output=True)
    if done.returncode != 0 or done.stderr:
        return None
    _, width, height = done.stdout.split(maxsplit=3)[:3]
    return int(width), int(height)


def page_starts(run):
    return run.log().count("rivello: page started")


def web_process(run):
    return wait_until("the program's web process", lambda: children(run.process.pid, "WebKitWebProcess"))[0]


def shown(project):
    """A reader of the window for wait_until: `project` of the document's nodes."""
    return lambda: project(page_view.read(APP))


def shows_text(text):
    return shown(lambda nodes: any(n["text"] == text for n in nodes))


def choose(label):
    """Clicks the output format's item and waits until it is the one checked."""
    item = wait_until(f"the item {label}", shown(lambda nodes: next(
        (n for n in nodes if n["role"] == "radio button" and n["name"] == label), None)))
    x, y, w, h = item["box"]
    subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2)], check=True)
    time.sleep(0.1)
    subprocess.run(["xdotool", "click", "1"], check=True)
    wait_until(f"{label} checked", shown(lambda nodes: any(
        n["role"] == "radio button" and n["name"] == label and n["checked"] for n in nodes)))


def drop(paths):
    subprocess.run([DROP, "^Rivello$", "300", "300", *map(str, paths)], check=True)


def killed_mid_drop(work):
    folder = work / "in-place"
    folder.mkdir()
    paths = []
    for i, source in enumerate(PHOTOS):
        paths.append(folder / f"photo{i}.jpg")
        shutil.copyfile(source, paths[-1])
    inodes = {p: p.stat().st_ino for p in paths}
    (work / "killed").mkdir()
    with program.running(PROGRAM, work / "killed") as run:
        web = web_process(run)
        choose("JPG")
        drop(paths)
        # A replaced file is a new file under the old name.
        first = wait_until("the first photo written", lambda: next(
            (p for p in paths if p.stat().st_ino != inodes[p]), None), seconds=180, interval=0.002)
        run.process.send_signal(signal.SIGKILL)
        run.process.wait()
        killed = time.monotonic()
        wait_until("the web process to end after its program", lambda: not running(web), seconds=60)
        print(f"the web process ended {time.monotonic() - killed:.2f} s after its program was killed", flush=True)

    check(dimensions(first) == dimensions(PHOTOS[paths.index(first)]),
          f"{first.name}, written before the kill, is a whole JPEG of its photo's size")
    check(first.read_bytes() != Path(PHOTOS[paths.index(first)]).read_bytes(), f"{first.name} was converted")
    untouched = [p for p in paths if p.read_bytes() == Path(PHOTOS[paths.index(p)]).read_bytes()]
    for p in paths:
        if p not in untouched:
            check(dimensions(p) == dimensions(PHOTOS[paths.index(p)]), f"{p.name} is either untouched or whole")
    check(untouched, "photos not yet reached when the program was killed are untouched "
                     "(all were written: the drop was over before the kill)")
    left = sorted(p.name for p in folder.iterdir() if p not in paths)
    check(not left, f"nothing but the photos in their folder: {left}")


def web_process_killed(work):
    (work / "reloaded").mkdir()
    with program.running(PROGRAM, work / "reloaded") as run:
        wait_until("the window's page on the accessibility bus", shows_text(EMPTY_TEXT))
        os.kill(web_process(run), signal.SIGKILL)
        said = wait_until("the program's line about its web process", lambda: [
            line for line in run.log().splitlines() if "web process" in line])
        check(said == ["the web process of window main ended (crashed); loading its page again"],
              f"one line on the error stream with the reason: {said}")
        wait_until("the page to start again", lambda: page_starts(run) == 2)
        wait_until("the window's page back on the accessibility bus", shows_text(EMPTY_TEXT))
        check(run.process.poll() is None, "the program runs on")

        folder = work / "after"
        folder.mkdir()
        shutil.copyfile(SMALL, folder / "after.png")
        drop([folder / "after.png"])
        wait_until("the list to show after.png", shows_text("after.png"), seconds=120)
        written = folder / "after.webp"
        check(written.exists() and written.read_bytes()[8:12] == b"WEBP", "a drop after the reload is converted")


# The reloads the window allows within a minute; the next end of its web process is final.
RELOADS = 3


def live_web_processes(run):
    return [pid for pid in children(run.process.pid, "WebKitWebProcess") if running(pid)]


def web_process_killed_on_every_load(work):
    """A page whose web process ends on every load is not loaded for ever: the web process killed
    from outside as soon as each load has started the page. The first three ends each say so and
    load the page again; the fourth, within the minute, says in one line that the page is not
    loaded again, and no web process follows; the program and its window stay."""
    (work / "every-load").mkdir()
    with program.running(PROGRAM, work / "every-load") as run:
        first = time.monotonic()
        for end in range(1, RELOADS + 2):
            for pid in wait_until(f"end {end}: the web process of the page", lambda: live_web_processes(run)):
                os.kill(pid, signal.SIGKILL)
            if end <= RELOADS:
                wait_until(f"end {end}: the page to start again", lambda: page_starts(run) == end + 1)
        print(f"the web process ended {RELOADS + 1} times in {time.monotonic() - first:.1f} s", flush=True)
        reload = "the web process of window main ended (crashed); loading its page again"
        final = (f"the web process of window main ended (crashed) after {RELOADS} reloads within a minute; "
                 "not loading its page again")
        def lines():
            found = [line for line in run.log().splitlines() if "web process" in line]
            return found if len(found) > RELOADS else None
        said = wait_until("the program's line after the fourth end", lines)
        check(said == [reload] * RELOADS + [final], f"one line on the error stream per end: {said}")
        # Reading the window's accessible objects is answered by the program's main loop, after
        # the handler of that end: a reload would have started its web process by then.
        wait_until("the program's window Rivello on the accessibility bus",
                   lambda: ("frame", "Rivello") in page_view.windows(APP))
        check(not live_web_processes(run), f"no web process after the fourth end: {live_web_processes(run)}")
        check(page_starts(run) == RELOADS + 1, f"the page started {page_starts(run)} times, once more per reload")
        check(run.process.poll() is None, "the program runs on")
        check(run._visible_window() == run.window, "its window is still on the display")


def main():
    work = Path(tempfile.mkdtemp(prefix="rivello-interrupted-"))
    try:
        for case in (killed_mid_drop, web_process_killed, web_process_killed_on_every_load):
            try:
                case(work)
            except (page_view.WaitTimeout, RuntimeError) as e:
                check(False, f"{case.__name__}: {e}")
        if FAILED:
            for log in sorted(work.glob("*/program.txt")):
                print(f"--- {log.parent.name}\n" + log.read_text(errors="replace")[-3000:])
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{0 if FAILED else 1} passed, {1 if FAILED else 0} failed")
    return 1 if FAILED else 0


if __name__ == "__main__":
    sys.exit(main())
