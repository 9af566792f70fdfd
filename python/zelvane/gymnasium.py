"""Models of Gymnasium's tabular environments (FrozenLake, Taxi,
CliffWalking and any environment whose ``env.unwrapped.P`` lists its
model as ``{s: {a: [(p, s', r, terminated), ...]}}``)."""
from __future__ import annotations

import numbers
from typing import Any

import numpy as np
import pyZelvaneMDP
import scipy.sparse as sp

from .models import discounted as _discounted

__all__ = ["from_gymnasium"]


def from_gymnasium(env: Any, discount: float, *, sense: str = "max") -> pyZelvaneMDP.discountedMDP:
    """A discounted model built from a Gymnasium environment's table.

    Parameters
    ----------
    env : gymnasium.Env
        An environment (wrapped or not) whose ``unwrapped.P`` maps each
        state s in 0..S-1 to a dict that maps each action a in 0..A-1 to a
        list of ``(probability, next_state, reward, terminated)``.
    discount : float
        Discount factor in [0, 1).
    sense : {"max", "min"}, keyword-only
        Maximise the rewards (Gymnasium's convention) or minimise them.

    Returns
    -------
    StateMajorModel
        A discounted model (``model.to_mdp()``: the library's
        ``pyZelvaneMDP.discountedMDP`` of it) of S + 1 states: the environment's states 0..S-1 and, last
        (index S, also ``model.absorbing``), an absorbing state of zero
        reward. A transition flagged ``terminated`` earns its reward and
        then leads to the absorbing state, so that nothing is earned after
        the episode ends (whatever the table says of the terminal state
        itself). Several entries for the same successor are summed; the
        reward of (s, a) is the expectation of r over its successors. The
        policy of a solve holds an action for every state: ``policy[obs]``
        is the action to pass to ``env.step`` in observation ``obs``.

    Raises
    ------
    ValueError
        When the environment has no table, its states or actions are not
        0..S-1 and 0..A-1 for every state, or a row's probabilities are not
        a distribution.
    TypeError
        When ``env`` is not an environment.

    Examples
    --------
    >>> import gymnasium as gym, zelvane
    >>> env = gym.make("FrozenLake-v1", is_slippery=False)
    >>> model = zelvane.from_gymnasium(env, 0.9)
    >>> result = zelvane.solve(model)
    >>> obs, info = env.reset(seed=0)
    >>> done = False
    >>> while not done:
    ...     obs, reward, terminated, truncated, info = env.step(result.policy[obs])
    ...     done = terminated or truncated
    >>> reward
    1
    """
    table = getattr(getattr(env, "unwrapped", env), "P", None)
    if table is None:
        if not hasattr(env, "step"):
            raise TypeError(f"env must be a Gymnasium environment, not {type(env).__name__}")
        raise ValueError("env has no transition table env.unwrapped.P: it is not a tabular "
                         "environment")
    if isinstance(discount, bool) or not isinstance(discount, numbers.Real):
        raise TypeError(f"discount must be a real number, not {type(discount).__name__}")
    S = len(table)
    if S == 0 or sorted(table) != list(range(S)):
        raise ValueError("env.unwrapped.P must have the states 0..S-1 as keys")
    A = len(table[0])
    end = S  # the absorbing state
    rows = [[] for _ in range(A)]
    cols = [[] for _ in range(A)]
    probs = [[] for _ in range(A)]
    reward = np.zeros((S + 1, A))
    for s in range(S):
        actions = table[s]
        if len(actions) != A or sorted(actions) != list(range(A)):
            raise ValueError(f"state {s} of env.unwrapped.P does not have the actions 0..{A - 1}")
        for a in range(A):
            expected = 0.0
            for entry in actions[a]:
                p, nxt, r, terminated = entry[:4]
                p = float(p)
                if p == 0.0:
                    continue
                nxt = int(nxt)
                if not 0 <= nxt < S:
                    raise ValueError(f"env.unwrapped.P[{s}][{a}] leads to state {nxt}, "
                                     f"outside 0..{S - 1}")
                rows[a].append(s)
                cols[a].append(end if terminated else nxt)
                probs[a].append(p)
                expected += p * float(r)
            reward[s, a] = expected
    P = []
    for a in range(A):
        rows[a].append(end)   # the absorbing state stays where it is
        cols[a].append(end)
        probs[a].append(1.0)
        m = sp.coo_matrix((probs[a], (rows[a], cols[a])), shape=(S + 1, S + 1)).tocsr()
        m.sum_duplicates()
        P.append(m)
    model = _discounted(P, reward, discount, sense=sense)
    model.absorbing = end
    return model
