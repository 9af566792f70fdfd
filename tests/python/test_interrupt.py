"""Ctrl-C: a real SIGINT sent to a child process while it waits on a solve
(every method, the binding's own solvers too, with and without a callback
or progress line), a bulk build or an export."""
import os
import pathlib
import queue
import signal
import subprocess
import sys
import threading
import time

import pytest

CHILD = pathlib.Path(__file__).with_name("interrupt_child.py")
CASES = ["vi", "gs", "mpi", "vi-threads", "vi-callback", "vi-progress",
         "vi-bounds", "gs-bounds", "mpi-bounds",
         "average-rvi", "average-vi", "average-mpi", "average-mpi-aa", "total-vi", "total-mpi",
         "binding-vi", "binding-gs", "binding-mpi", "binding-cost", "binding-rvi",
         "build", "build-model", "export"]
# Generous: the operations stop at their next poll (at most 50 ms apart, plus
# one sweep); this only tells a stop from no stop on a loaded machine.
PATIENCE = 10.0


def line_reader(stream):
    """read(timeout): the next line of stream, None after timeout seconds."""
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(x.strip()) for x in stream], daemon=True).start()

    def read(timeout):
        try:
            return lines.get(timeout=timeout)
        except queue.Empty:
            return None
    return read


@pytest.fixture(scope="module")
def child_run():
    """(name, seconds from SIGINT to KeyboardInterrupt, usable afterwards)
    of every case, from one child."""
    proc = subprocess.Popen([sys.executable, str(CHILD), *CASES], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, bufsize=1)
    read_line = line_reader(proc.stdout)
    results = {}
    try:
        for name in CASES:
            assert read_line(120) == f"ready {name}"
            time.sleep(0.2)  # the operation is under way
            sent = time.monotonic()
            os.kill(proc.pid, signal.SIGINT)
            line = read_line(PATIENCE)
            waited = time.monotonic() - sent
            usable = read_line(60) == f"usable {name}"
            results[name] = (line, waited, usable)
            if line is None:
                break
    finally:
        proc.kill()
        stderr = proc.stderr.read()
        proc.wait()
    return results, stderr


@pytest.mark.parametrize("name", CASES)
def test_sigint_raises_keyboard_interrupt_and_leaves_the_model_usable(child_run, name):
    results, stderr = child_run
    assert name in results, stderr
    line, waited, usable = results[name]
    assert line == f"interrupted {name}", (waited, stderr)
    assert usable
