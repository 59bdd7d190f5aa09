#!/usr/bin/python3
# The title bar of the program as it ships, pressed the way a user presses it (xdotool, one call
# per step): a press-and-move on the name "Rivello" or on the bar's background moves the window
# by the dragged offset; one on the logo does not; a double press (the second press held and
# moved) leaves the window where it is and as large as it is, since the window cannot be resized:
# no move, no maximised state, no request to the window manager to maximise, and no refusal of
# either window command in the page's console.
#
# The logo and the name are pressed where the bar draws them, so a press on the name lands on
# whatever element holds its text, as a user's press does.
#
# Usage (under scripts/with-xvfb, which gives it a display): title_bar_test.py PROGRAM
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import page_view  # noqa: E402
import program  # noqa: E402

PROGRAM = sys.argv[1]
BAR_HEIGHT = 28
WHITE = (255, 255, 255)
# How long the window may take to answer one step (to follow a drag), and to draw its page the
# first time: on a machine busy with other builds and tests, the first paint after the page has
# started took more than 30 s.
ANSWER_SECONDS = 30
DRAW_SECONDS = 120


def xdo(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


def geometry(window):
    """(x, y, width, height) of the window on the screen."""
    info = subprocess.run(["xwininfo", "-id", window], check=True, capture_output=True, text=True).stdout
    field = lambda name: int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))  # noqa: E731
    return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"))


def origin(window):
    return geometry(window)[:2]


def title_bar_pixels(window):
    """The title bar as drawn: rows of (r, g, b), read from the screen."""
    x, y, w, _ = geometry(window)
    raw = subprocess.run(["import", "-window", "root", "-crop", f"{w}x{BAR_HEIGHT}+{x}+{y}", "-depth", "8", "rgb:-"],
                         check=True, capture_output=True).stdout
    return [[tuple(raw[(r * w + c) * 3:(r * w + c) * 3 + 3]) for c in range(w)] for r in range(BAR_HEIGHT)]


def ink_box(bar, keep):
    """(left, right, top, bottom) of the bar's pixels that `keep` picks, or None."""
    ink = [(c, r) for r, row in enumerate(bar) for c, p in enumerate(row) if keep(p)]
    if not ink:
        return None
    return (min(c for c, _ in ink), max(c for c, _ in ink), min(r for _, r in ink), max(r for _, r in ink))


def drawn_title_bar(window):
    """The boxes of the logo (its coloured pixels: a green emblem) and of the name (the text's
    dark grey pixels) in the title bar, or None until the bar is drawn with both side by side."""
    bar = title_bar_pixels(window)
    if bar[1][1] != WHITE:
        return None
    logo = ink_box(bar, lambda p: max(p) - min(p) > 60)
    name = ink_box(bar, lambda p: max(p) - min(p) < 24 and max(p) < 160)
    if not logo or not name or logo[1] >= name[0]:
        return None
    return logo, name


def centre(box):
    left, right, top, bottom = box
    return (left + right) // 2, (top + bottom) // 2


def hold_until_followed(window, at, target, what):
    """With the button held and the pointer at `at`, nudges the pointer (a move needs motion to
    follow) until the window stands at `target`: the host's move starts when the page's command
    reaches it, which a busy machine delays."""
    def nudged():
        xdo("mousemove", at[0] + 1, at[1])
        time.sleep(0.05)
        xdo("mousemove", *at)
        time.sleep(0.1)
        return origin(window)
    page_view.wait_for(what, nudged, page_view.deadline(ANSWER_SECONDS), accept=lambda o: o == target)


def press_and_move(window, point, offset, held=None):
    """Presses the left button at `point` of the window, moves the pointer by `offset` in four
    steps and releases it. `held(at)` runs before the release, with the pointer at `at`."""
    x0, y0 = origin(window)
    px, py = x0 + point[0], y0 + point[1]
    xdo("mousemove", px, py)
    time.sleep(0.1)
    xdo("mousedown", 1)
    time.sleep(0.1)
    for step in range(1, 5):
        xdo("mousemove", px + offset[0] * step // 4, py + offset[1] * step // 4)
        time.sleep(0.06)
    if held:
        held((px + offset[0], py + offset[1]))
    time.sleep(0.2)
    xdo("mouseup", 1)
    time.sleep(0.1)


def drag(window, where, point, offset):
    """A press-and-move that must move the window by `offset`, and leave it there."""
    x0, y0 = origin(window)
    target = (x0 + offset[0], y0 + offset[1])
    press_and_move(window, point, offset, held=lambda at: hold_until_followed(
        window, at, target, f"the window following a drag on {where} from {(x0, y0)} to {target}"))
    page_view.wait_for(f"the window left at {target} after the drag on {where}", lambda: origin(window),
                       page_view.deadline(ANSWER_SECONDS), accept=lambda o: o == target)


def press_in_place(window, where, point, offset):
    """A press-and-move that must not move the window; the drag after it checks that nothing
    was still under way."""
    before = geometry(window)
    press_and_move(window, point, offset)
    after = geometry(window)
    if after != before:
        raise AssertionError(f"a press on {where} changed the window from {before} to {after}")


def double_press(window, where, point, offset):
    """A double press whose second press is held and moved by `offset`: the window stays as it
    is. The first press asks for a move like any single press; it is held until the window has
    followed a nudge and come back, so that this move is over before the second press."""
    x0, y0 = origin(window)
    before = geometry(window)
    px, py = x0 + point[0], y0 + point[1]
    xdo("mousemove", px, py)
    time.sleep(0.1)
    xdo("mousedown", 1)
    time.sleep(0.1)
    hold_until_followed(window, (px + 10, py), (x0 + 10, y0), f"the first press on {where} moving the window")
    hold_until_followed(window, (px, py), (x0, y0), f"the window back at {(x0, y0)} under the first press")
    xdo("mouseup", 1)
    time.sleep(0.1)
    press_in_place(window, f"{where} (the second press of a double press)", point, offset)
    after = geometry(window)
    if after != before:
        raise AssertionError(f"a double press on {where} changed the window from {before} to {after}")
    state = subprocess.run(["xprop", "-id", window, "_NET_WM_STATE"], check=True, capture_output=True, text=True).stdout
    if "MAXIMIZED" in state:
        raise AssertionError(f"the window is maximised after a double press on {where}: {state}")


def main():
    work = Path(tempfile.mkdtemp(prefix="rivello-title-bar-"))
    # A double press is two presses within the double-click time; the first one here is held
    # until the move it starts has shown, which takes a busy machine longer than the default
    # 400 ms. The user's own GTK setting for it, in a configuration folder of the test's own.
    config = work / "config"
    (config / "gtk-3.0").mkdir(parents=True)
    (config / "gtk-3.0" / "settings.ini").write_text("[Settings]\ngtk-double-click-time = 10000\n")
    env = dict(os.environ, XDG_CONFIG_HOME=str(config))
    # Every request to a window manager (none runs on this display, so nothing acts on them): a
    # maximise would be a _NET_WM_STATE message for the window. Listening from before the start.
    observer = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "substructure"],
                                stdout=open(work / "root-events.txt", "w"), stderr=subprocess.STDOUT)
    try:
        with program.running(PROGRAM, work, env) as run:
            window = run.window
            width = geometry(window)[2]
            # The logo and the name where the bar draws them, once the page is drawn.
            (logo, name) = page_view.wait_for("the title bar drawn: white, the logo, then the name",
                                              lambda: drawn_title_bar(window), page_view.deadline(DRAW_SECONDS))
            logo_point, name_point = centre(logo), centre(name)
            print(f"window {width} wide; logo drawn in {logo}, name in {name} (left, right, top, bottom)")

            # Each press lands more than the double-click distance from the one before, so that
            # only the double press counts as one.
            background = (60, BAR_HEIGHT // 2)
            cases = [
                (drag, "the name", name_point, (60, 40)),
                (press_in_place, "the logo", logo_point, (30, 30)),
                (drag, "the background", background, (50, 70)),
                (double_press, "the background", (width - 60, BAR_HEIGHT // 2), (30, 30)),
                (drag, "the name", name_point, (40, 30)),
            ]
            after = []
            for action, where, point, offset in cases:
                action(window, where, point, offset)
                after.append(origin(window))
                print(f"{action.__name__} on {where} at {point}: window now at {after[-1]}")

            observer.terminate()
            observer.wait(10)
            # The window's events from the first drag's end on (which shows the observer was
            # listening). Other windows get states of their own: the drag icon of the logo, which a
            # press and move drags as an image.
            events = (work / "root-events.txt").read_text(errors="replace").split("\n\n")
            ours = [e for e in events if f"window {int(window):#x}," in e]
            moved = [i for i, e in enumerate(ours) if e.startswith("ConfigureNotify") and "({},{})".format(*after[0]) in e]
            if not moved:
                raise AssertionError("the observer of the root window did not see the first drag")
            requests = [e for e in ours[moved[0]:] if e.startswith("ClientMessage") and "(_NET_WM_STATE)" in e]
            if requests:
                raise AssertionError("the program asked the window manager for a new state of its window:\n"
                                     + "\n".join(requests))
            refusals = [line for line in run.log().splitlines() if re.search(r"CONSOLE .*ERROR", line)]
            if refusals:
                raise AssertionError("the page's console reports errors:\n" + "\n".join(refusals))
    except (AssertionError, RuntimeError) as e:
        print("FAIL:", e)
        print((work / "program.txt").read_text(errors="replace")[-4000:])
        print("0 passed, 1 failed")
        return 1
    finally:
        subprocess.run(["xdotool", "mouseup", "1"], capture_output=True)
        if observer.poll() is None:
            observer.kill()
            observer.wait()
        shutil.rmtree(work, ignore_errors=True)
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
