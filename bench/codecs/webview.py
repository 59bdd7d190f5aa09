#!/usr/bin/python3
# The codec modules timed in the program's web view (the page in webview/, built over the same
# main and assembly as the program). Runs under a display (scripts/with-xvfb).
#
#   webview.py PROGRAM WORK CONFIG.json > RESULTS.json
#
# CONFIG is what the page reads (see webview/index.html); it is copied to WORK/bench.json, the
# program runs with WORK as its working folder and writes each build's first outputs to
# CONFIG's "out"; WORK/webprocess.pid tells the page its web process. RESULTS:
# {"BUILD TASK": {"wall": [ms of round 0, round 1, ...], "cpu": [...]}}.
import json
import os
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent.parent / "tests" / "support"))
import program  # noqa: E402
import page_view  # noqa: E402

# The whole run: every build's calls on large photos, on a busy machine.
RUN_SECONDS = 1800

prog, work, config = (Path(a).resolve() for a in sys.argv[1:4])
work.mkdir(parents=True, exist_ok=True)
shutil.copyfile(config, work / "bench.json")
os.chdir(work)


def finished(run):
    text = run.log()
    if "codecs-bench: failed" in text:
        raise RuntimeError(text[text.index("codecs-bench: failed"):][:4000])
    if run.process.poll() is not None:
        raise RuntimeError(f"the program ended with status {run.process.returncode}:\n{text[-4000:]}")
    return "codecs-bench: done" in text


def web_process(run):
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == run.process.pid and "WebKitWebProces" in stat.with_name("comm").read_text():
            return stat.parent.name
    return None


with program.running(prog, work) as run:
    pid = page_view.wait_for("the program's web process", lambda: web_process(run), page_view.deadline(30))
    (work / "webprocess.pid.part").write_text(pid)
    (work / "webprocess.pid.part").rename(work / "webprocess.pid")
    page_view.wait_for("the page's line \"codecs-bench: done\"", lambda: finished(run),
                       page_view.deadline(RUN_SECONDS), interval=0.5)
    results = {}
    for line in run.log().splitlines():
        at = line.find("codecs-bench: time ")
        if at < 0:
            continue
        build, task, _round, wall, cpu = line[at:].split()[2:7]
        times = results.setdefault(f"{build} {task}", {"wall": [], "cpu": []})
        times["wall"].append(float(wall))
        times["cpu"].append(float(cpu))
json.dump(results, sys.stdout, indent=1)
