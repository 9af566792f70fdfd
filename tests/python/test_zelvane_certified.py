"""zelvane.solve with the certified methods: the guarantee against exact
solutions, threads, and the per-iteration reporting (callback, progress,
history)."""
import io
import threading
import time
import warnings

import numpy as np
import pytest
import scipy.sparse as sp

import hard_models
import zelvane

CERTIFIED = ["vi-bounds", "gs-bounds", "mpi-bounds", "ipi", "auto"]


def random_model(n, A, seed, density=0.2):
    """Stochastic rows with a few random successors, rewards in [-2, 5]."""
    rng = np.random.default_rng(seed)
    P = []
    for _ in range(A):
        M = sp.random(n, n, density=density, random_state=rng, format="csr") + sp.eye(n) * 1e-3
        M = sp.csr_matrix(M.multiply(1.0 / M.sum(axis=1)))
        P.append(M)
    return P, rng.uniform(-2.0, 5.0, size=(n, A))


def exact(P, R, beta, minimise):
    """V* by policy iteration with dense solves, and the value of a policy."""
    n = R.shape[0]
    dense = [np.asarray(M.todense()) for M in P]

    def value(pi):
        Ppi = np.array([dense[pi[s]][s] for s in range(n)])
        return np.linalg.solve(np.eye(n) - beta * Ppi, R[np.arange(n), pi])

    pi = np.zeros(n, dtype=int)
    while True:
        v = value(pi)
        q = np.stack([R[:, a] + beta * dense[a] @ v for a in range(len(P))], axis=1)
        better = q.argmin(axis=1) if minimise else q.argmax(axis=1)
        gain = q[np.arange(n), pi] - q[np.arange(n), better]
        if not ((gain if minimise else -gain) > 1e-9 * (1 + np.abs(v))).any():
            return v, value
        pi = np.where((gain if minimise else -gain) > 1e-9 * (1 + np.abs(v)), better, pi)


@pytest.mark.parametrize("method", CERTIFIED)
@pytest.mark.parametrize("beta, sense", [(0.9, "max"), (0.99, "min"), (0.999, "max")])
def test_values_and_policy_within_epsilon(method, beta, sense):
    P, R = random_model(30, 3, seed=int(beta * 1000))
    vstar, value_of = exact(P, R, beta, sense == "min")
    model = zelvane.discounted(P, R, beta, sense=sense)
    for eps in (1e-4, 1e-8):
        r = zelvane.solve(model, method, epsilon=eps)
        assert r.certified is True
        assert r.distance <= eps
        assert np.abs(r.values - vstar).max() <= eps
        assert np.abs(value_of(r.policy) - vstar).max() <= eps
        if method == "auto":
            assert r.method == ("vi-bounds" if beta <= 0.9 else "ipi")
        else:
            assert r.method == method


def test_threads_change_no_bit():
    # Enough stored entries (over 2^18) for the sweeps to use threads.
    P, R = random_model(6000, 3, seed=5, density=0.005)
    model = zelvane.discounted(P, R, 0.95)
    for method in ("vi-bounds", "ipi"):
        one = zelvane.solve(model, method, epsilon=1e-6)
        for threads in (2, 0):
            other = zelvane.solve(model, method, epsilon=1e-6, threads=threads)
            assert other.values.tobytes() == one.values.tobytes()
            np.testing.assert_array_equal(other.policy, one.policy)
            assert other.iterations == one.iterations


@pytest.fixture
def slow_model():
    P, R = random_model(40, 2, seed=9)
    return zelvane.discounted(P, R, 0.999)


def test_callback_sees_every_iteration_and_stops_the_solve(slow_model):
    seen = []

    def callback(k, gap, eps, elapsed):
        seen.append((k, gap, eps, elapsed))
        return k < 3

    with pytest.warns(zelvane.ConvergenceWarning, match="callback stopped it"):
        r = zelvane.solve(slow_model, "vi-bounds", epsilon=1e-12, callback=callback, history=True)
    assert [s[0] for s in seen] == [1, 2, 3]
    assert all(s[2] == 1e-12 and s[3] >= 0 for s in seen)
    assert r.iterations == 3 and r.certified is False
    np.testing.assert_array_equal(r.history, [s[1] for s in seen])
    assert r.distance == seen[-1][1]


def test_callback_exception_ends_the_solve_and_is_raised(slow_model):
    def callback(k, *_):
        if k == 2:
            raise KeyError("stop here")

    with pytest.raises(KeyError, match="stop here"):
        zelvane.solve(slow_model, "ipi", epsilon=1e-12, callback=callback)


def test_history_and_progress_line(slow_model):
    out = io.StringIO()
    r = zelvane.solve(slow_model, "mpi-bounds", epsilon=1e-6, history=True, progress=out)
    assert r.history.shape == (r.iterations,) and r.history[-1] == r.distance
    assert r.history[-1] <= 1e-6 < r.history[0]
    text = out.getvalue()
    assert text.endswith("\n")
    last = text.rstrip("\n").split("\r")[-1]
    assert last.startswith(f"mpi-bounds: iteration {r.iterations}, gap ")
    assert "(epsilon 1.0e-06)" in last
    # Without history, nothing is kept.
    assert zelvane.solve(slow_model, "ipi", epsilon=1e-6).history is None


@pytest.mark.parametrize("kwargs, error", [
    (dict(method="ipi", threads=-1), ValueError),
    (dict(method="ipi", threads=1.5), ValueError),
    (dict(method="ipi", callback=3), TypeError),
    (dict(method="ipi", forcing=1.0), ValueError),
    (dict(method="mpi-bounds", max_inner=0), ValueError),
    (dict(method="ipi", delta=0.1), TypeError),
])
def test_bad_arguments(kwargs, error):
    model = zelvane.discounted(*random_model(5, 2, seed=1), 0.9)
    with pytest.raises(error):
        zelvane.solve(model, **kwargs)


def test_refused_model_raises_with_the_message_on_stderr(capfd):
    P, R = random_model(5, 2, seed=1)
    P[0] = P[0] * 1.5  # rows summing to 1.5: no contraction at 0.9
    model = zelvane.discounted(P, R, 0.9, check=False)
    with pytest.raises(RuntimeError):
        zelvane.solve(model, "vi-bounds")
    assert "Error in certifiedSolve: " in capfd.readouterr().err


# ------------------------------------------------- the model's own solvers

@pytest.fixture(scope="module")
def block_model():
    # Over 8192 states: the sweeps are shared among threads.
    return random_model(9000, 3, seed=21, density=0.0004)


@pytest.mark.parametrize("build, method", [
    (lambda P, R: zelvane.discounted(P, R, 0.95), "vi"),
    (lambda P, R: zelvane.discounted(P, R, 0.9, sense="min"), "mpi"),
    (lambda P, R: zelvane.average(P, R), "vi"),
    (lambda P, R: zelvane.average(P, R, sense="min"), "rvi"),
    (lambda P, R: zelvane.total([0.9 * M for M in P], R, check=False), "mpi"),
    (lambda P, R: zelvane.finite_horizon(P, R, 4), "backward"),
    (lambda P, R: zelvane.finite_horizon(P, R, 4, discount=0.9), "backward"),
])
def test_threads_change_no_bit_of_the_model_solvers(block_model, build, method):
    model = build(*block_model)
    one = zelvane.solve(model, method, epsilon=1e-6, max_iter=300)
    other = zelvane.solve(model, method, epsilon=1e-6, max_iter=300, threads=2)
    assert other.values.tobytes() == one.values.tobytes()
    np.testing.assert_array_equal(other.policy, one.policy)
    assert (other.iterations, other.distance) == (one.iterations, one.distance)


def test_history_and_callback_of_a_model_solver(slow_model):
    out = io.StringIO()
    r = zelvane.solve(slow_model, "vi", epsilon=1e-3, history=True, progress=out)
    assert out.getvalue().rstrip("\n").split("\r")[-1].startswith(f"vi: iteration {r.iterations}, distance ")
    assert r.history.shape == (r.iterations,) and r.history[-1] == r.distance
    assert r.certified is None

    def stop_at_two(k, d, eps, elapsed):
        return k < 2

    r = zelvane.solve(slow_model, "mpi", epsilon=1e-12, callback=stop_at_two, history=True)
    assert len(r.history) == 2
    # Stopped like maxIter = 2: the same answer as the solver given 2.
    same = zelvane.solve(slow_model, "mpi", epsilon=1e-12, max_iter=2)
    assert r.values.tobytes() == same.values.tobytes()
    assert (r.iterations, r.distance) == (same.iterations, same.distance)


@pytest.mark.parametrize("method, kwargs", [
    ("vi", dict(epsilon=0.0, max_iter=250)),
    ("vi-bounds", dict(epsilon=0.0, max_iter=250)),
])
def test_the_interpreter_runs_other_threads_during_a_solve(method, kwargs):
    # A thread that ticks every millisecond: with the lock held by the
    # solver it would stand still for the whole solve.
    P, R = random_model(6000, 3, seed=5, density=0.005)
    model = zelvane.discounted(P, R, 0.95)
    ticks, done = [], threading.Event()

    def tick():
        while not done.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        t0 = time.perf_counter()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", zelvane.ConvergenceWarning)  # vi-bounds: epsilon 0
            r = zelvane.solve(model, method, **kwargs)
        t1 = time.perf_counter()
    finally:
        done.set()
        ticker.join()
    assert r.seconds > 0.05
    if method == "vi":
        assert r.iterations == 250
    else:
        # Asked for epsilon 0, vi-bounds ends once its gap stops shrinking at
        # the rounding floor (about 120 improvements here), not at max_iter.
        assert 50 < r.iterations < 250 and not r.certified
    during = [t for t in ticks if t0 <= t <= t1]
    gaps = np.diff([t0, *during, t1])
    assert gaps.max() < 0.5 * r.seconds


# ------------------------------------------------------------ hard shapes

@pytest.fixture(scope="module")
def pendulum():
    # 1681 states, four successors per pair, the angle clipped at +-pi: the
    # shape on which inexact policy iteration once stopped 'stalled' after
    # 11 improvements, its values off by 1.5e6.
    P, R = hard_models.pendulum(41, 41, 5, dt=0.1, max_torque=1.0, speed_weight=1.0,
                                max_speed=4.0, wrap=False)
    vstar, value_of = hard_models.exact(P, R, 0.999, minimise=True)
    return zelvane.discounted(P, R, 0.999, sense="min"), vstar, value_of


@pytest.mark.parametrize("method", CERTIFIED)
def test_interpolated_pendulum_within_epsilon(pendulum, method):
    model, vstar, value_of = pendulum
    with warnings.catch_warnings():
        warnings.simplefilter("error", zelvane.ConvergenceWarning)
        r = zelvane.solve(model, method, epsilon=1e-6, history=True)
    assert r.certified is True
    assert np.abs(r.values - vstar).max() <= 1e-6
    assert np.abs(value_of(r.policy) - vstar).max() <= 1e-6


@pytest.fixture(scope="module")
def maze():
    P, R, walls = hard_models.maze(25)
    vstar, value_of = hard_models.exact(P, R, 0.99, minimise=False)
    return zelvane.discounted(P, R, 0.99), vstar, value_of, ~walls


@pytest.mark.parametrize("method", CERTIFIED)
def test_maze_with_walls_at_1e20_is_right_on_the_free_cells_and_says_uncertified(maze, method):
    # The walls' values, -1e22, leave doubles no room for bounds within
    # epsilon: no method certifies, each says so, and the free cells (values
    # in [-100, 0]) are right all the same.
    model, vstar, value_of, free = maze
    with pytest.warns(zelvane.ConvergenceWarning, match=r"gap .*epsilon 1\.0e-06.*the bounds met "
                                                        r"epsilon, but .* doubles are further apart"):
        r = zelvane.solve(model, method, epsilon=1e-6)
    assert r.certified is False
    assert np.abs(r.values - vstar)[free].max() <= 1e-6
    assert np.abs(value_of(r.policy) - vstar)[free].max() <= 1e-6
    assert np.abs(r.values / vstar - 1.0)[~free].max() <= 1e-12


@pytest.mark.parametrize("method", CERTIFIED)
def test_uncertified_solve_warns_with_gap_epsilon_and_reason(slow_model, method):
    with pytest.warns(zelvane.ConvergenceWarning, match=r"not certified after 3 iterations: gap "
                                                        r"\S+ \(epsilon 1\.0e-12\); max_iter \(3\)"):
        r = zelvane.solve(slow_model, method, epsilon=1e-12, max_iter=3)
    assert r.certified is False and r.iterations == 3
    with pytest.warns(zelvane.ConvergenceWarning, match="the callback stopped it"):
        zelvane.solve(slow_model, method, epsilon=1e-12, callback=lambda k, *_: k < 2)
