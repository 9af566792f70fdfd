"""zelvane.from_gymnasium on Gymnasium's tabular environments: the model's
optimum equals a dense solve of the table written out independently here,
and the policy, played in the environment, earns what its values say."""
import gymnasium as gym
import numpy as np
import pytest
import scipy.sparse as sp
from scipy.sparse.linalg import spsolve

import zelvane


def registered(*ids):
    return next(i for i in ids if i in gym.envs.registry)


TAXI = registered("Taxi-v4", "Taxi-v3")
CLIFF = registered("CliffWalking-v1", "CliffWalking-v0")
ENVS = [
    ("FrozenLake-v1", {"map_name": "4x4", "is_slippery": False}, 50),
    ("FrozenLake-v1", {"map_name": "4x4", "is_slippery": True}, 800),
    ("FrozenLake-v1", {"map_name": "8x8", "is_slippery": False}, 50),
    ("FrozenLake-v1", {"map_name": "8x8", "is_slippery": True}, 400),
    (TAXI, {}, 200),
    (CLIFF, {}, 20),
]
IDS = ["lake4", "lake4-slippery", "lake8", "lake8-slippery", "taxi", "cliff"]
DISCOUNT = 0.95


def dense_table(env):
    """(P, R, goal) of the table with the terminal rule written out: P is
    (A, S+1, S+1), R (S+1, A), goal[s, a] the probability of a terminating
    transition that pays a positive reward."""
    table = env.unwrapped.P
    S, A = len(table), len(table[0])
    P = np.zeros((A, S + 1, S + 1))
    R = np.zeros((S + 1, A))
    goal = np.zeros((S + 1, A))
    for s in range(S):
        for a in range(A):
            for p, nxt, r, done in table[s][a]:
                P[a, s, S if done else nxt] += p
                R[s, a] += p * r
                goal[s, a] += p if done and r > 0 else 0.0
    P[:, S, S] = 1.0
    return P, R, goal


def policy_values(P, R, policy, discount):
    """V = R_pi + discount P_pi V, by a sparse LU of the dense table's rows
    (a dense LU is as exact, and far slower under OpenBLAS on a busy
    machine)."""
    n = len(policy)
    P_pi = sp.csc_matrix(P[policy, np.arange(n)])
    return spsolve(sp.identity(n, format="csc") - discount * P_pi, R[np.arange(n), policy])


def dense_optimum(P, R, discount):
    policy = np.zeros(P.shape[1], dtype=int)
    while True:
        V = policy_values(P, R, policy, discount)
        Q = R + discount * (P @ V).T
        better = Q.argmax(axis=1)
        if np.all(Q[np.arange(len(V)), better] <= Q[np.arange(len(V)), policy] + 1e-12):
            return V
        policy = better


def solved(env):
    model = zelvane.from_gymnasium(env, DISCOUNT)
    return model, zelvane.solve(model, method="mpi", epsilon=1e-11)


@pytest.mark.parametrize("env_id,kwargs,episodes", ENVS, ids=IDS)
def test_values_equal_a_dense_solve_and_the_policy_earns_them(env_id, kwargs, episodes):
    env = gym.make(env_id, max_episode_steps=3000, **kwargs)
    model, result = solved(env)
    P, R, goal = dense_table(env)
    S = P.shape[1] - 1
    assert model.absorbing == S and result.values.shape == (S + 1,)
    optimum = dense_optimum(P, R, DISCOUNT)
    scale = max(1.0, np.abs(optimum).max())
    assert np.allclose(result.values, optimum, rtol=0, atol=1e-8 * scale)
    policy = result.policy
    assert np.allclose(policy_values(P, R, policy, DISCOUNT), optimum, rtol=0, atol=1e-8 * scale)

    # The chance of ending on a paying terminal transition, undiscounted.
    P_pi = P[policy, np.arange(S + 1)]
    success = spsolve(sp.identity(S, format="csc") - sp.csc_matrix(P_pi[:S, :S]),
                      goal[np.arange(S), policy[:S]])
    start = np.asarray(env.unwrapped.initial_state_distrib, dtype=float)
    predicted_return = start @ result.values[:S]
    predicted_success = start @ success

    returns, wins = [], []
    for episode in range(episodes):
        obs, _ = env.reset(seed=episode)
        total, weight, done, won = 0.0, 1.0, False, False
        while not done:
            obs, reward, terminated, truncated, _ = env.step(policy[obs])
            total += weight * reward
            weight *= DISCOUNT
            done = terminated or truncated
            won = terminated and reward > 0
        returns.append(total)
        wins.append(won)
    returns, wins = np.array(returns), np.array(wins, dtype=float)
    n = len(returns)
    assert abs(returns.mean() - predicted_return) <= 4 * returns.std() / np.sqrt(n) + 1e-9 * scale
    bound = 4 * np.sqrt(max(predicted_success * (1 - predicted_success), 1e-12) / n)
    assert abs(wins.mean() - predicted_success) <= bound + 1e-9


def test_duplicate_successors_are_summed_and_terminal_ones_absorbed():
    class Table:
        def __init__(self):
            self.unwrapped = self
            # State 0: action 0 lists successor 1 twice and ends half the
            # time with reward 2; action 1 stays. State 1 always ends.
            self.P = {0: {0: [(0.25, 1, 1.0, False), (0.25, 1, 3.0, False), (0.5, 1, 2.0, True)],
                          1: [(1.0, 0, 0.0, False)]},
                      1: {0: [(1.0, 1, 5.0, True)], 1: [(1.0, 1, 5.0, True)]}}

        def step(self, action):
            raise NotImplementedError

    model = zelvane.from_gymnasium(Table(), 0.5)
    mdp = model.to_mdp()
    P = [zelvane.to_scipy(m).toarray() for m in mdp.transitions]
    assert np.allclose(P[0], [[0, 0.5, 0.5], [0, 0, 1], [0, 0, 1]])
    assert np.allclose(P[1], [[1, 0, 0], [0, 0, 1], [0, 0, 1]])
    assert np.allclose(zelvane.to_scipy(mdp.reward).toarray(), [[2, 0], [5, 5], [0, 0]])
    assert np.allclose(model.rewards, [[2, 0], [5, 5], [0, 0]])
    values = zelvane.solve(model, epsilon=1e-12).values
    assert np.allclose(values, [2 + 0.5 * 0.5 * 5, 5, 0])


@pytest.mark.parametrize("env,error", [
    (object(), TypeError),
    (gym.make("CartPole-v1"), ValueError),
], ids=["not-an-env", "no-table"])
def test_refuses_what_is_not_a_tabular_environment(env, error):
    with pytest.raises(error, match="env"):
        zelvane.from_gymnasium(env, 0.9)
