#!/usr/bin/python3
# The program as it ships, WebP selected (its start state): the photos dropped on its window at
# once; the wall time from the drop reaching the page (its first console line of the drop) to the
# last file written, and when each file's encoding ended (its target line) and its file appeared.
# While the drop runs, the resident memory of the program (the UI process) and of its web process
# is sampled from /proc.
# Usage: drop_bench.py PROGRAM DROP WORKDIR PHOTO...
# As a module: measure_drop() for other drop benchmarks (bench/scale), which can also choose
# another output format first, wait for the list to be drawn and go on sampling after it.
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path


def _children(pid):
    """The processes whose parent is pid."""
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        # The name in parentheses may hold spaces; the parent's pid is the second field after it.
        if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
            out.append(int(entry))
    return out


def _name(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return ""


def _own_rss(pid):
    """Resident memory in bytes of pid alone; OSError once it is gone."""
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) * 1024
    return 0  # a process that has ended but not been reaped


def _rss(pid):
    """Resident memory in bytes of pid and all its descendants; 0 once it is gone."""
    try:
        own = _own_rss(pid)
    except OSError:
        return 0
    return own + sum(_rss(c) for c in _children(pid))


def web_processes(program_pid):
    """The web view's content processes started by the program."""
    # A process name holds at most 15 characters: "WebKitWebProces".
    return [c for c in _children(program_pid) if _name(c).startswith("WebKitWebProces")]


class MemorySampler:
    """Peak resident memory of the program alone and of its web process (with its children),
    sampled every `interval` seconds. `limit` (bytes) ends the program when the whole tree
    grows past it, so that a benchmark cannot take the machine's memory."""

    def __init__(self, program, interval=0.1, limit=None, trace=None):
        self.program, self.interval, self.limit, self.trace = program, interval, limit, trace
        self.ui = self.web = 0
        self.over = None  # the time the limit was passed
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _sample(self):
        pid = self.program.pid
        try:
            own = _own_rss(pid)
        except OSError:
            return
        web = sum(_rss(w) for w in web_processes(pid))
        self.ui, self.web = max(self.ui, own), max(self.web, web)
        if self.trace:
            print(f"{time.monotonic():.1f} s: UI {own >> 20} MiB, web {web >> 20} MiB", file=self.trace, flush=True)
        if self.limit and self.over is None and _rss(pid) > self.limit:
            self.over = time.monotonic()
            self.program.kill()

    def _run(self):
        while not self._stop.is_set():
            self._sample()
            self._stop.wait(self.interval)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def cpu_seconds(pid, stat_path=None):
    """User and system CPU time so far of pid (all its threads), in seconds; 0 once it is gone."""
    try:
        stat = Path(stat_path or f"/proc/{pid}/stat").read_text()
    except OSError:
        return 0.0
    fields = stat[stat.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main_thread_cpu_seconds(pid):
    """CPU time so far of pid's main thread alone (the web process's script thread)."""
    return cpu_seconds(pid, f"/proc/{pid}/task/{pid}/stat")


def _gone(pid):
    try:
        return Path(f"/proc/{pid}/stat").read_text().split(") ")[1][0] == "Z"
    except OSError:
        return True


def _signature(path):
    """What tells a written file from the one there before: its size and change time."""
    try:
        st = path.stat()
    except OSError:
        return None
    return st.st_size, st.st_mtime_ns


def _page():
    """tests/e2e/page_view.py, which reads the window through its accessibility tree; imported
    only by the drops that need it (they run on an accessibility bus: dbus-run-session)."""
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent.parent / "tests" / "e2e"))
    import page_view
    return page_view


def choose_format(label, seconds=60):
    """Chooses the output format `label` in the panel as a user does: a click on its label."""
    page_view = _page()
    nodes = page_view.wait_for(f"the label {label}", lambda: page_view.read("rivello"), page_view.deadline(seconds),
                               lambda ns: any(n["role"] == "label" and n["text"] == label for n in ns))
    x, y, w, h = next(n["box"] for n in nodes if n["role"] == "label" and n["text"] == label)
    subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2)], check=True)
    time.sleep(0.1)
    subprocess.run(["xdotool", "click", "1"], check=True)
    page_view.wait_for(f"{label} selected", lambda: page_view.read("rivello"), page_view.deadline(seconds),
                       lambda ns: [n["name"] for n in ns if n["role"] == "radio button" and n["checked"]] == [label])


def measure_drop(program, drop, work, photos, timeout=1800, limit=None, kill_at=None,
                 suffix=".jpg", target_suffix=".webp", choose=None, settle=None):
    """Copies the photos into work as photo0.jpg, photo1.jpg… (`suffix`), starts the program,
    chooses the output format `choose` (a label of the panel; None keeps WebP, the start state),
    drops them all and waits until every target is written: the copy with `target_suffix`, or
    with None the copy itself (written in place: its size or change time differs).
    Returns a record with `start` (the drop's first console line), `written` (target → time it
    was seen written), `encoded` (target → time of its target line), `paths`, `targets`, `ui`
    and `web` (peak bytes), `ui_idle` (the UI process's size after the page started, before the
    drop), `over` (time the memory limit was passed, else None), `ui_cpu` and `web_cpu` (CPU
    seconds used when the last file appeared) and `error` (why the drop did not finish, else None).
    `web_at_written` is the web peak until the last file appeared (the conversions' own).
    With `settle` (seconds), it then waits for the list to be drawn (its first row in the
    window's accessibility tree) and samples on for that long after it: `listed` (the time the
    row was seen; a web view busy drawing answers the accessibility bus a few seconds late),
    `ui_after` (the UI process's size at the end), `web_main_cpu` (CPU seconds of the web
    process's main thread, the page's script thread, in that time); `ui` and `web` are then the
    peaks up to the end.
    With kill_at, the program is killed (SIGKILL) that many seconds after the drop was made, and
    `ran_on` is how long its web process outlived it (None: over a minute)."""
    work = Path(work)
    work.mkdir(parents=True, exist_ok=True)
    paths = []
    for i, p in enumerate(photos):
        dest = work / f"photo{i}{suffix}"
        shutil.copyfile(p, dest)
        paths.append(dest)
    targets = [p.with_suffix(target_suffix) if target_suffix else p for p in paths]
    before = {t: _signature(t) for t in targets}
    result = {"paths": paths, "targets": targets, "written": {}, "encoded": {}, "error": None, "over": None}

    lines = []  # (arrival time, text)
    proc = subprocess.Popen([program], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def read():
        for line in proc.stdout:
            lines.append((time.monotonic(), line.rstrip("\n")))

    threading.Thread(target=read, daemon=True).start()
    # RIVELLO_BENCH_TRACE=FILE: every sample of the memory, for finding where it peaks.
    trace = os.environ.get("RIVELLO_BENCH_TRACE")
    sampler = MemorySampler(proc, limit=limit, trace=open(trace, "a") if trace else None)
    try:
        end = time.monotonic() + 30
        while not any("rivello: page started" in t for _, t in lines):
            if time.monotonic() > end:
                result["error"] = "the page did not start"
                return result
            time.sleep(0.05)
        time.sleep(1)  # the subscription goes out after the first draw
        if choose:
            try:
                choose_format(choose)
            except AssertionError as e:  # page_view.WaitTimeout: the panel did not answer
                result["error"] = str(e)
                return result
        result["ui_idle"] = _own_rss(proc.pid)
        seen = len(lines)
        with sampler:
            dropped = time.monotonic()
            subprocess.run([drop, "^Rivello$", "300", "300", *map(str, paths)], check=True)
            written = result["written"]
            end = time.monotonic() + timeout
            web = web_processes(proc.pid)
            # A file whose conversion fails is never written: the list, drawn when the drop has
            # ended, ends the wait too (watched from a thread of its own, since a busy web view
            # answers the accessibility bus late).
            watcher = _ListWatcher(proc) if settle is not None else None
            while (len(written) < len(targets) and time.monotonic() < end and proc.poll() is None
                   and not (watcher and watcher.seen)):
                now = time.monotonic()
                for t in targets:
                    if t not in written and _signature(t) not in (None, before[t]):
                        written[t] = now
                if kill_at is not None and now >= dropped + kill_at:
                    proc.kill()
                    proc.wait()
                    killed = time.monotonic()
                    while web and not all(_gone(w) for w in web) and time.monotonic() < killed + 60:
                        time.sleep(0.01)
                    result["ran_on"] = time.monotonic() - killed if all(_gone(w) for w in web) else None
                    for w in web:
                        if not _gone(w):
                            os.kill(w, signal.SIGKILL)
                    return result
                time.sleep(0.005)
            # CPU time is steadier than wall time on a shared machine: what the drop cost the
            # program and its web process, read as the last file appeared.
            result["ui_cpu"], result["web_cpu"] = cpu_seconds(proc.pid), sum(cpu_seconds(w) for w in web)
            result["web_at_written"] = sampler.web
            if watcher:
                watcher.stop()
                if watcher.seen and len(written) < len(targets):
                    # The drop ended without them: its other figures stand.
                    result["unwritten"] = len(targets) - len(written)
                if proc.poll() is None and (watcher.seen or len(written) == len(targets)):
                    _settle(result, proc, web, sampler, settle, watcher.seen)
        result["ui"], result["web"], result["over"] = sampler.ui, sampler.web, sampler.over
        drop_lines = lines[seen:]
        result["start"] = next((at for at, text in drop_lines if "CONSOLE LOG" in text), dropped)
        for t in targets:
            at = next((at for at, text in drop_lines if text.endswith(str(t))), None)
            if at is not None:
                result["encoded"][t] = at
        if result["error"] is None and len(written) < len(targets) and "unwritten" not in result:
            why = "over the memory limit" if sampler.over else "the program ended" if proc.poll() is not None else "timed out"
            result["error"] = f"only {len(written)} of {len(targets)} files written ({why})"
        return result
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


# How long the list may take to show once the last file is written (the page measures the
# written files first; a busy web view answers the accessibility bus late).
LIST_SECONDS = 300


def _first_row(proc):
    """The list's first row ("原始大小…") in the window, or None while it is not drawn."""
    if proc.poll() is not None:
        raise ChildProcessError("the program ended before its list was drawn")
    return _page().first_text("rivello", lambda t: t.startswith("原始大小"))


class _ListWatcher:
    """Looks for the list's first row every half second from a thread; `seen` is the time it was
    first seen, else None."""

    def __init__(self, proc):
        self.proc, self.seen = proc, None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        page_view = _page()
        from gi.repository import GLib
        while not self._stop.is_set():
            try:
                if _first_row(self.proc):
                    self.seen = time.monotonic()
                    return
            except ChildProcessError:
                return
            except (page_view.Missing, GLib.Error):  # not there yet, or a call went unanswered
                pass
            self._stop.wait(0.5)

    def stop(self):
        self._stop.set()
        self._thread.join()


def _settle(result, proc, web, sampler, seconds, listed=None):
    """Waits for the list's first row in the window (unless it was seen at `listed`), then samples
    on for `seconds`."""
    page_view = _page()
    if listed is None:
        try:
            page_view.wait_for("the list's first row in the window", lambda: _first_row(proc),
                               page_view.deadline(LIST_SECONDS))
        except (page_view.WaitTimeout, ChildProcessError) as e:
            result["error"] = str(e)
            return
        listed = time.monotonic()
    result["listed"] = listed
    main_cpu = sum(main_thread_cpu_seconds(w) for w in web)
    end = result["listed"] + seconds
    while time.monotonic() < end and proc.poll() is None:
        time.sleep(0.1)
    if proc.poll() is not None:
        result["error"] = "the program ended after its list was drawn"
        return
    result["web_main_cpu"] = sum(main_thread_cpu_seconds(w) for w in web) - main_cpu
    result["ui_after"] = _own_rss(proc.pid)


def main():
    program, drop, work = sys.argv[1], sys.argv[2], Path(sys.argv[3])
    r = measure_drop(program, drop, work, sys.argv[4:])
    if r["error"]:
        sys.exit(r["error"])
    start = r["start"]
    last = max(r["written"].values())
    print(f"program: drop to last file written: {last - start:.2f} s")
    for t, p in zip(r["targets"], r["paths"]):
        encoded = r["encoded"].get(t)
        enc = f"{encoded - start:.2f} s" if encoded else "?"
        print(f"program: {p.name} ({os.path.getsize(p) / 1e6:.1f} MB): encoded at {enc}, written at {r['written'][t] - start:.2f} s")
    print(f"program: peak resident memory: UI process {r['ui'] / 1e6:.0f} MB, web process {r['web'] / 1e6:.0f} MB")


if __name__ == "__main__":
    main()
