"""zelvane's model builders against models built through the proxies."""
import gc

import numpy as np
import pytest
import scipy.sparse as sp

import pyZelvaneMDP as z
import zelvane

# Three states, two actions: a small chain where every criterion has a
# non-trivial answer. Action 0 drifts right, action 1 resets to state 0.
P = np.array([
    [[0.5, 0.5, 0.0], [0.0, 0.5, 0.5], [0.0, 0.0, 1.0]],
    [[1.0, 0.0, 0.0], [0.9, 0.1, 0.0], [0.8, 0.0, 0.2]],
])
R = np.array([[0.0, -1.0], [1.0, 0.5], [3.0, 2.0]])


# Total reward: state 2 absorbs without reward.
PT = np.array([
    [[0.0, 1.0, 0.0], [0.0, 0.0, 1.0], [0.0, 0.0, 1.0]],
    [[0.0, 0.0, 1.0], [0.5, 0.0, 0.5], [0.0, 0.0, 1.0]],
])
RT = np.array([[1.0, 2.5], [2.0, 1.0], [0.0, 0.0]])


def by_proxies(cls, *tail):
    """The same model built entry by entry through the binding, with every
    object kept alive in the returned tuple."""
    P, R = (PT, RT) if cls is z.totalRewardMDP else (globals()["P"], globals()["R"])
    A, S, _ = P.shape
    states, actions = z.zelvaneInterval(0, S - 1), z.zelvaneInterval(0, A - 1)
    trans = []
    for a in range(A):
        m = z.sparseMatrix(S)
        for i in range(S):
            for j in range(S):
                if P[a, i, j] != 0.0:
                    m.setEntry(i, j, P[a, i, j])
        trans.append(m)
    reward = z.sparseMatrix(S, A)
    for i in range(S):
        for a in range(A):
            if R[i, a] != 0.0:
                reward.setEntry(i, a, R[i, a])
    model = cls("max", states, actions, trans, reward, *tail)
    return model, (states, actions, trans, reward)


def direct(model, run):
    with zelvane.quiet():
        sol = run(model)
    sol.this.acquire()
    return zelvane.values(sol), zelvane.policy(sol)


CASES = [
    ("discounted", lambda: zelvane.discounted(P, R, 0.9), (z.discountedMDP, 0.9),
     lambda m: m.valueIteration(1e-8, 100000)),
    ("average", lambda: zelvane.average(P, R), (z.averageMDP,),
     lambda m: m.relativeValueIteration(1e-8, 100000)),
    ("total", lambda: zelvane.total(PT, RT), (z.totalRewardMDP,),
     lambda m: m.valueIteration(1e-8, 100000)),
    ("finite", lambda: zelvane.finite_horizon(P, R, 4), (z.finiteHorizonMDP, 4),
     lambda m: m.valueIteration()),
    ("finite-discounted", lambda: zelvane.finite_horizon(P, R, 4, discount=0.5),
     (z.finiteHorizonDiscountedMDP, 4, 0.5), lambda m: m.valueIteration()),
]


@pytest.mark.parametrize("name, build, proxy, run", CASES, ids=[c[0] for c in CASES])
def test_builder_gives_the_proxy_built_model_bit_for_bit(name, build, proxy, run):
    ours = zelvane.solve(build())
    ref_model, keep = by_proxies(*proxy)
    v, p = direct(ref_model, run)
    assert ours.values.tobytes() == v.tobytes()
    np.testing.assert_array_equal(ours.policy, p)


@pytest.mark.parametrize("make_P", [
    lambda: P,
    lambda: list(P),
    lambda: [sp.csr_matrix(m) for m in P],
    lambda: tuple(sp.coo_matrix(m) for m in P),
], ids=["array", "list-of-arrays", "list-of-csr", "tuple-of-coo"])
def test_transition_forms_agree(make_P):
    ref = zelvane.solve(zelvane.discounted(P, R, 0.9)).values
    assert zelvane.solve(zelvane.discounted(make_P(), R, 0.9)).values.tobytes() == ref.tobytes()


def test_reward_forms():
    per_state = np.array([1.0, 2.0, 3.0])
    a = zelvane.solve(zelvane.discounted(P, per_state, 0.9)).values
    b = zelvane.solve(zelvane.discounted(P, np.column_stack([per_state] * 2), 0.9)).values
    assert a.tobytes() == b.tobytes()

    # Per-transition rewards reduce to sum_j P[a][s, j] R[a][s, j].
    rng = np.random.default_rng(3)
    R3 = rng.standard_normal((2, 3, 3))
    expected = np.column_stack([np.multiply(P[a], R3[a]).sum(1) for a in range(2)])
    c = zelvane.solve(zelvane.discounted(P, R3, 0.9))
    d = zelvane.solve(zelvane.discounted(P, expected, 0.9))
    assert c.values.tobytes() == d.values.tobytes()
    e = zelvane.solve(zelvane.discounted([sp.csr_matrix(m) for m in P],
                                         [sp.csr_matrix(r) for r in R3], 0.9))
    np.testing.assert_allclose(e.values, d.values, rtol=1e-12)


def test_model_keeps_its_parts_alive_after_the_builder_returns():
    def build():
        return zelvane.discounted([sp.csr_matrix(m) for m in P], R, 0.9)

    model = build()
    gc.collect()
    ref = zelvane.solve(zelvane.discounted(P, R, 0.9)).values
    assert zelvane.solve(model).values.tobytes() == ref.tobytes()
    assert isinstance(model, zelvane.StateMajorModel)
    assert model.states.cardinal() == 3 and model.actions.cardinal() == 2
    mdp = model.to_mdp()
    assert isinstance(mdp, z.discountedMDP) and mdp.states is model.states
    assert [zelvane.to_scipy(m).toarray().tolist() for m in mdp.transitions] == P.tolist()


def test_box_states_give_the_per_dimension_listing():
    sizes = z.new_intTab(2)
    z.intTab_setitem(sizes, 0, 3)
    z.intTab_setitem(sizes, 1, 1)
    box = z.zelvaneBox(2, sizes)
    z.delete_intTab(sizes)
    model = zelvane.discounted(P, R, 0.9, states=box)
    result = zelvane.solve(model)
    with zelvane.captured() as out:
        result.solution.writeSolutionByDim(0, model.states)
    assert out.stdout.count("\n") >= 3
    assert model.states is box


BAD = [
    (dict(P=P[0]), "P must be"),
    (dict(P=[P[0], P[1][:2]]), r"P\[1\] has shape"),
    (dict(P=sp.csr_matrix(np.ones((3, 2)))), r"stacked \(S\*A\) x S matrix"),
    (dict(P=sp.csr_matrix(P[0])), r"R of shape \(3, 2\) does not match P: expected \(3, 1\)"),
    (dict(R=np.zeros((3, 3))), "R of shape"),
    (dict(R=np.zeros(2)), "R of shape"),
    (dict(R=np.zeros((2, 3, 2))), "R of shape"),
    (dict(R=[np.zeros((3, 3))]), "R holds 1 matrices"),
    (dict(R=np.where(R == 3.0, np.nan, R)), "R: entry"),
    (dict(P=np.where(P == 1.0, np.inf, P)), r"P\[0\]: entry \(2, 2\) is inf"),
    (dict(P=P * 0.5), r"P\[0\]: row 0 sums to 0.5"),
    # Filled side by side, refused in order: the first bad matrix is named.
    (dict(P=np.array([P[0], P[1] * 0.5]), R=np.where(R == 3.0, np.nan, R)),
     r"P\[1\]: row 0 sums to 0.5"),
    (dict(P=np.array([P[0], [[1.5, -0.5, 0.0], P[1][1], P[1][2]]])),
     r"P\[1\]: probability \(0, 1\) is negative"),
    (dict(discount=1.0), r"discount must lie in \[0, 1\)"),
    (dict(discount=-0.1), "discount"),
    (dict(sense="Max"), "sense must be 'max' or 'min'"),
    (dict(states=z.zelvaneInterval(0, 3)), "states has 4 elements, P needs 3"),
    (dict(actions=z.zelvaneInterval(0, 0)), "actions has 1 elements, P needs 2"),
]


@pytest.mark.parametrize("change, match", BAD, ids=[m for _, m in BAD])
def test_bad_input_names_what_is_wrong(change, match):
    args = dict(P=P, R=R, discount=0.9)
    args.update(change)
    with pytest.raises(ValueError, match=match):
        zelvane.discounted(**args)


def test_check_false_accepts_substochastic_rows_but_not_nan():
    model = zelvane.total(P * 0.5, -np.abs(R), check=False)
    assert np.all(np.isfinite(zelvane.solve(model).values))
    with pytest.raises(ValueError, match="entry"):
        zelvane.total(np.where(P == 1.0, np.nan, P), R, check=False)


@pytest.mark.parametrize("args, options, error, match", [
    ((P, R, 0), {}, ValueError, "horizon must be at least 1"),
    ((P, R, 2.0), {}, TypeError, "horizon must be an int"),
    ((P, R, 2), dict(discount=1.5), ValueError, r"discount must lie in \[0, 1\]"),
])
def test_finite_horizon_arguments(args, options, error, match):
    with pytest.raises(error, match=match):
        zelvane.finite_horizon(*args, **options)


def test_finite_horizon_discount_one_equals_plain_sums():
    plain = zelvane.solve(zelvane.finite_horizon(P, R, 5))
    one = zelvane.solve(zelvane.finite_horizon(P, R, 5, discount=1.0))
    assert plain.values.shape == (5, 3)
    np.testing.assert_array_equal(plain.values, one.values)
    np.testing.assert_array_equal(plain.policy, one.policy)
