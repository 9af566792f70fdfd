"""zelvane.mdptoolbox against pymdptoolbox itself: same example arrays,
same values (to 1e-12 relative), policies, iteration counts, attribute
types and verbose listings."""
import io
import contextlib

import mdptoolbox.example as ref_example
import mdptoolbox.mdp as ref_mdp
import numpy as np
import pytest
import scipy.sparse as sp

from zelvane.mdptoolbox import example, mdp


def same_arrays(a, b):
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same_arrays(x, y) for x, y in zip(a, b))
    if sp.issparse(a):
        return sp.issparse(b) and a.shape == b.shape and (a != b).nnz == 0
    return a.dtype == b.dtype and np.array_equal(a, b)


@pytest.mark.parametrize("call", [
    ("forest", ()), ("forest", (10, 2, 1, 0.3)), ("forest", (6, 4, 2, 0.1, True)),
    ("small", ()),
    ("rand", (2, 2)), ("rand", (7, 3)), ("rand", (30, 4, True)), ("rand", (5, 2, True)),
])
def test_examples_give_the_same_arrays_and_leave_the_same_random_state(call):
    name, args = call
    np.random.seed(11)
    ours = getattr(example, name)(*args)
    after = np.random.random()
    np.random.seed(11)
    theirs = getattr(ref_example, name)(*args)
    assert same_arrays(ours, theirs) and after == np.random.random()


@pytest.mark.parametrize("sparse", [False, True])
@pytest.mark.parametrize("shape", [(5, 5), (2, 5, 5)])
def test_rand_with_a_mask_with_empty_rows_matches_and_keeps_the_mask(sparse, shape):
    mask = np.zeros(shape)
    mask[..., 1] = 1
    mask[..., 3, :] = 0          # rows without a transition get a random one
    given = mask.copy()
    np.random.seed(5)
    ours = example.rand(5, 2, sparse, mask)
    np.random.seed(5)
    theirs = ref_example.rand(5, 2, sparse, mask.copy())
    assert same_arrays(ours, theirs) and np.array_equal(mask, given)


def models():
    """Documented examples and random models, dense and sparse, with
    rewards per pair and per transition."""
    out = [("forest", ref_example.forest()), ("forest-sparse", ref_example.forest(S=40, is_sparse=True)),
           ("small", ref_example.small())]
    for seed, (S, A, sparse) in enumerate([(10, 3, False), (25, 4, True), (60, 2, False)]):
        np.random.seed(seed)
        out.append((f"rand{S}x{A}{'-sparse' if sparse else ''}", ref_example.rand(S, A, sparse)))
    return out


MODELS = models()


def compare(ours, theirs, rel=1e-12):
    V, W = np.asarray(ours.V, dtype=float), np.asarray(theirs.V, dtype=float)
    assert np.allclose(V, W, rtol=rel, atol=rel * np.abs(W).max())
    assert np.array_equal(np.asarray(ours.policy), np.asarray(theirs.policy))
    assert type(ours.V) is type(theirs.V) and type(ours.policy) is type(theirs.policy)
    assert getattr(ours, "iter", None) == getattr(theirs, "iter", None)
    assert isinstance(ours.time, float)


def dense(M):
    return [m.toarray() if sp.issparse(m) else m for m in M] if isinstance(M, list) else M


def run_both(name, args, kwargs, P, R):
    ours = getattr(mdp, name)(P, R, *args, **kwargs)
    ours.run()
    theirs = getattr(ref_mdp, name)(P, R, *args, **kwargs)
    try:
        theirs.run()
    except TypeError:
        # pymdptoolbox's Gauss-Seidel fails on sparse matrices with current
        # SciPy: compare with its run on the same model, dense.
        theirs = getattr(ref_mdp, name)(np.array(dense(P)), np.array(dense(R)), *args, **kwargs)
        theirs.run()
    return ours, theirs


SOLVERS = [
    ("ValueIteration", (0.96,), {}),
    ("ValueIteration", (0.9,), {"epsilon": 1e-6}),
    ("ValueIteration", (1,), {"max_iter": 50}),
    ("ValueIterationGS", (0.9,), {}),
    ("PolicyIteration", (0.9,), {}),
    ("PolicyIteration", (0.95,), {"eval_type": 1}),
    ("PolicyIteration", (0.9,), {"max_iter": 1}),
    ("PolicyIterationModified", (0.9,), {}),
    ("PolicyIterationModified", (0.99,), {"epsilon": 1e-4, "max_iter": 3}),
    ("RelativeValueIteration", (), {}),
    ("RelativeValueIteration", (), {"epsilon": 1e-8, "max_iter": 7}),
]


@pytest.mark.parametrize("name,args,kwargs", SOLVERS, ids=lambda x: str(x))
@pytest.mark.parametrize("label,model", MODELS, ids=[m[0] for m in MODELS])
def test_solvers_match_pymdptoolbox(name, args, kwargs, label, model, capsys):
    ours, theirs = run_both(name, args, kwargs, *model)
    compare(ours, theirs)
    if name == "RelativeValueIteration":
        assert ours.average_reward == pytest.approx(theirs.average_reward, rel=1e-12, abs=1e-12)
        assert ours.gain == pytest.approx(theirs.gain, rel=1e-12, abs=1e-12)


@pytest.mark.parametrize("label,model", MODELS[:4], ids=[m[0] for m in MODELS[:4]])
@pytest.mark.parametrize("h", [None, "ramp"])
def test_finite_horizon_matches(label, model, h):
    P, R = model
    S = (P[0].shape[0])
    terminal = None if h is None else np.linspace(0, 3, S)
    ours = mdp.FiniteHorizon(P, R, 0.9, 4, h=terminal)
    theirs = ref_mdp.FiniteHorizon(P, R, 0.9, 4, h=terminal)
    ours.run()
    theirs.run()
    assert ours.V.shape == theirs.V.shape and np.allclose(ours.V, theirs.V, rtol=1e-12, atol=0)
    assert ours.policy.dtype == theirs.policy.dtype and np.array_equal(ours.policy, theirs.policy)
    assert not hasattr(ours, "iter")


def listing(obj):
    obj.setVerbose()
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        obj.run()
    return out.getvalue()


@pytest.mark.parametrize("name,args,kwargs", [
    ("ValueIteration", (0.96,), {}), ("ValueIteration", (0.96,), {"max_iter": 2}),
    ("ValueIterationGS", (0.9,), {}), ("PolicyIteration", (0.9,), {}),
    ("PolicyIteration", (0.9,), {"eval_type": "iterative"}),
    ("PolicyIterationModified", (0.9,), {}), ("RelativeValueIteration", (), {"max_iter": 2}),
    ("FiniteHorizon", (0.9, 3), {}),
])
def test_verbose_listing_is_pymdptoolbox_s(name, args, kwargs):
    P, R = ref_example.forest()
    ours = getattr(mdp, name)(P, R, *args, **kwargs)
    theirs = getattr(ref_mdp, name)(P, R, *args, **kwargs)
    if "max_iter" in kwargs and name == "ValueIteration":
        ours.max_iter = theirs.max_iter = kwargs["max_iter"]   # replaced by the bound
    ours_lines, their_lines = listing(ours).splitlines(), listing(theirs).splitlines()
    # Distances agree to rounding, not always to the last printed digit.
    assert len(ours_lines) == len(their_lines)
    for mine, theirs_ in zip(ours_lines, their_lines):
        a, b = mine.split("\t"), theirs_.split("\t")
        assert len(a) == len(b)
        for x, y in zip(a, b):
            try:
                assert float(x) == pytest.approx(float(y), rel=1e-9, abs=1e-12)
            except ValueError:
                assert x == y


def test_verbose_lines_of_forest_value_iteration():
    P, R = example.forest()
    assert listing(mdp.ValueIteration(P, R, 0.96)).splitlines()[:3] == [
        "  Iteration\t\tV-variation", "    1\t\t  4.0", "    2\t\t  2.5919999999999996"]


np.random.seed(9)
SMALL_SPARSE = ref_example.rand(6, 3, True)


@pytest.mark.parametrize("seed,n_iter,model", [
    (0, 10000, MODELS[0][1]), (3, 12345, MODELS[0][1]), (1, 10000, MODELS[3][1]),
    (2, 10050, SMALL_SPARSE)], ids=["forest", "forest-12345", "rand10x3", "rand6x3-sparse"])
def test_qlearning_draws_the_same_numbers(seed, n_iter, model):
    P, R = model
    np.random.seed(seed)
    ours = mdp.QLearning(P, R, 0.96, n_iter)
    ours.run()
    after = np.random.random()
    np.random.seed(seed)
    theirs = ref_mdp.QLearning(P, R, 0.96, n_iter)
    theirs.run()
    assert np.allclose(ours.Q, theirs.Q, rtol=1e-12, atol=1e-12)
    assert ours.policy == theirs.policy and type(ours.V) is tuple
    assert np.allclose(ours.mean_discrepancy, theirs.mean_discrepancy, rtol=1e-12, atol=1e-15)
    assert type(ours.mean_discrepancy) is list and len(ours.mean_discrepancy) == n_iter // 100
    assert after == np.random.random()


def test_qlearning_documented_example():
    np.random.seed(0)
    P, R = example.forest()
    ql = mdp.QLearning(P, R, 0.96)
    ql.run()
    expected = (11.198908998901134, 11.741057920409865, 12.259732864170232)
    assert all(abs(expected[k] - ql.V[k]) < 1e-12 for k in range(3)) and ql.policy == (0, 1, 1)


@pytest.mark.parametrize("label,model", MODELS, ids=[m[0] for m in MODELS])
def test_lp_reaches_policy_iteration_s_optimum(label, model):
    lp = mdp.LP(*model, 0.9)
    lp.run()
    pi = ref_mdp.PolicyIteration(*model, 0.9)
    pi.run()
    assert np.allclose(lp.V, pi.V, rtol=1e-9, atol=1e-9) and lp.policy == pi.policy
    assert mdp._LP is mdp.LP and isinstance(lp.V, tuple)


P3, R3 = ref_example.forest()


@pytest.mark.parametrize("call", [
    lambda m: m.ValueIteration(P3, R3, 1.5),
    lambda m: m.ValueIteration(P3, R3, 0),
    lambda m: m.ValueIteration(P3, R3, 0.9, epsilon=0),
    lambda m: m.ValueIteration(P3, R3, 0.9, max_iter=0),
    lambda m: m.ValueIteration(P3, R3, 0.9, initial_value=[1, 2]),
    lambda m: m.PolicyIteration(P3, R3, 0.9, eval_type=2),
    lambda m: m.PolicyIteration(P3, R3, 0.9, policy0=[0, 1]),
    lambda m: m.PolicyIteration(P3, R3, 0.9, policy0=[0, 1, -1]),
    lambda m: m.FiniteHorizon(P3, R3, 0.9, 0),
    lambda m: m.QLearning(P3, R3, 0.9, 100),
    lambda m: m.ValueIteration(P3 * 2, R3, 0.9),                  # not stochastic
    lambda m: m.ValueIteration(P3[:, :, :2], R3, 0.9),            # not square
    lambda m: m.ValueIteration(P3, R3[:2], 0.9),                  # R does not match
], ids=["discount>1", "discount0", "epsilon0", "max_iter0", "initial-length", "eval_type",
        "policy0-length", "policy0-negative", "N0", "n_iter", "stochastic", "square", "R-shape"])
def test_bad_input_is_refused_as_pymdptoolbox_refuses_it(call):
    with pytest.raises(Exception):
        call(ref_mdp)
    with pytest.raises((ValueError, TypeError)):
        call(mdp)


def test_object_arrays_of_sparse_matrices_are_taken():
    P, R = ref_example.rand(8, 3, True)
    objects = np.empty(3, dtype=object)
    rewards = np.empty(3, dtype=object)
    for a in range(3):
        objects[a], rewards[a] = P[a], R[a]
    ours = mdp.PolicyIteration(objects, rewards, 0.9)
    ours.run()
    theirs = ref_mdp.PolicyIteration(P, R, 0.9)
    theirs.run()
    compare(ours, theirs)


def test_value_iteration_from_an_initial_value_array():
    P, R = example.forest()
    start = np.array([1.0, 2.0, 3.0])
    ours = mdp.ValueIteration(P, R, 0.9, initial_value=start)
    ours.run()
    theirs = ref_mdp.ValueIteration(P, R, 0.9, initial_value=[1.0, 2.0, 3.0])
    theirs.run()
    compare(ours, theirs)
