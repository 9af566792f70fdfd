"""zelvane.solve: every method against the model's own solver, and the
numbers it records."""
import pathlib
import re
import subprocess
import sys
import threading
import time

import numpy as np
import pytest
import scipy.sparse as sp

import pyZelvaneMDP as z
import zelvane

P = np.array([
    [[0.5, 0.5, 0.0], [0.0, 0.5, 0.5], [0.0, 0.0, 1.0]],
    [[1.0, 0.0, 0.0], [0.9, 0.1, 0.0], [0.8, 0.0, 0.2]],
])
R = np.array([[0.0, -1.0], [1.0, 0.5], [3.0, 2.0]])
PT = np.array([
    [[0.0, 1.0, 0.0], [0.0, 0.0, 1.0], [0.0, 0.0, 1.0]],
    [[0.0, 0.0, 1.0], [0.5, 0.0, 0.5], [0.0, 0.0, 1.0]],
])
RT = np.array([[1.0, 2.5], [2.0, 1.0], [0.0, 0.0]])

EPS, N = 1e-6, 500
MODELS = {
    "discounted": lambda: zelvane.discounted(P, R, 0.9),
    "average": lambda: zelvane.average(P, R),
    "total": lambda: zelvane.total(PT, RT),
}
# (criterion, method, options, the model's own call)
METHODS = [
    ("discounted", "vi", {}, lambda m: m.valueIteration(EPS, N)),
    ("discounted", "gs", {}, lambda m: m.valueIterationGS(EPS, N)),
    ("discounted", "mpi", {}, lambda m: m.policyIterationModified(EPS, N, EPS, 20)),
    ("discounted", "mpi", dict(delta=1e-3, max_inner=3),
     lambda m: m.policyIterationModified(EPS, N, 1e-3, 3)),
    ("average", "vi", {}, lambda m: m.valueIteration(EPS, N)),
    ("average", "rvi", {}, lambda m: m.relativeValueIteration(EPS, N)),
    ("average", "mpi", {}, lambda m: m.policyIterationModified(EPS, N, EPS, 20)),
    ("average", "mpi-aa", dict(max_inner=5),
     lambda m: m.policyIterationModifiedAA(EPS, N, EPS, 5)),
    ("total", "vi", {}, lambda m: m.valueIteration(EPS, N)),
    ("total", "mpi", {}, lambda m: m.policyIterationModified(EPS, N, EPS, 20)),
]

LINE = re.compile(r"Done (-?\d+) iterations\. Final distance = (\S+)\n")


@pytest.mark.parametrize("criterion, method, options, call", METHODS,
                         ids=[f"{c}-{m}-{len(o)}" for c, m, o, _ in METHODS])
def test_solve_matches_the_solver_and_its_completion_line(criterion, method, options, call):
    # The builder's state-major model and its per-action form, against the
    # per-action model's own operation.
    model = MODELS[criterion]()
    mdp = model.to_mdp()
    with zelvane.captured() as out:
        sol = call(mdp)
    sol.this.acquire()
    k, d = LINE.search(out.stdout).groups()
    for m in (model, mdp):
        result = zelvane.solve(m, method, epsilon=EPS, max_iter=N, **options)
        assert result.values.tobytes() == zelvane.values(sol).tobytes()
        np.testing.assert_array_equal(result.policy, zelvane.policy(sol))
        assert result.iterations == int(k)
        assert "%e" % result.distance == d
        assert result.method == method and result.model is m and result.epsilon == EPS
        assert result.solution.thisown and result.history is None
        assert result.seconds >= 0.0
        if criterion == "average":
            assert result.gain == sol.getAvgCost()
        else:
            assert result.gain is None


def test_default_methods_and_an_iteration_limit():
    assert zelvane.solve(MODELS["discounted"]()).method == "vi"
    assert zelvane.solve(MODELS["average"]()).method == "rvi"
    assert zelvane.solve(MODELS["total"]()).method == "vi"
    capped = zelvane.solve(MODELS["discounted"](), max_iter=3)
    assert capped.iterations == 3 and capped.distance > 0.0


def test_start_solution_is_used():
    model = MODELS["discounted"]()
    best = zelvane.solve(model, epsilon=1e-10)
    again = zelvane.solve(model, epsilon=1e-10, start=zelvane.solution(best.values))
    assert again.iterations < best.iterations
    np.testing.assert_allclose(again.values, best.values, atol=1e-9)


def test_finite_horizon_counts_the_horizon_as_iterations():
    for discount in (None, 0.5):
        result = zelvane.solve(zelvane.finite_horizon(P, R, 6, discount=discount))
        assert result.method == "backward"
        assert (result.iterations, result.distance) == (6, 0.0)
        assert result.values.shape == result.policy.shape == (6, 3)
        # The last step is the one-step optimum of R.
        np.testing.assert_array_equal(result.values[-1], R.max(axis=1))


def test_quiet_false_lets_the_completion_line_through():
    model = MODELS["discounted"]().to_mdp()  # a state-major model's solvers print nothing
    with zelvane.captured() as loud:
        zelvane.solve(model, quiet=False)
    with zelvane.captured() as silent:
        zelvane.solve(model)
    assert "# Value Iteration Done" in loud.stdout
    assert silent.stdout == ""


@pytest.mark.parametrize("call, error, match", [
    (lambda m: zelvane.solve(m, "backward"), ValueError, "not available for a discounted"),
    (lambda m: zelvane.solve(m, "gs", delta=1.0), TypeError, "delta"),
    (lambda m: zelvane.solve(m, threads_of_nonsense=2), TypeError, "threads_of_nonsense"),
    (lambda m: zelvane.solve(z.sparseMatrix(2)), TypeError, "model proxy"),
])
def test_solve_refusals(call, error, match):
    with pytest.raises(error, match=match):
        call(MODELS["discounted"]())


def test_a_solver_without_result_raises():
    model = MODELS["discounted"]().to_mdp()
    model.clearRew()  # the model now has no reward matrix
    model.reward.this.disown()  # clearRew deleted it
    with zelvane.captured() as out:
        with pytest.raises(RuntimeError, match="no solution"):
            zelvane.solve(model)
    assert "Error" in out.stderr


def test_solves_in_threads_run_side_by_side_with_the_same_results():
    model = MODELS["discounted"]()
    ref = zelvane.solve(model, epsilon=1e-12)
    results = [None] * 4

    def work(k):
        results[k] = zelvane.solve(model, epsilon=1e-12)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in results:
        assert r.values.tobytes() == ref.values.tobytes()
        assert (r.iterations, r.distance) == (ref.iterations, ref.distance)


def test_forest_example_prints_the_documented_values():
    script = pathlib.Path(__file__).resolve().parents[2] / "examples" / "forest.py"
    proc = subprocess.run([sys.executable, str(script)], capture_output=True, text=True,
                          timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert "values: 26.244, 29.484, 33.484" in proc.stdout
    assert "policy: wait, wait, wait" in proc.stdout


# ------------------------------------------------------------ the interpreter lock

def longest_pause(work):
    """Runs work() on a thread while this thread counts; returns the longest
    stretch of work()'s run in which this thread could not run, as a
    fraction of that run."""
    span = []

    def run():
        t0 = time.perf_counter()
        work()
        span.extend((t0, time.perf_counter()))

    ticks = []
    worker = threading.Thread(target=run)
    worker.start()
    while worker.is_alive():
        ticks.append(time.perf_counter())
    worker.join()
    t0, t1 = span
    inside = [t0] + [t for t in ticks if t0 < t < t1] + [t1]
    return max(b - a for a, b in zip(inside, inside[1:])) / (t1 - t0)


def chain_model(n=20000, successors=5):
    rng = np.random.default_rng(0)
    P = [sp.csr_matrix((np.full(n * successors, 1.0 / successors),
                        rng.integers(0, n, n * successors), np.arange(0, n * successors + 1, successors)),
                       shape=(n, n)) for _ in range(2)]
    return zelvane.discounted(P, rng.random((n, 2)), 0.99)


def full_rows(rows=400, cols=20000):
    return sp.csr_matrix((np.ones(rows * cols), np.tile(np.arange(cols, dtype=np.int32), rows),
                          np.arange(0, rows * cols + 1, cols)), shape=(rows, cols))


def test_bulk_fill_and_solve_let_other_threads_run():
    # Scheduling on a loaded machine can stall this thread for a while
    # whoever holds the lock: each case passes when one of three runs does.
    A = full_rows()
    assert any(longest_pause(lambda: zelvane.matrix(A)) < 0.5 for _ in range(3))
    model = chain_model()
    # epsilon 0 never stops early: max_iter sweeps every time.
    assert any(longest_pause(lambda: zelvane.solve(model, epsilon=0.0, max_iter=300)) < 0.5
               for _ in range(3))

    # Long enough that the Python around the call (a few switches of the
    # lock, each waiting for a core) stays a small part of the run.
    mdp = model.to_mdp()

    def through_the_binding():  # holds the lock for the whole solve
        with zelvane.quiet():
            mdp.valueIteration(0.0, 1500).this.acquire()
    assert any(longest_pause(through_the_binding) > 0.75 for _ in range(3))


# ------------------------------------------------------------ convergence

def test_converged_only_when_the_stopping_rule_was_met():
    for criterion, method, options, _ in METHODS:
        model = MODELS[criterion]()
        assert zelvane.solve(model, method, epsilon=EPS, max_iter=N, **options).converged
        with pytest.warns(zelvane.ConvergenceWarning) as caught:
            capped = zelvane.solve(model, method, epsilon=1e-12, max_iter=2, **options)
        assert not capped.converged and capped.iterations == 2
        text = str(caught[0].message)
        assert "max_iter" in text and f"distance {capped.distance:.6g}" in text
        assert "epsilon 1e-12" in text
    # A fixed number of sweeps: epsilon 0 with a limit.
    with pytest.warns(zelvane.ConvergenceWarning):
        fixed = zelvane.solve(MODELS["discounted"](), epsilon=0.0, max_iter=5)
    assert fixed.iterations == 5
    assert zelvane.solve(zelvane.finite_horizon(P, R, 3)).converged


def test_a_callback_that_stops_the_solve_is_not_convergence():
    with pytest.warns(zelvane.ConvergenceWarning, match="stopped by the callback"):
        r = zelvane.solve(MODELS["discounted"](), epsilon=1e-12, callback=lambda k, *_: k < 3)
    assert (r.iterations, r.converged) == (3, False)


@pytest.mark.parametrize("call, error, match", [
    (lambda m: zelvane.solve(m, epsilon=float("nan")), ValueError, "epsilon"),
    (lambda m: zelvane.solve(m, epsilon=-1.0), ValueError, "epsilon"),
    (lambda m: zelvane.solve(m, epsilon=None), TypeError, "epsilon"),
    (lambda m: zelvane.solve(m, epsilon="1e-3"), TypeError, "epsilon"),
    (lambda m: zelvane.solve(m, max_iter=0), ValueError, "max_iter"),
    (lambda m: zelvane.solve(m, max_iter=1.5), TypeError, "max_iter"),
    (lambda m: zelvane.solve(m, max_iter=10**12), ValueError, "max_iter"),
    (lambda m: zelvane.solve(m, max_iter=True), TypeError, "max_iter"),
    (lambda m: zelvane.solve(m, "mpi", delta=float("nan")), ValueError, "delta"),
    (lambda m: zelvane.solve(m, "mpi", max_inner=-1), ValueError, "max_inner"),
    # Options are keyword-only: the common positional guesses fail plainly.
    (lambda m: zelvane.solve(m, "vi", 1e-3), TypeError, "positional"),
    (lambda m: zelvane.discounted(P, R, 0.9, 0.01), TypeError, "positional"),
    (lambda m: zelvane.finite_horizon(P, R, 3, 0.9), TypeError, "positional"),
    (lambda m: zelvane.average(P, R, "min"), TypeError, "positional"),
    (lambda m: zelvane.discounted(P, R, 1.0), ValueError, "discount"),
    (lambda m: zelvane.discounted(P, R, float("nan")), ValueError, "discount"),
    (lambda m: zelvane.discounted(P, R, -0.5), ValueError, "discount"),
])
def test_stopping_rule_and_option_refusals(call, error, match):
    with pytest.raises(error, match=match):
        call(MODELS["discounted"]())
