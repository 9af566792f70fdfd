"""Models in one call from arrays, with pymdptoolbox's conventions.

P is an (A, S, S) array or a sequence of A (S, S) sparse or dense
matrices (P[a][s, s'] is the probability of moving from s to s' under
action a), or the stacked (S*A) x S sparse matrix (row s*A + a); R is
(S, A), (S,) (the same for every action) or (A, S, S) (a reward per
transition, reduced to the expected reward of each pair).

`discounted`, `average`, `total` and `finite_horizon` return a
`StateMajorModel`, which holds each entry once (all actions of a state side
by side); its ``to_mdp()`` gives the library's per-action model of the same
entries (its matrices filled in C++, side by side on the machine's cores and
without the interpreter lock).
"""
from __future__ import annotations

import concurrent.futures
import numbers
import os
from typing import Optional, Union

import numpy as np
import numpy.typing as npt
import pyZelvaneMDP
import scipy.sparse as sp

from . import _zelvane
from ._typing import Matrices, Set
from .arrays import FINITE, NO_CHECK, STOCHASTIC, _build, checked_csr
from .model import StateMajorModel, _from_csr

__all__ = ["discounted", "average", "total", "finite_horizon", "box"]


def box(*sizes: int) -> pyZelvaneMDP.zelvaneBox:
    """A ``pyZelvaneMDP.zelvaneBox`` of the given sizes (coordinate d runs
    over 0 .. sizes[d] - 1), owned by its proxy: a state set whose linear
    index is row-major (the last coordinate fastest).

    Examples
    --------
    >>> import zelvane
    >>> states = zelvane.box(3, 4)
    >>> states.cardinal(), states.totNbDims()
    (12, 2)
    """
    if not sizes or any(isinstance(n, bool) or not isinstance(n, numbers.Integral) or n < 1
                        for n in sizes):
        raise ValueError(f"sizes must be positive ints, not {sizes!r}")
    buffer = pyZelvaneMDP.new_intTab(len(sizes))
    try:
        for d, n in enumerate(sizes):
            pyZelvaneMDP.intTab_setitem(buffer, d, int(n))
        return pyZelvaneMDP.zelvaneBox(len(sizes), buffer)  # copies the sizes
    finally:
        pyZelvaneMDP.delete_intTab(buffer)


def _transition_list(P):
    if sp.issparse(P):
        raise ValueError("P must be an (A, S, S) array or a sequence of A (S, S) matrices, "
                         "not one sparse matrix")
    if isinstance(P, (list, tuple)):
        items = list(P)
    else:
        arr = np.asarray(P)
        if arr.ndim != 3:
            raise ValueError(f"P must be an (A, S, S) array or a sequence of A (S, S) matrices, "
                             f"not of shape {arr.shape}")
        items = list(arr)
    if not items:
        raise ValueError("P holds no action")
    shapes = [tuple(m.shape) if sp.issparse(m) else np.shape(m) for m in items]
    S = shapes[0][0] if len(shapes[0]) == 2 else None
    for a, shape in enumerate(shapes):
        if len(shape) != 2 or shape != (S, S):
            raise ValueError(f"P[{a}] has shape {shape}; every P[a] must be square and of the "
                             f"same shape as P[0] {shapes[0]}")
    if S == 0:
        raise ValueError("P has no state")
    return items, S


def _expected(Pa, Ra):
    """Expected reward of each state under one action: sum_j P[s, j] R[s, j]."""
    if sp.issparse(Pa):
        prod = Pa.multiply(Ra)
    elif sp.issparse(Ra):
        prod = Ra.multiply(Pa)
    else:
        prod = np.multiply(np.asarray(Pa, dtype=np.float64), np.asarray(Ra, dtype=np.float64))
    return np.asarray(prod.sum(axis=1), dtype=np.float64).reshape(-1)


def _reward_table(R, P, S, A):
    """The (S, A) table of expected one-step rewards."""
    if isinstance(R, (list, tuple)) and R and (sp.issparse(R[0]) or np.ndim(R[0]) == 2):
        if len(R) != A:
            raise ValueError(f"R holds {len(R)} matrices, P {A} actions")
        for a, Ra in enumerate(R):
            if tuple(Ra.shape if sp.issparse(Ra) else np.shape(Ra)) != (S, S):
                raise ValueError(f"R[{a}] must have shape ({S}, {S}) like P[{a}]")
        table = np.column_stack([_expected(P[a], R[a]) for a in range(A)])
    elif sp.issparse(R):
        table = R.toarray()
    else:
        table = np.asarray(R)
        if np.iscomplexobj(table) or not (table.dtype.kind in "fiub" or table.size == 0):
            raise ValueError(f"R must hold real numbers, not {table.dtype}")
        if table.ndim == 3:
            if table.shape != (A, S, S):
                raise ValueError(f"R of shape {table.shape} does not match P: expected ({A}, {S}, {S})")
            table = np.column_stack([_expected(P[a], table[a]) for a in range(A)])
        elif table.ndim == 1:
            if table.shape != (S,):
                raise ValueError(f"R of shape {table.shape} does not match P: expected ({S},)")
            table = np.repeat(table.astype(np.float64)[:, None], A, axis=1)
    table = np.ascontiguousarray(table, dtype=np.float64)
    if table.shape != (S, A):
        raise ValueError(f"R of shape {table.shape} does not match P: expected ({S}, {A}), "
                         f"({S},) or ({A}, {S}, {S})")
    return table


def _space(given, n, name):
    if given is None:
        return pyZelvaneMDP.zelvaneInterval(0, n - 1)
    if not isinstance(given, pyZelvaneMDP.zelvaneSet):
        raise TypeError(f"{name} must be a pyZelvaneMDP set proxy, not {type(given).__name__}")
    card = given.cardinal()
    if card != n:
        raise ValueError(f"{name} has {card} elements, P needs {n}")
    return given


def _sense(sense):
    if sense not in ("max", "min"):
        raise ValueError(f"sense must be 'max' or 'min', not {sense!r}")
    return sense


def _discount(discount, upper_open=True):
    if isinstance(discount, bool) or not isinstance(discount, numbers.Real):
        raise TypeError(f"discount must be a real number, not {type(discount).__name__}")
    d = float(discount)
    if not (0.0 <= d < 1.0 if upper_open else 0.0 <= d <= 1.0):
        interval = "[0, 1)" if upper_open else "[0, 1]"
        raise ValueError(f"discount must lie in {interval}, not {discount!r}")
    return d


def _parts(P, R, sense, states, actions, check):
    """Validated sets, matrices and reward matrix of a model."""
    sense = _sense(sense)
    items, S = _transition_list(P)
    A = len(items)
    if S > 2**31 - 1 or A > 2**31 - 1:
        raise ValueError("too many states or actions")
    table = _reward_table(R, items, S, A)
    states = _space(states, S, "states")
    actions = _space(actions, A, "actions")
    level = STOCHASTIC if check else FINITE
    jobs = [(m, level, f"P[{a}]") for a, m in enumerate(items)] + [(table, FINITE, "R")]
    *trans, reward = _fill_all(jobs)
    return sense, states, actions, trans, reward


def _cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def _fill_all(jobs):
    """The matrices of `jobs` ((array, check, name) each), filled side by
    side on the machine's cores: each fill runs without the interpreter
    lock. A refusal is raised for the first refused job in order, as a
    fill one after the other would. Ctrl-C (KeyboardInterrupt in this,
    the main thread) stops the fills of the other threads too."""
    workers = min(len(jobs), _cores())
    if workers > 1:
        try:
            with concurrent.futures.ThreadPoolExecutor(workers) as pool:
                futures = [pool.submit(_build, *job) for job in jobs]
                try:
                    return [f.result() for f in futures]
                except KeyboardInterrupt:
                    for f in futures:
                        f.cancel()
                    _zelvane.interrupt_request()
                    try:
                        concurrent.futures.wait(futures)
                    finally:
                        _zelvane.interrupt_clear()
                    raise
        except RuntimeError as e:
            # No thread to be had (their stacks need memory too): the fills
            # run here, one after the other, with the same result.
            if "can't start new thread" not in str(e):
                raise
    return [_build(*job) for job in jobs]


def _keep(model, criterion, sense, states, actions, trans, reward, **extra):
    """Hangs what the model points to on its proxy, so that it lives as long
    as the model does."""
    kept = dict(criterion=criterion, sense=sense, states=states, actions=actions,
                transitions=trans, reward=reward, **extra)
    for name, value in kept.items():
        setattr(model, name, value)
    return model


_COMMON = """
    P : (A, S, S) array_like, or sequence of A (S, S) sparse or dense matrices
        Transition probabilities, P[a][s, s']; `discounted`, `average` and
        `total` also take the stacked (S*A, S) sparse matrix (row s*A + a:
        state s under action a).
    R : (S, A), (S,) or (A, S, S) array_like, or sequence of A (S, S) matrices
        Rewards (costs under sense="min") of each state and action, of each
        state for every action, or of each transition (then reduced to the
        expected reward of each pair as pymdptoolbox does).
"""
_OPTIONS = """
    sense : {"max", "min"}
        Maximise rewards or minimise costs.
    states, actions : pyZelvaneMDP set proxy, optional
        The state and action spaces (intervals 0..S-1 and 0..A-1 by
        default); a box gives the per-dimension listings. Their cardinals
        must be S and A.
    check : bool
        Refuse probability rows that are negative or do not sum to 1
        (relative tolerance 1e-10). NaN and infinite entries are always
        refused.

    Raises
    ------
    ValueError
        Shapes that disagree, a bad probability row, NaN or infinite
        entries, a bad discount or sense (the message names the argument).
"""
_STATE_MAJOR_RETURNS = """
    Returns
    -------
    StateMajorModel
        All actions of a state side by side, each entry stored once (12
        bytes: its column and its probability) besides the row offsets and
        the reward table (16 bytes per state and action). ``model.to_mdp()``
        gives the library's per-action model of the same entries
        (``pyZelvaneMDP.discountedMDP``, ``averageMDP``,
        ``totalRewardMDP``, ``finiteHorizonMDP`` or
        ``finiteHorizonDiscountedMDP``), whose solvers give the same bits. The sets
        given as ``states`` and ``actions`` (intervals by default) are kept
        as the attributes of those names.
"""
def _model(cls, criterion, P, R, sense, states, actions, check, extra_args=(), **extra):
    sense, S, A, trans, reward = _parts(P, R, sense, states, actions, check)
    model = cls(sense, S, A, trans, reward, *extra_args)
    return _keep(model, criterion, sense, S, A, trans, reward, **extra)


_PER_ACTION = {"discounted": pyZelvaneMDP.discountedMDP, "average": pyZelvaneMDP.averageMDP,
               "total": pyZelvaneMDP.totalRewardMDP}


def per_action(criterion: str, P: Matrices, R: Matrices, discount: Optional[float] = None, *,
               sense: str = "max", states: Optional[Set] = None, actions: Optional[Set] = None,
               check: bool = True, horizon: Optional[int] = None) -> pyZelvaneMDP.genericMDP:
    """The library's per-action model (``pyZelvaneMDP.discountedMDP``,
    ``averageMDP``, ``totalRewardMDP``; for criterion "finite_horizon"
    ``finiteHorizonMDP`` of `horizon` steps, or
    ``finiteHorizonDiscountedMDP`` with a discount in [0, 1]) of P and R,
    its matrices filled in bulk: what `StateMajorModel.to_mdp` and the
    pymdptoolbox adapter build."""
    if criterion == "finite_horizon":
        if discount is None:
            return _model(pyZelvaneMDP.finiteHorizonMDP, criterion, P, R, sense, states,
                          actions, check, (horizon,), horizon=horizon, discount=None)
        d = _discount(discount, upper_open=False)
        return _model(pyZelvaneMDP.finiteHorizonDiscountedMDP, criterion, P, R, sense, states,
                      actions, check, (horizon, d), horizon=horizon, discount=d)
    extra_args, extra = (), {}
    if criterion == "discounted":
        d = _discount(discount)
        extra_args, extra = (d,), dict(discount=d)
    return _model(_PER_ACTION[criterion], criterion, P, R, sense, states, actions, check,
                  extra_args, **extra)


def _interleave(parts, S, A):
    """The state-major arrays (indptr, indices, data) of the per-action
    CSR parts (indptr, indices, data) of A matrices of S rows: row s*A + a
    is row s of action a, its entries in their order. One action's arrays
    are taken as they are when their types already fit."""
    if A == 1:
        indptr, indices, data = parts[0]
        return (np.ascontiguousarray(indptr, dtype=np.int64),
                np.ascontiguousarray(indices, dtype=np.int32), data)
    counts = np.empty((S, A), dtype=np.int64)
    starts = np.empty((S, A), dtype=np.int64)
    base = 0
    for a, (ip, _, _) in enumerate(parts):
        ip = np.asarray(ip, dtype=np.int64)
        counts[:, a] = np.diff(ip)
        starts[:, a] = ip[:-1] + base
        base += int(ip[-1])
    indptr = np.zeros(S * A + 1, dtype=np.int64)
    np.cumsum(counts.reshape(-1), out=indptr[1:])
    # Where each entry of the stack comes from in the actions' arrays laid
    # end to end.
    picks = np.repeat(starts.reshape(-1) - indptr[:-1], counts.reshape(-1))
    picks += np.arange(int(indptr[-1]), dtype=np.int64)
    indices = np.concatenate([ix[:int(ip[-1])] for ip, ix, _ in parts])[picks]
    data = np.concatenate([x[:int(ip[-1])] for ip, _, x in parts])[picks]
    return indptr, indices.astype(np.int32, copy=False), data


def _per_transition(R):
    """Whether R gives a reward per transition (then reduced with P)."""
    if isinstance(R, (list, tuple)):
        return bool(R) and (sp.issparse(R[0]) or np.ndim(R[0]) == 2)
    return not sp.issparse(R) and np.ndim(R) == 3


def _state_major(criterion, P, R, sense, states, actions, check, discount=None):
    """A StateMajorModel of P and R, checked as the per-action fill checks
    (the same refusals, naming P[a] or R), each entry stored once."""
    sense = _sense(sense)
    level = STOCHASTIC if check else FINITE
    if sp.issparse(P):
        # The stacked (S*A) x S matrix itself.
        S = P.shape[1]
        if S == 0 or P.shape[0] % S != 0:
            raise ValueError(f"a sparse P must be the stacked (S*A) x S matrix, not of shape "
                             f"{P.shape}")
        A = P.shape[0] // S
        if S > 2**31 - 1 or P.shape[0] > 2**31 - 1:
            raise ValueError("too many states or actions for one sparse P: pass a list of A "
                             "(S, S) matrices")
        items = [P.tocsr()[a::A] for a in range(A)] if _per_transition(R) else None
        table = _reward_table(R, items, S, A)
        _, _, indptr, indices, data = checked_csr(P, level, "P")
        indptr = np.ascontiguousarray(indptr, dtype=np.int64)
        indices = np.ascontiguousarray(indices, dtype=np.int32)
    else:
        items, S = _transition_list(P)
        A = len(items)
        if S > 2**31 - 1 or A > 2**31 - 1:
            raise ValueError("too many states or actions")
        table = _reward_table(R, items, S, A)
        parts = [checked_csr(m, level, f"P[{a}]")[2:] for a, m in enumerate(items)]
        indptr, indices, data = _interleave(parts, S, A)
        del parts
    bad = ~np.isfinite(table)
    if bad.any():
        i, j = np.argwhere(bad)[0]
        raise ValueError(f"R: entry ({i}, {j}) is {float(table[i, j])!r} (NaN and infinite values are "
                         f"refused)")
    states = _space(states, S, "states")
    actions = _space(actions, A, "actions")
    if isinstance(R, np.ndarray) and np.shares_memory(table, R):
        table = table.copy()  # the caller's R stays theirs
    model = _from_csr(S, A, indptr, indices, data, table, criterion, sense, discount, None)
    model.states, model.actions = states, actions
    return model


def discounted(P: Matrices, R: Matrices, discount: float, *, sense: str = "max",
               states: Optional[Set] = None, actions: Optional[Set] = None,
               check: bool = True) -> StateMajorModel:
    d = _discount(discount)
    return _state_major("discounted", P, R, sense, states, actions, check, d)


def average(P: Matrices, R: Matrices, *, sense: str = "max", states: Optional[Set] = None,
            actions: Optional[Set] = None, check: bool = True) -> StateMajorModel:
    return _state_major("average", P, R, sense, states, actions, check)


def total(P: Matrices, R: Matrices, *, sense: str = "max", states: Optional[Set] = None,
          actions: Optional[Set] = None, check: bool = True) -> StateMajorModel:
    return _state_major("total", P, R, sense, states, actions, check)


def _horizon(horizon):
    if isinstance(horizon, bool) or not isinstance(horizon, numbers.Integral):
        raise TypeError(f"horizon must be an int, not {type(horizon).__name__}")
    if not 1 <= horizon <= 2**31 - 1:
        raise ValueError(f"horizon must be at least 1, not {horizon}")
    return int(horizon)


def _terminal(terminal):
    terminal = np.array(terminal, dtype=np.float64)
    if terminal.ndim != 1 or not np.isfinite(terminal).all():
        raise ValueError("terminal must be a 1-D array of finite rewards, one per state")
    terminal.flags.writeable = False  # the model's own copy
    return terminal


def finite_horizon(P: Matrices, R: Matrices, horizon: int, *, discount: Optional[float] = None,
                   terminal: Optional[npt.ArrayLike] = None, sense: str = "max",
                   states: Optional[Set] = None, actions: Optional[Set] = None,
                   check: bool = True) -> StateMajorModel:
    horizon = _horizon(horizon)
    if terminal is not None:
        terminal = _terminal(terminal)
    d = None if discount is None else _discount(discount, upper_open=False)
    model = _state_major("finite_horizon", P, R, sense, states, actions, check, d)
    if terminal is not None and terminal.shape != (model.n_states,):
        raise ValueError(f"terminal must hold one reward per state ({model.n_states},), "
                         f"not shape {terminal.shape}")
    model.horizon, model.terminal = horizon, terminal
    return model


discounted.__doc__ = """A discounted model (`StateMajorModel`) from arrays.

    Parameters
    ----------""" + _COMMON + """    discount : float
        The discount factor, in [0, 1).""" + _OPTIONS + _STATE_MAJOR_RETURNS + """
    Examples
    --------
    >>> import zelvane, numpy as np
    >>> P = np.array([[[1.0, 0.0], [0.0, 1.0]], [[0.0, 1.0], [1.0, 0.0]]])
    >>> R = np.array([[1.0, 0.0], [0.0, 2.0]])
    >>> model = zelvane.discounted(P, R, 0.9)
    >>> zelvane.solve(model).policy
    array([0, 1])
    """

average.__doc__ = """A long-run average model (`StateMajorModel`) from arrays.

    Parameters
    ----------""" + _COMMON + _OPTIONS + _STATE_MAJOR_RETURNS + """
    Examples
    --------
    >>> import zelvane, numpy as np
    >>> P = np.array([[[1.0, 0.0], [0.0, 1.0]], [[0.0, 1.0], [1.0, 0.0]]])
    >>> R = np.array([[1.0, 0.0], [0.0, 2.0]])
    >>> zelvane.solve(zelvane.average(P, R)).gain
    1.0
    """

total.__doc__ = """A total-reward model (`StateMajorModel`) from arrays.

    Parameters
    ----------""" + _COMMON + _OPTIONS + _STATE_MAJOR_RETURNS + """
    Examples
    --------
    >>> import zelvane, numpy as np
    >>> P = np.array([[[0.0, 1.0], [0.0, 1.0]]])    # state 1 absorbs
    >>> R = np.array([[3.0], [0.0]])
    >>> zelvane.solve(zelvane.total(P, R)).values
    array([3., 0.])
    """

finite_horizon.__doc__ = """A finite-horizon model (`StateMajorModel`) from arrays.

    Its ``to_mdp()`` is the library's ``pyZelvaneMDP.finiteHorizonMDP``
    without a discount, ``finiteHorizonDiscountedMDP`` with one. Solved by
    backward induction, it gives one policy and value row per decision
    step (step 0 first).

    Parameters
    ----------""" + _COMMON + """    horizon : int
        Number of decision steps, at least 1.
    discount : float, optional
        Discount factor in [0, 1]; None for plain sums.
    terminal : (S,) array_like, optional
        Reward earned in the state reached after the last step (default:
        none). With it, `solve` runs the backward induction with SciPy
        (zelvane.policies), the same one-step values as the library's;
        without it, the library's own (the same bits as on
        ``to_mdp()``).""" + _OPTIONS + _STATE_MAJOR_RETURNS + """
    The result's ``values`` and ``policy`` are (N, S), one row per step,
    step 0 first. pymdptoolbox's FiniteHorizon gives V of shape (S, N + 1)
    (its last column the terminal reward) and policy (S, N): here
    ``np.vstack([result.values, terminal]).T`` is that V and
    ``result.policy.T`` that policy.

    Examples
    --------
    >>> import zelvane, numpy as np
    >>> P = np.array([[[1.0, 0.0], [0.0, 1.0]]])
    >>> R = np.array([[1.0], [2.0]])
    >>> zelvane.solve(zelvane.finite_horizon(P, R, 3)).values
    array([[3., 6.],
           [2., 4.],
           [1., 2.]])
    >>> zelvane.solve(zelvane.finite_horizon(P, R, 3, terminal=[10.0, 0.0])).values
    array([[13.,  6.],
           [12.,  4.],
           [11.,  2.]])
    """
