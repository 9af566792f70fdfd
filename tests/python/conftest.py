"""Small fixtures shared by the binding tests.

The module under test is whatever `import pyZelvaneMDP` finds: the installed
one (`make test`), or a build tree put on the path by the caller.
"""
import os
import subprocess
import sys
import types

import pytest

import pyZelvaneMDP as z

# Under the address or thread sanitizer (make test-asan, test-tsan) limits on
# address space and measures of resident memory say nothing: they reserve a
# large shadow, and the address sanitizer keeps freed memory in quarantine.
SANITIZED = any(name in os.environ.get("LD_PRELOAD", "") for name in ("asan", "tsan"))
skip_if_sanitized = pytest.mark.skipif(SANITIZED,
                                       reason="memory limits and measures under the sanitizer")


@pytest.fixture
def matrices():
    """Three distinct 2x2 matrices, each holding its number on the diagonal."""
    ms = []
    for k in range(3):
        m = z.sparseMatrix(2)
        m.setEntry(0, 0, float(k))
        ms.append(m)
    return ms


def model_matrices():
    """Transitions stay and move on two states, and the state x action
    rewards 1.0 at (0, 0) and 2.0 at (1, 1)."""
    stay, move = z.sparseMatrix(2), z.sparseMatrix(2)
    for s in range(2):
        stay.setEntry(s, s, 1.0)
        move.setEntry(s, 1 - s, 1.0)
    reward = z.sparseMatrix(2, 2)
    reward.setEntry(0, 0, 1.0)
    reward.setEntry(1, 1, 2.0)
    return stay, move, reward


@pytest.fixture
def model():
    """Two states, two actions (stay, move), rule max, discount 0.9.

    Every object the model refers to is kept in the returned namespace, so
    that the proxies owning them outlive the model.
    """
    states = z.zelvaneInterval(0, 1)
    actions = z.zelvaneInterval(0, 1)
    stay, move, reward = model_matrices()
    mdp = z.discountedMDP("max", states, actions, [stay, move], reward, 0.9)
    return types.SimpleNamespace(states=states, actions=actions, trans=[stay, move],
                                 reward=reward, mdp=mdp)


def addresses(seq):
    """Native addresses of the matrices in a list (None for a null entry)."""
    return [None if m is None else int(m.this) for m in seq]


def run_python(code):
    """Run a snippet in a fresh interpreter (for what could end the process)."""
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=120)


# Files whose time goes mostly to waiting on child processes or on a clock
# (the random call sequences, the examples drawing pictures, the MPI jobs,
# the threads run for a set time, the memory limits, the killed saves).
# They start first, so that with several workers (make test) the rest of the
# suite runs beside them instead of after them.
STARTS_FIRST = ("test_fuzz.py", "test_plot.py", "test_distributed.py", "test_threads.py",
                "test_memory.py", "test_damaged_files.py")


def pytest_collection_modifyitems(items):
    def rank(item):
        name = os.path.basename(str(item.fspath))
        return STARTS_FIRST.index(name) if name in STARTS_FIRST else len(STARTS_FIRST)
    items.sort(key=rank)
