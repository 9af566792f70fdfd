"""Policies from NumPy: exact evaluation, Q-values, policy iteration and
finite-horizon backward induction with a terminal reward.

Everything here reads a model through `model_arrays`: its transitions
stacked state-major as one (S*A, S) CSR matrix (row s*A + a is row s of
P[a], entries in stored order) and its (S, A) reward table, and computes
with SciPy. The linear systems are solved by SciPy's sparse LU (SuperLU).
"""
from __future__ import annotations

from typing import Optional, Tuple, Union

import numpy as np
import numpy.typing as npt
import pyZelvaneMDP
import scipy.sparse as sp
import scipy.sparse.linalg as spla

from . import _zelvane
from .convergence import check_count, check_tolerance
from ._typing import MDP, Solution
from .model import StateMajorModel

__all__ = ["evaluate", "q_values", "model_arrays"]


class ModelArrays:
    """A model's data as arrays (see `model_arrays`)."""

    def __init__(self, P, R, criterion, discount, minimise):
        self.P = P                  # (S*A, S) CSR, state-major
        self.R = R                  # (S, A) float64
        self.criterion = criterion  # "discounted", "average", "total" or "finite_horizon"
        self.discount = discount    # float, or None (no discount)
        self.minimise = minimise
        self.states, self.actions = R.shape

    def rows(self, policy):
        """Indices of the stacked rows of a policy's actions."""
        return np.arange(self.states, dtype=np.int64) * self.actions + policy


_CRITERIA = (
    (pyZelvaneMDP.discountedMDP, "discounted"),
    (pyZelvaneMDP.averageMDP, "average"),
    (pyZelvaneMDP.totalRewardMDP, "total"),
    (pyZelvaneMDP.finiteHorizonMDP, "finite_horizon"),
    (pyZelvaneMDP.finiteHorizonDiscountedMDP, "finite_horizon_discounted"),
)


def criterion_of(model):
    """The criterion of a model proxy, as solve's METHODS names it."""
    for cls, name in _CRITERIA:
        if isinstance(model, cls):
            return name
    raise TypeError(f"model must be a pyZelvaneMDP model proxy, not {type(model).__name__}")


def model_arrays(model):
    """The stacked transitions, reward table and criterion of a model.

    The one place where this module reads a model: a model proxy of
    pyZelvaneMDP (built by `discounted`, `average`, ... or by hand).

    Returns
    -------
    ModelArrays
        ``P`` ((S*A, S) CSR), ``R`` ((S, A) array), ``criterion``,
        ``discount`` (None for the undiscounted criteria), ``minimise``.
    """
    if isinstance(model, StateMajorModel):
        model.check()
        S, A = model.n_states, model.n_actions
        P = sp.csr_matrix((model.data, model.indices, model.indptr), shape=(S * A, S))
        discount = model.discount if model.criterion in ("discounted", "finite_horizon") else None
        return ModelArrays(P, np.asarray(model.rewards, dtype=np.float64), model.criterion,
                           discount, model.sense == "min")
    criterion = criterion_of(model).replace("_discounted", "")
    S, A, entries = _zelvane.model_stack_shape(model)
    indptr = np.empty(S * A + 1, dtype=np.int64)
    indices = np.empty(entries, dtype=np.int32)
    data = np.empty(entries, dtype=np.float64)
    R = np.empty((S, A), dtype=np.float64)
    _zelvane.model_stack(model, indptr, indices, data, R.reshape(-1))
    P = sp.csr_matrix((data, indices, indptr), shape=(S * A, S))
    if criterion == "finite_horizon":
        # The binding does not give a finite horizon's discount: the
        # builder keeps it on the proxy.
        if not hasattr(model, "horizon"):
            raise TypeError("a finite-horizon model must be built by zelvane.finite_horizon here")
        discount = model.discount
    else:
        discount = _zelvane.model_discount(model)
    return ModelArrays(P, R, criterion, discount, _zelvane.model_minimises(model))


def _policy_array(policy, arrays):
    if isinstance(policy, pyZelvaneMDP.solutionMDP):
        from .arrays import policy as read_policy
        policy = read_policy(policy)
    p = np.asarray(policy)
    if p.shape != (arrays.states,):
        raise ValueError(f"policy must hold one action per state ({arrays.states},), "
                         f"not shape {p.shape}")
    if p.size and not np.issubdtype(p.dtype, np.integer):
        raise TypeError(f"policy must hold integer action indices, not {p.dtype}")
    if p.size and (p.min() < 0 or p.max() >= arrays.actions):
        raise ValueError(f"policy must hold action indices in [0, {arrays.actions})")
    return p.astype(np.int64)


def _lu(M, what):
    try:
        return spla.splu(sp.csc_matrix(M))
    except RuntimeError as e:  # SuperLU: "Factor is exactly singular"
        raise ValueError(f"{what} ({e})") from None


def _discounted_values(arrays, p, beta):
    rows = arrays.rows(p)
    P = arrays.P[rows]
    r = arrays.R[np.arange(arrays.states), p]
    if beta is None:
        what = "the policy's total reward is not finite (I - P_pi is singular)"
        return _lu(sp.identity(arrays.states, format="csr") - P, what).solve(r)
    return _lu(sp.identity(arrays.states, format="csr") - beta * P,
               "I - discount * P_pi is singular").solve(r)


def _average_values(arrays, p):
    """(gain, bias) of a unichain policy: g + h = r + P h with the
    stationary mean of h zero."""
    S = arrays.states
    P = arrays.P[arrays.rows(p)]
    r = arrays.R[np.arange(S), p]
    I = sp.identity(S, format="csr")
    ones = np.ones((S, 1))
    # g + h - P h = r, h[0] = 0: (S + 1) unknowns, (S + 1) equations.
    first = sp.csr_matrix(([1.0], ([0], [0])), shape=(1, S))
    system = sp.bmat([[I - P, ones], [first, None]], format="csc")
    what = "the policy is not unichain (its evaluation equations have no single solution)"
    x = _lu(system, what).solve(np.append(r, 0.0))
    h, g = x[:S], x[S]
    # Stationary distribution: mu (I - P) = 0, sum mu = 1 (one equation of
    # the singular system replaced by the sum).
    T = (I - P).T.tolil()
    T[S - 1, :] = np.ones(S)
    mu = _lu(T, what).solve(np.append(np.zeros(S - 1), 1.0))
    return float(g), h - mu @ h


def evaluate(model: Union[MDP, StateMajorModel], policy: Union[npt.ArrayLike, Solution], *,
             epsilon: Optional[float] = None,
             max_iter: int = 100000) -> Union[np.ndarray, Tuple[float, np.ndarray]]:
    """The values of a stationary policy.

    Parameters
    ----------
    model : pyZelvaneMDP model proxy or StateMajorModel
        A discounted, total-reward or average-reward model.
    policy : (S,) array_like of int, or a pyZelvaneMDP solution
        One action index per state.
    epsilon : float, optional
        None (default): exact values, by a sparse LU solve of
        (I - discount * P_pi) v = r_pi (discount 1 for total reward).
        A number: iterative evaluation v <- r_pi + discount * P_pi v from
        zero, stopped when the largest change is at most
        epsilon * (1 - discount) / discount, which puts every value within
        epsilon of the exact one (discounted models only).
    max_iter : int
        Largest number of sweeps of the iterative evaluation.

    Returns
    -------
    numpy.ndarray or (float, numpy.ndarray)
        The (S,) values; for an average-reward model, ``(gain, bias)``
        of a unichain policy: g + h = r_pi + P_pi h, with the bias h of
        stationary mean zero.

    Raises
    ------
    ValueError
        A policy of the wrong shape or with actions outside [0, A); a
        singular system (a total reward that is not finite, a multichain
        policy under the average criterion).

    Examples
    --------
    >>> import zelvane, numpy as np
    >>> P = np.array([[[1.0, 0.0], [0.0, 1.0]], [[0.0, 1.0], [1.0, 0.0]]])
    >>> R = np.array([[1.0, 0.0], [0.0, 2.0]])
    >>> zelvane.evaluate(zelvane.discounted(P, R, 0.9), [0, 1]).round(6)
    array([10., 11.])
    """
    arrays = model_arrays(model)
    p = _policy_array(policy, arrays)
    if arrays.criterion == "finite_horizon":
        raise TypeError("evaluate takes a stationary model; a finite horizon is solved by "
                        "zelvane.solve (backward induction)")
    if arrays.criterion == "average":
        if epsilon is not None:
            raise ValueError("epsilon: the average criterion is evaluated exactly only")
        return _average_values(arrays, p)
    if epsilon is None:
        return _discounted_values(arrays, p, arrays.discount)
    if arrays.discount is None:
        raise ValueError("epsilon: the iterative evaluation needs a discounted model")
    eps = check_tolerance(epsilon, "epsilon")
    sweeps = check_count(max_iter, "max_iter")
    beta = arrays.discount
    P = arrays.P[arrays.rows(p)]
    r = arrays.R[np.arange(arrays.states), p]
    threshold = eps * (1.0 - beta) / beta if beta > 0 else np.inf
    v = np.zeros(arrays.states)
    for _ in range(sweeps):
        new = (P @ v) * beta + r
        change = np.max(np.abs(new - v), initial=0.0)
        v = new
        if change <= threshold:
            break
    return v


def q_values(model: Union[MDP, StateMajorModel], values: npt.ArrayLike) -> np.ndarray:
    """The one-step values Q(s, a) of a model against a value vector.

    Exactly the library's own one-step value: row s of P[a] times values,
    summed from 0.0 in stored order, then times the discount plus the
    reward (discounted), plus the reward (average, total), or the reward
    plus the discounted sum (a finite-horizon step), bit for bit.

    Parameters
    ----------
    model : pyZelvaneMDP model proxy
    values : (S,) array_like of float
        Values of the next step.

    Returns
    -------
    numpy.ndarray
        (S, A) float64.

    Examples
    --------
    >>> import zelvane, numpy as np
    >>> P = np.array([[[1.0, 0.0], [0.0, 1.0]], [[0.0, 1.0], [1.0, 0.0]]])
    >>> R = np.array([[1.0, 0.0], [0.0, 2.0]])
    >>> zelvane.q_values(zelvane.discounted(P, R, 0.5), [2.0, 4.0])
    array([[2., 2.],
           [2., 3.]])
    """
    arrays = model_arrays(model)
    return _q(arrays, _values_array(values, arrays.states))


def _values_array(values, states):
    v = np.ascontiguousarray(values, dtype=np.float64)
    if v.shape != (states,):
        raise ValueError(f"values must hold one value per state ({states},), not shape {v.shape}")
    return v


def _q(arrays, v):
    future = (arrays.P @ v).reshape(arrays.states, arrays.actions)
    beta = arrays.discount
    if arrays.criterion == "finite_horizon":
        return arrays.R + future if beta is None else arrays.R + beta * future
    return future + arrays.R if beta is None else future * beta + arrays.R


def _best(arrays, q):
    """The best value of each row and the first action that reaches it."""
    choice = np.argmin(q, axis=1) if arrays.minimise else np.argmax(q, axis=1)
    return q[np.arange(arrays.states), choice], choice


def policy_iteration(model, max_iter, observe=None):
    """Howard's policy iteration (see `solve`, method "pi"): (values,
    policy, iterations, residual, converged, gain). observe(k, residual),
    when given, is told each iteration; False stops the iteration."""
    arrays = model_arrays(model)
    S = arrays.states
    _, p = _best(arrays, arrays.R)
    gain = None
    for k in range(1, max_iter + 1):
        if arrays.criterion == "average":
            gain, v = _average_values(arrays, p)
        else:
            v = _discounted_values(arrays, p, arrays.discount)
        q = _q(arrays, v)
        best, choice = _best(arrays, q)
        # Bellman residual of the policy's values: how far the policy's
        # own values are from their greedy improvement.
        residual = float(np.max(np.abs(best - (gain or 0.0) - v), initial=0.0))
        # An action changes only where another one is strictly better:
        # the policy then repeats exactly once it is optimal.
        keep = q[np.arange(S), p] == best
        new = np.where(keep, p, choice)
        if np.array_equal(new, p):
            return v, p, k, residual, True, gain
        # Stopped short: the values returned are those of the policy
        # returned.
        if k == max_iter or (observe is not None and not observe(k, residual)):
            return v, p, k, residual, False, gain
        p = new


def backward(model, terminal):
    """Backward induction from a terminal reward: (values, policy), each
    (N, S), step 0 first."""
    arrays = model_arrays(model)
    horizon = getattr(model, "horizon", None)
    if horizon is None:
        raise TypeError("a terminal reward needs a model built by zelvane.finite_horizon")
    V = _values_array(terminal, arrays.states)
    values = np.empty((horizon, arrays.states))
    policy = np.empty((horizon, arrays.states), dtype=np.int64)
    for t in range(horizon - 1, -1, -1):
        values[t], policy[t] = _best(arrays, _q(arrays, V))
        V = values[t]
    return values, policy
