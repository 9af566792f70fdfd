"""zelvane.evaluate, zelvane.q_values, policy iteration (method "pi"), the
average criterion's bias and the finite horizon's terminal reward, each
against an exact dense computation."""
import itertools

import numpy as np
import pytest
import scipy.sparse as sp

import zelvane


def random_model(S, A, seed, mass=1.0, positive=False):
    """P (A, S, S) with rows summing to `mass` (every entry positive when
    asked: every policy is then unichain), R (S, A)."""
    rng = np.random.default_rng(seed)
    P = rng.random((A, S, S)) * (rng.random((A, S, S)) < 0.6)
    if positive:
        P += 0.05
    P[:, np.arange(S), rng.integers(0, S, S)] += 0.1  # no empty row
    P *= mass / P.sum(axis=2, keepdims=True)
    return P, rng.normal(size=(S, A))


def dense_values(P, R, policy, beta):
    """(I - beta P_pi)^-1 r_pi, densely."""
    S = len(policy)
    P_pi = P[policy, np.arange(S)]
    return np.linalg.solve(np.eye(S) - beta * P_pi, R[np.arange(S), policy])


def dense_gain_bias(P, R, policy):
    S = len(policy)
    P_pi = P[policy, np.arange(S)]
    r = R[np.arange(S), policy]
    A = np.eye(S) - P_pi.T
    A[-1] = 1.0
    mu = np.linalg.solve(A, np.eye(S)[-1])
    g = mu @ r
    # h = (I - P + 1 mu)^-1 (r - g) is the bias of stationary mean zero.
    h = np.linalg.solve(np.eye(S) - P_pi + np.outer(np.ones(S), mu), r - g)
    return g, h


def all_policies(S, A):
    return [np.array(p) for p in itertools.product(range(A), repeat=S)]


def test_evaluate_is_the_exact_value_of_the_policy():
    P, R = random_model(5, 3, 1)
    policy = np.array([0, 2, 1, 1, 0])
    model = zelvane.discounted(P, R, 0.95)
    np.testing.assert_allclose(zelvane.evaluate(model, policy), dense_values(P, R, policy, 0.95),
                               rtol=1e-12, atol=1e-12)
    # A solution's policy is read from it; the iterative evaluation is
    # within its epsilon of the exact values.
    exact = zelvane.evaluate(model, zelvane.solution(np.zeros(5), policy))
    approx = zelvane.evaluate(model, policy, epsilon=1e-6)
    assert np.max(np.abs(approx - exact)) <= 1e-6
    # Total reward of a transient model: beta = 1.
    PT, RT = random_model(5, 3, 2, mass=0.8)
    np.testing.assert_allclose(zelvane.evaluate(zelvane.total(PT, RT, check=False), policy),
                               dense_values(PT, RT, policy, 1.0), rtol=1e-12, atol=1e-12)


def test_evaluate_average_gives_gain_and_bias():
    P, R = random_model(5, 2, 3, positive=True)
    policy = np.array([1, 0, 0, 1, 1])
    g, h = zelvane.evaluate(zelvane.average(P, R), policy)
    g_ref, h_ref = dense_gain_bias(P, R, policy)
    assert g == pytest.approx(g_ref, abs=1e-12)
    np.testing.assert_allclose(h, h_ref, atol=1e-12)


@pytest.mark.parametrize("call, error, match", [
    (lambda m: zelvane.evaluate(m, [0, 1]), ValueError, "one action per state"),
    (lambda m: zelvane.evaluate(m, [0, 1, 2, 5, 0]), ValueError, "action indices"),
    (lambda m: zelvane.evaluate(m, [0.0, 1.0, 0.0, 0.0, 0.0]), TypeError, "integer"),
    (lambda m: zelvane.evaluate(m, [0] * 5, epsilon=-1.0), ValueError, "epsilon"),
    (lambda m: zelvane.q_values(m, [0.0]), ValueError, "one value per state"),
    (lambda m: zelvane.evaluate(zelvane.total(np.eye(5)[None], np.ones((5, 1))), [0] * 5),
     ValueError, "not finite"),
    (lambda m: zelvane.evaluate(object(), [0]), TypeError, "model proxy"),
])
def test_evaluate_refusals(call, error, match):
    P, R = random_model(5, 3, 4)
    with pytest.raises(error, match=match):
        call(zelvane.discounted(P, R, 0.9))


def test_q_values_are_the_library_s_own_bit_for_bit():
    # Rows with duplicate columns, out of order: the stored order decides
    # the sums' rounding.
    rng = np.random.default_rng(5)
    S, A = 40, 3
    mats = []
    for _ in range(A):
        cols = rng.integers(0, S, (S, 6))
        vals = rng.random((S, 6))
        vals /= vals.sum(axis=1, keepdims=True)
        mats.append(sp.csr_matrix((vals.ravel(), cols.ravel(), np.arange(0, 6 * S + 1, 6)),
                                  shape=(S, S)))
    R = rng.normal(size=(S, A))
    model = zelvane.discounted(mats, R, 0.97)
    values = rng.normal(size=S) * 100
    table = model.to_mdp().Qfunction(zelvane.solution(values))
    table.this.acquire()
    library = np.array([[table.getValueIndex(s, a) for a in range(A)] for s in range(S)])
    assert zelvane.q_values(model, values).tobytes() == library.tobytes()
    # Undiscounted: the same sums plus the reward.
    total = zelvane.total(mats, R)
    dense = np.stack([m.toarray() @ values for m in mats], axis=1) + R
    np.testing.assert_allclose(zelvane.q_values(total, values), dense, rtol=1e-13)


@pytest.mark.parametrize("sense", ["max", "min"])
def test_policy_iteration_finds_the_optimum_of_every_criterion(sense):
    S, A = 4, 3
    pick = np.max if sense == "max" else np.min
    P, R = random_model(S, A, 6, positive=True)
    # Discounted: the optimal values are the best over all policies, state
    # by state.
    r = zelvane.solve(zelvane.discounted(P, R, 0.9, sense=sense), "pi")
    best = pick([dense_values(P, R, p, 0.9) for p in all_policies(S, A)], axis=0)
    assert r.converged and r.method == "pi" and r.iterations >= 1
    np.testing.assert_allclose(r.values, best, atol=1e-10)
    np.testing.assert_allclose(dense_values(P, R, r.policy, 0.9), best, atol=1e-10)
    # Total reward of a transient model.
    PT, RT = random_model(S, A, 7, mass=0.7)
    r = zelvane.solve(zelvane.total(PT, RT, sense=sense, check=False), "pi")
    best = pick([dense_values(PT, RT, p, 1.0) for p in all_policies(S, A)], axis=0)
    np.testing.assert_allclose(r.values, best, atol=1e-10)
    # Average reward: the best gain, the policy's bias.
    r = zelvane.solve(zelvane.average(P, R, sense=sense), "pi")
    gains = [dense_gain_bias(P, R, p)[0] for p in all_policies(S, A)]
    assert r.gain == pytest.approx(pick(gains), abs=1e-10)
    np.testing.assert_allclose(r.bias, dense_gain_bias(P, R, r.policy)[1], atol=1e-10)
    assert r.values is r.bias


def test_relative_value_iteration_result_carries_the_bias():
    P, R = random_model(4, 2, 8, positive=True)
    r = zelvane.solve(zelvane.average(P, R), epsilon=1e-12)
    g, h = dense_gain_bias(P, R, r.policy)
    assert r.gain == pytest.approx(g, abs=1e-9)
    np.testing.assert_allclose(r.bias, h, atol=1e-10)
    # The relative values differ from the bias by a constant.
    assert np.ptp(r.values - r.bias) < 1e-9
    assert zelvane.solve(zelvane.discounted(P, R, 0.5)).bias is None


def test_policy_iteration_stopped_by_max_iter_warns():
    P, R = random_model(6, 3, 9)
    with pytest.warns(zelvane.ConvergenceWarning, match="max_iter"):
        r = zelvane.solve(zelvane.discounted(P, R, 0.99), "pi", max_iter=1)
    assert not r.converged
    # Its values are those of its policy.
    np.testing.assert_allclose(r.values, dense_values(P, R, r.policy, 0.99), atol=1e-10)


def test_finite_horizon_terminal_reward():
    S, A, N = 4, 2, 5
    P, R = random_model(S, A, 10)
    h = np.array([3.0, -1.0, 0.5, 2.0])
    for beta in (None, 0.8):
        r = zelvane.solve(zelvane.finite_horizon(P, R, N, discount=beta, terminal=h))
        V, b = h, 1.0 if beta is None else beta
        for t in range(N - 1, -1, -1):
            Q = R + b * np.einsum("ast,t->sa", P, V)
            np.testing.assert_allclose(r.values[t], Q.max(axis=1), rtol=1e-13)
            np.testing.assert_array_equal(r.policy[t], Q.argmax(axis=1))
            V = r.values[t]
        assert r.values.shape == r.policy.shape == (N, S) and r.converged
        # A zero terminal reward gives the library's own backward induction.
        zero = zelvane.solve(zelvane.finite_horizon(P, R, N, discount=beta, terminal=np.zeros(S)))
        plain = zelvane.solve(zelvane.finite_horizon(P, R, N, discount=beta))
        assert zero.values.tobytes() == plain.values.tobytes()
        np.testing.assert_array_equal(zero.policy, plain.policy)
    with pytest.raises(ValueError, match="terminal"):
        zelvane.finite_horizon(P, R, N, terminal=[1.0])


def test_a_state_major_model_gives_the_same_numbers():
    P, R = random_model(5, 3, 11)
    proxy, stacked = zelvane.discounted(P, R, 0.9), zelvane.state_major(P, R, 0.9)
    v = np.linspace(-3.0, 7.0, 5)
    assert zelvane.q_values(stacked, v).tobytes() == zelvane.q_values(proxy, v).tobytes()
    policy = np.array([2, 0, 1, 1, 0])
    np.testing.assert_array_equal(zelvane.evaluate(stacked, policy), zelvane.evaluate(proxy, policy))
    one, other = zelvane.solve(stacked, "pi"), zelvane.solve(proxy, "pi")
    np.testing.assert_array_equal(one.policy, other.policy)
    np.testing.assert_array_equal(one.values, other.values)
