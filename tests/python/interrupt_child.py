"""Runs the long operations named on the command line one after the other,
for test_interrupt.py, which sends SIGINT while each runs. Prints
"ready NAME" as each starts, "interrupted NAME" when KeyboardInterrupt comes
out of it, then "usable NAME" once the model it used solved again to the
same bits as before."""
import signal
import sys
import tempfile
import warnings

import numpy as np
import scipy.sparse as sp

import zelvane

warnings.simplefilter("ignore", zelvane.ConvergenceWarning)
# Started in the background of a non-interactive shell, the interpreter
# finds SIGINT ignored and leaves it so: Ctrl-C's own handler, as in a
# terminal.
signal.signal(signal.SIGINT, signal.default_int_handler)
FOREVER = 2**31 - 1
n = 20000
rng = np.random.default_rng(0)
# A random sparse model whose discount is so close to 1 that no solver
# gets near its answer in a second.
P = [sp.csr_matrix((np.full(n * 5, 0.2), rng.integers(0, n, n * 5), np.arange(0, n * 5 + 1, 5)),
                   shape=(n, n)) for _ in range(2)]
R = rng.random((n, 2))
slow = zelvane.discounted(P, R, 0.999999)
# A deterministic cycle: its average-reward and total-reward iterations never
# settle (the differences of successive values keep their span).
cycle = [sp.csr_matrix((np.ones(n), (np.arange(n), (np.arange(n) + 1) % n)), shape=(n, n))] * 2
cyclic_average = zelvane.average(cycle, R)
cyclic_total = zelvane.total(cycle, R)
# Its discounted bounds close by the discount factor per improvement only.
cyclic = zelvane.discounted(cycle, R, 0.999999)
# The library's per-action models of the same data, for its own operations.
slow_mdp = slow.to_mdp()
cyclic_average_mdp = cyclic_average.to_mdp()
policy = zelvane.solution(np.zeros(n), np.zeros(n, dtype=np.int64))
dense = np.full((2000, 2000), 1.0 / 2000)
folder = tempfile.mkdtemp()


def solve(model, method, **options):
    return lambda: zelvane.solve(model, method, epsilon=0.0, max_iter=FOREVER, **options)


def repeat(f):
    def run():
        while True:
            f()
    return run


CASES = {
    "vi": (slow, solve(slow, "vi")),
    "gs": (slow, solve(slow, "gs")),
    "mpi": (slow, solve(slow, "mpi")),
    "vi-threads": (slow, solve(slow, "vi", threads=2)),
    "vi-callback": (slow, solve(slow, "vi", callback=lambda *_: True)),
    "vi-progress": (slow, solve(slow, "vi", progress=open("/dev/null", "w"))),
    "vi-bounds": (cyclic, solve(cyclic, "vi-bounds")),
    "gs-bounds": (cyclic, solve(cyclic, "gs-bounds")),
    "mpi-bounds": (cyclic, solve(cyclic, "mpi-bounds")),
    "average-rvi": (cyclic_average, solve(cyclic_average, "rvi")),
    "average-vi": (cyclic_average, solve(cyclic_average, "vi")),
    "average-mpi": (cyclic_average, solve(cyclic_average, "mpi")),
    "average-mpi-aa": (cyclic_average, solve(cyclic_average, "mpi-aa")),
    "total-vi": (cyclic_total, solve(cyclic_total, "vi")),
    "total-mpi": (cyclic_total, solve(cyclic_total, "mpi")),
    # The specified solvers through the binding, which holds the
    # interpreter lock all along (epsilon -1: they never stop by themselves).
    "binding-vi": (slow_mdp, lambda: slow_mdp.valueIteration(-1.0, FOREVER)),
    "binding-gs": (slow_mdp, lambda: slow_mdp.valueIterationGS(-1.0, FOREVER)),
    "binding-mpi": (slow_mdp, lambda: slow_mdp.policyIterationModified(-1.0, FOREVER, -1.0, 20)),
    "binding-cost": (slow_mdp, lambda: slow_mdp.policyCost(policy, -1.0, FOREVER)),
    "binding-rvi": (cyclic_average_mdp,
                    lambda: cyclic_average_mdp.relativeValueIteration(-1.0, FOREVER)),
    # Builds and exports, over and over: the signal lands in one of them or
    # between two.
    "build": (slow, repeat(lambda: zelvane.matrix(dense))),
    "build-model": (slow, repeat(lambda: zelvane.discounted([dense, dense], np.ones((2000, 2)), 0.5))),
    "export": (slow, repeat(lambda: zelvane.export_petsc(slow, folder + "/slow-"))),
}

reference = {id(m): zelvane.solve(m, "vi", epsilon=0.0, max_iter=50) for m, _ in CASES.values()}
for name in sys.argv[1:]:
    model, run = CASES[name]
    print("ready", name, flush=True)
    try:
        with zelvane.quiet():
            run()
        print("finished", name, flush=True)
    except KeyboardInterrupt:
        print("interrupted", name, flush=True)
    again = zelvane.solve(model, "vi", epsilon=0.0, max_iter=50)
    if again.values.tobytes() == reference[id(model)].values.tobytes():
        print("usable", name, flush=True)
