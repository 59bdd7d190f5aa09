# The program under test, for the Python tests that drive it under Xvfb (the shell tests have
# program.sh beside this file): started with its output in a log file, waited for until its page
# has started, its window found, and ended.
#
#   with program.running(PROGRAM, work) as run:
#       run.window      the X id of its window titled "Rivello"
#       run.log()       what it has written so far (the page's console lines among it)
#
# Waits go through page_view.wait_for (tests/e2e): they wait for the answer up to a deadline and
# name what they waited for.
import contextlib
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
import page_view  # noqa: E402

START_SECONDS = 60


class Running:
    def __init__(self, process, log_path):
        self.process = process
        self.log_path = log_path
        self.window = None

    def log(self):
        return self.log_path.read_text(errors="replace")

    def _line(self, line):
        if line in self.log():
            return True
        if self.process.poll() is not None:
            raise RuntimeError(f"the program ended with status {self.process.returncode} before "
                               f"the line \"{line}\":\n{self.log()[-4000:]}")
        return False

    def _visible_window(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Rivello$"],
                               capture_output=True, text=True).stdout.split()
        return found[0] if found else None


@contextlib.contextmanager
def running(program, work, env=None):
    """Starts `program` with its output in work/program.txt, waits for its page to start and
    its window to show, and ends it when the block is left."""
    log_path = Path(work) / "program.txt"
    with open(log_path, "w") as log:
        process = subprocess.Popen([program], stdout=log, stderr=subprocess.STDOUT, env=env)
    run = Running(process, log_path)
    try:
        page_view.wait_for("the program's line \"rivello: page started\"",
                           lambda: run._line("rivello: page started"), page_view.deadline(START_SECONDS))
        run.window = page_view.wait_for("the window titled Rivello", run._visible_window,
                                        page_view.deadline(START_SECONDS))
        yield run
    finally:
        process.terminate()
        try:
            process.wait(30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
