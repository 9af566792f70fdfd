"""pymdptoolbox's solver classes, solved by zelvane's C++ engine.

Each class takes pymdptoolbox's constructor arguments, runs with
``run()``, prints its iterations after ``setVerbose()`` and leaves the
same attributes with the same types: ``V`` and ``policy`` as tuples
(arrays for `FiniteHorizon`), ``iter``, ``time`` in seconds, and
``Q``/``mean_discrepancy`` for `QLearning`. The stopping rules are
pymdptoolbox's, so values agree with it to rounding and iteration counts
are equal; the sweeps run in C++ without the interpreter lock.

P is an (A, S, S) array or a sequence of A (S, S) dense or SciPy sparse
matrices; R is (S, A), (S,) or (A, S, S) (or a sequence of A (S, S)
matrices), reduced to the expected reward of each state and action. Like
pymdptoolbox, every solver maximises the rewards.

Departures from pymdptoolbox, each where it would fail or mislead:

- bad arguments raise ValueError (TypeError for a wrong kind of value)
  rather than AssertionError or its own exception classes, with the same
  message meanings;
- `LP` uses SciPy's HiGHS instead of cvxopt, and evaluates the policy the
  LP finds exactly before the final Bellman step (its values are those of
  the policy, not the LP solver's tolerance);
- ``ValueIteration(initial_value=array)`` accepts an array (pymdptoolbox
  compares it to 0 and fails for more than one state).

Examples
--------
>>> from zelvane.mdptoolbox import mdp, example
>>> P, R = example.forest(S=10, is_sparse=True)
>>> pi = mdp.PolicyIteration(P, R, 0.9)
>>> pi.run()
>>> pi.policy
(0, 0, 0, 0, 0, 0, 0, 0, 0, 0)
"""
from __future__ import annotations

import math
import time as _time
from typing import Optional, Union

import numpy as np
import numpy.typing as npt
import scipy.sparse as sp

from .. import _zelvane
from .._typing import Matrices
from ..arrays import to_scipy as _to_scipy
from ..models import _reward_table, _transition_list, per_action as _per_action

__all__ = ["MDP", "FiniteHorizon", "LP", "PolicyIteration", "PolicyIterationModified",
           "QLearning", "RelativeValueIteration", "ValueIteration", "ValueIterationGS"]

_MSG_STOP_MAX_ITER = "Iterating stopped due to maximum number of iterations condition."
_MSG_STOP_EPSILON_OPTIMAL_POLICY = "Iterating stopped, epsilon-optimal policy found."
_MSG_STOP_EPSILON_OPTIMAL_VALUE = "Iterating stopped, epsilon-optimal value function found."
_MSG_STOP_UNCHANGING_POLICY = "Iterating stopped, unchanging policy found."


def _print_verbosity(iteration, variation):
    print("    %s\t\t  %s" % (iteration, variation))


class _Watch:
    """Observer of a C++ loop: prints each iteration (when verbose) in
    pymdptoolbox's layout and keeps the last distance."""

    def __init__(self, verbose, line=_print_verbosity):
        self.verbose = verbose
        self.line = line
        self.last = None

    def __call__(self, k, d):
        self.last = d
        if self.verbose:
            self.line(k, d)
        return True

    def run(self, fn, *args):
        """fn(*args, observer) with this watch as the observer."""
        return fn(*args, self)


class MDP:
    """The base of the solvers: checks the arguments and builds the model.

    Attributes
    ----------
    P : tuple of A (S, S) matrices, as given
    R : tuple of A (S,) arrays, the expected reward of each state
    S, A : int
    discount, epsilon, max_iter : as given (when the solver uses them)
    V, policy : None before run(); tuples after
    iter : int
    time : float or None
        Seconds taken by run().
    verbose : bool
    """

    def __init__(self, transitions: Matrices, reward: Matrices, discount: Optional[float],
                 epsilon: Optional[float], max_iter: Optional[int],
                 skip_check: bool = False) -> None:
        if discount is not None:
            self.discount = float(discount)
            if not 0.0 < self.discount <= 1.0:
                raise ValueError("Discount rate must be in ]0; 1]")
            if self.discount == 1:
                print("WARNING: check conditions of convergence. With no discount, "
                      "convergence can not be assumed.")
        if max_iter is not None:
            self.max_iter = int(max_iter)
            if not self.max_iter > 0:
                raise ValueError("The maximum number of iterations must be greater than 0.")
        if epsilon is not None:
            self.epsilon = float(epsilon)
            if not self.epsilon > 0:
                raise ValueError("Epsilon must be greater than 0.")
        self._build(transitions, reward, skip_check)
        self.R = tuple(np.array(self._table[:, a]) for a in range(self.A))
        self.verbose = False
        self.time = None
        self.iter = 0
        self.V = None
        self.policy = None

    def _build(self, transitions, reward, skip_check):
        # Object arrays of A matrices are taken as the sequence they hold.
        if isinstance(transitions, np.ndarray) and transitions.dtype == object:
            transitions = list(transitions)
        if isinstance(reward, np.ndarray) and reward.dtype == object:
            reward = list(reward)
        items, self.S = _transition_list(transitions)
        self.A = len(items)
        self.P = tuple(items)
        self._table = _reward_table(reward, items, self.S, self.A)
        # The engine reads the model's transitions and rewards; the
        # criterion is given to each loop (a total-reward model has no
        # discount of its own to check).
        self._model = _per_action("total", items, self._table, check=not skip_check)

    def __repr__(self):
        P_repr = "P: \n"
        R_repr = "R: \n"
        for aa in range(self.A):
            P_repr += repr(self.P[aa]) + "\n"
            R_repr += repr(self.R[aa]) + "\n"
        return P_repr + "\n" + R_repr

    def _bellmanOperator(self, V=None):
        """(policy, values) of one greedy step against V (self.V by
        default), as two arrays."""
        if V is None:
            V = self.V
        else:
            try:
                if V.shape not in ((self.S,), (1, self.S)):
                    raise ValueError("bellman: V is not the right shape.")
            except AttributeError:
                raise TypeError("bellman: V must be a numpy array or matrix.")
        V = np.ascontiguousarray(np.asarray(V, dtype=np.float64).reshape(self.S))
        out = np.empty(self.S)
        policy = np.empty(self.S, dtype=np.int32)
        _zelvane.toolbox_bellman(self._model, self.discount, V, out, policy)
        return policy.astype(np.int64), out

    def _engine(self, fn, *args):
        """Runs the C++ loop fn(model, *args, V, policy) from self.V, the
        iterations printed when verbose; leaves its values and policy in
        self.V and self.policy. Returns (fn's result, last distance)."""
        V = np.ascontiguousarray(self.V, dtype=np.float64).copy()
        policy = np.zeros(self.S, dtype=np.int32)
        watch = _Watch(self.verbose)
        out = watch.run(fn, self._model, *args, V, policy)
        self.V, self.policy = V, policy.astype(np.int64)
        return out, watch.last

    def _startRun(self):
        if self.verbose:
            print("  Iteration\t\tV-variation")
        self.time = _time.time()

    def _endRun(self):
        self.V = tuple(self.V.tolist())
        try:
            self.policy = tuple(self.policy.tolist())
        except AttributeError:
            self.policy = tuple(self.policy)
        self.time = _time.time() - self.time

    def run(self) -> None:
        """Runs the solver; sets V, policy, iter and time."""
        raise NotImplementedError("You should create a run() method.")

    def setSilent(self) -> None:
        """Turns the iteration listing off."""
        self.verbose = False

    def setVerbose(self) -> None:
        """Prints each iteration's distance during run()."""
        self.verbose = True


class FiniteHorizon(MDP):
    """Backward induction over N stages.

    Parameters
    ----------
    transitions, reward : P and R
    discount : float in ]0; 1]
    N : int
        Number of stages, greater than 0.
    h : (S,) array, optional
        Terminal reward.

    Attributes
    ----------
    V : (S, N + 1) ndarray
        V[:, n] the optimal value from stage n; V[:, N] the terminal one.
    policy : (S, N) ndarray of int
    time : float

    Examples
    --------
    >>> from zelvane.mdptoolbox import mdp, example
    >>> P, R = example.forest()
    >>> fh = mdp.FiniteHorizon(P, R, 0.9, 3)
    >>> fh.run()
    >>> fh.policy
    array([[0, 0, 0],
           [0, 0, 1],
           [0, 0, 0]])
    """

    def __init__(self, transitions: Matrices, reward: Matrices, discount: float, N: int,
                 h: Optional[npt.ArrayLike] = None, skip_check: bool = False) -> None:
        self.N = int(N)
        if not self.N > 0:
            raise ValueError("N must be greater than 0.")
        MDP.__init__(self, transitions, reward, discount, None, None, skip_check=skip_check)
        del self.iter
        self.V = np.zeros((self.S, self.N + 1))
        self.policy = np.empty((self.S, self.N), dtype=int)
        if h is not None:
            self.V[:, self.N] = h

    def run(self) -> None:
        self.time = _time.time()
        steps = np.zeros((self.N + 1, self.S))
        steps[self.N] = self.V[:, self.N]
        choices = np.zeros((self.N, self.S), dtype=np.int32)
        _zelvane.toolbox_backward(self._model, self.discount, self.N, steps, choices)
        self.V[:, :self.N] = steps[:self.N].T
        self.policy[:, :] = choices.T
        if self.verbose:
            for stage in range(self.N - 1, -1, -1):
                print("stage: %s, policy: %s" % (stage, self.policy[:, stage].tolist()))
        self.time = _time.time() - self.time


class LP(MDP):
    """Linear programming: min sum(V) subject to V >= R_a + discount P_a V,
    solved with SciPy's HiGHS (pymdptoolbox uses cvxopt).

    The policy greedy against the LP's values is evaluated exactly (sparse
    LU), and one Bellman step of that evaluation gives ``V`` and
    ``policy``.

    Examples
    --------
    >>> from zelvane.mdptoolbox import mdp, example
    >>> P, R = example.small()
    >>> lp = mdp.LP(P, R, 0.9)
    >>> lp.run()
    >>> lp.policy, [round(v, 6) for v in lp.V]
    ((1, 0), [42.44186, 36.046512])
    """

    def __init__(self, transitions: Matrices, reward: Matrices, discount: float,
                 skip_check: bool = False) -> None:
        MDP.__init__(self, transitions, reward, discount, None, None, skip_check=skip_check)

    def run(self) -> None:
        from scipy.optimize import linprog

        self._startRun()
        S, A = self.S, self.A
        eye = sp.identity(S, format="csr")
        M = sp.vstack([self.discount * _csr(self, a) - eye for a in range(A)], format="csr")
        h = np.concatenate([self._table[:, a] for a in range(A)])
        res = linprog(np.ones(S), A_ub=M, b_ub=-h, bounds=(None, None), method="highs")
        if res.x is None:
            raise ValueError("the linear program has no solution: " + str(res.message))
        policy, _ = self._bellmanOperator(np.asarray(res.x, dtype=np.float64))
        self.V = _evaluate_exactly(self, policy)
        self.policy, self.V = self._bellmanOperator()
        self._endRun()


_LP = LP


def _csr(mdp, a):
    """P[a] of the model as a CSR matrix (the model's own entries)."""
    return sp.csr_matrix(_to_scipy(mdp._model.transitions[a]))


def _evaluate_exactly(mdp, policy):
    """Values of a policy: the solution of (I - discount P_pi) V = R_pi."""
    from scipy.sparse.linalg import spsolve

    S = mdp.S
    stacked = getattr(mdp, "_stacked", None)
    if stacked is None:
        # Row a*S + s is row s of P[a]; kept for the next evaluations.
        stacked = mdp._stacked = sp.vstack([_csr(mdp, a) for a in range(mdp.A)], format="csr")
    rows = np.asarray(policy, dtype=np.int64) * S + np.arange(S)
    P_pi = stacked[rows]
    r_pi = mdp._table[np.arange(S), policy]
    system = (sp.identity(S, format="csc") - mdp.discount * P_pi).tocsc()
    return np.asarray(spsolve(system, r_pi), dtype=np.float64).reshape(S)


class PolicyIteration(MDP):
    """Policy iteration: exact (eval_type 0, "matrix") or iterative
    (eval_type 1, "iterative") evaluation, then improvement, until the
    policy no longer changes or max_iter improvements.

    Parameters
    ----------
    transitions, reward : P and R
    discount : float in ]0; 1]
    policy0 : (S,) array of int, optional
        Starting policy; by default the one with the best immediate reward.
    max_iter : int
    eval_type : 0, 1, "matrix" or "iterative"

    Examples
    --------
    >>> from zelvane.mdptoolbox import mdp, example
    >>> P, R = example.rand(10, 3)
    >>> pi = mdp.PolicyIteration(P, R, 0.9)
    >>> pi.run()
    >>> P, R = example.forest()
    >>> pi = mdp.PolicyIteration(P, R, 0.9)
    >>> pi.run()
    >>> [round(v, 6) for v in pi.V], pi.policy, pi.iter
    ([26.244, 29.484, 33.484], (0, 0, 0), 2)
    """

    def __init__(self, transitions: Matrices, reward: Matrices, discount: float,
                 policy0: Optional[npt.ArrayLike] = None, max_iter: int = 1000,
                 eval_type: Union[int, str] = 0, skip_check: bool = False) -> None:
        MDP.__init__(self, transitions, reward, discount, None, max_iter, skip_check=skip_check)
        if policy0 is None:
            self.policy, _ = self._bellmanOperator(np.zeros(self.S))
        else:
            policy0 = np.array(policy0)
            if policy0.shape not in ((self.S,), (self.S, 1), (1, self.S)):
                raise ValueError("'policy0' must a vector with length S.")
            policy0 = policy0.reshape(self.S)
            msg = "'policy0' must be a vector of integers between 0 and S-1."
            if np.mod(policy0, 1).any() or not (policy0 >= 0).all() or not (policy0 < self.S).all():
                raise ValueError(msg)
            if not (policy0 < self.A).all():
                raise ValueError("'policy0' must be a vector of integers between 0 and A-1.")
            self.policy = policy0
        self.V = np.zeros(self.S)
        if eval_type in (0, "matrix"):
            self.eval_type = "matrix"
        elif eval_type in (1, "iterative"):
            self.eval_type = "iterative"
        else:
            raise ValueError("'eval_type' should be '0' for matrix evaluation or '1' for "
                             "iterative evaluation. The strings 'matrix' and 'iterative' can "
                             "also be used.")

    def _evalPolicyMatrix(self):
        self.V = _evaluate_exactly(self, np.asarray(self.policy, dtype=np.int64))

    def _evalPolicyIterative(self, V0=0, epsilon=0.0001, max_iter=10000):
        if np.ndim(V0) == 0 and V0 == 0:
            policy_V = np.zeros(self.S)
        else:
            policy_V = np.array(V0, dtype=np.float64)
            if policy_V.shape not in ((self.S,), (self.S, 1), (1, self.S)):
                raise ValueError("'V0' must be a vector of length S.")
            policy_V = policy_V.reshape(self.S)
        policy_V = np.ascontiguousarray(policy_V)
        if self.verbose:
            print("    Iteration\t\t    V variation")
        watch = _Watch(self.verbose, lambda k, d: print("      %s\t\t      %s" % (k, d)))
        threshold = ((1 - self.discount) / self.discount) * epsilon
        watch.run(_zelvane.toolbox_evaluate, self._model, self.discount,
                      np.ascontiguousarray(self.policy, dtype=np.int32), threshold,
                      int(max_iter), policy_V)
        if self.verbose:
            print(_MSG_STOP_EPSILON_OPTIMAL_VALUE if watch.last < threshold
                  else _MSG_STOP_MAX_ITER)
        self.V = policy_V

    def run(self) -> None:
        if self.verbose:
            print("  Iteration\t\tNumber of different actions")
        self.time = _time.time()
        while True:
            self.iter += 1
            if self.eval_type == "matrix":
                self._evalPolicyMatrix()
            else:
                self._evalPolicyIterative()
            policy_next, _ = self._bellmanOperator()
            n_different = int((policy_next != self.policy).sum())
            if self.verbose:
                _print_verbosity(self.iter, n_different)
            if n_different == 0:
                if self.verbose:
                    print(_MSG_STOP_UNCHANGING_POLICY)
                break
            if self.iter == self.max_iter:
                if self.verbose:
                    print(_MSG_STOP_MAX_ITER)
                break
            self.policy = policy_next
        self._endRun()


class PolicyIterationModified(PolicyIteration):
    """Modified policy iteration: improvement until the span of the change
    is below epsilon (1 - discount) / discount, each followed by an
    iterative evaluation of at most max_iter sweeps.

    Examples
    --------
    >>> from zelvane.mdptoolbox import mdp, example
    >>> P, R = example.forest()
    >>> pim = mdp.PolicyIterationModified(P, R, 0.9)
    >>> pim.run()
    >>> pim.policy, pim.iter
    ((0, 0, 0), 3)
    >>> [round(v, 6) for v in pim.V]
    [21.814087, 25.054087, 29.054087]
    """

    def __init__(self, transitions: Matrices, reward: Matrices, discount: float,
                 epsilon: float = 0.01, max_iter: int = 10, skip_check: bool = False) -> None:
        PolicyIteration.__init__(self, transitions, reward, discount, None, max_iter, 1,
                                 skip_check=skip_check)
        self.epsilon = float(epsilon)
        if not epsilon > 0:
            raise ValueError("'epsilon' must be greater than 0.")
        if self.discount != 1:
            self.thresh = self.epsilon * (1 - self.discount) / self.discount
        else:
            self.thresh = self.epsilon
        if self.discount == 1:
            self.V = np.zeros(self.S)
        else:
            Rmin = min(R.min() for R in self.R)
            self.V = 1 / (1 - self.discount) * Rmin * np.ones((self.S,))

    def run(self) -> None:
        if self.verbose:
            print("  \tIteration\t\tV-variation")
        self.time = _time.time()
        threshold = ((1 - self.discount) / self.discount) * self.epsilon
        self.iter, _ = self._engine(_zelvane.toolbox_mpi, self.discount, self.thresh, threshold,
                                    self.max_iter)
        self._endRun()


class QLearning(MDP):
    """Q-learning, with pymdptoolbox's exploration and learning rates, on
    NumPy's global random state: the same seed gives the same Q table,
    and the global state advances as pymdptoolbox's run advances it.

    Parameters
    ----------
    transitions, reward : P and R (R may give a reward per transition)
    discount : float
    n_iter : int
        Number of steps, at least 10000.

    Attributes
    ----------
    Q : (S, A) ndarray
    V, policy : tuples
    mean_discrepancy : list
        The mean absolute change of Q over each 100 steps.

    Examples
    --------
    >>> import numpy as np
    >>> from zelvane.mdptoolbox import mdp, example
    >>> np.random.seed(0)
    >>> P, R = example.forest()
    >>> ql = mdp.QLearning(P, R, 0.96)
    >>> ql.run()
    >>> ql.policy
    (0, 1, 1)
    >>> ql.Q.round(6)
    array([[11.198909, 10.34652 ],
           [10.7423  , 11.741058],
           [ 2.8698  , 12.259733]])
    """

    def __init__(self, transitions: Matrices, reward: Matrices, discount: float,
                 n_iter: int = 10000, skip_check: bool = False) -> None:
        self.max_iter = int(n_iter)
        if not self.max_iter >= 10000:
            raise ValueError("'n_iter' should be greater than 10000.")
        self._build(transitions, reward, skip_check)
        self.R = reward
        self.discount = discount
        self.Q = np.zeros((self.S, self.A))
        self.mean_discrepancy = []
        self.verbose = False
        self.time = None
        self.V = None
        self.policy = None

    def _rewards(self):
        """The rewards as the loop reads them: per transition (A, S, S), or
        per state and action (S, A)."""
        R = self.R
        if isinstance(R, (list, tuple)) and len(R) and (sp.issparse(R[0]) or np.ndim(R[0]) == 2):
            dense = [R[a].toarray() if sp.issparse(R[a]) else np.asarray(R[a])
                     for a in range(self.A)]
            return np.ascontiguousarray(np.stack(dense), dtype=np.float64), True
        R = np.asarray(R, dtype=np.float64)
        if R.ndim == 3:
            return np.ascontiguousarray(R), True
        return np.ascontiguousarray(self._table), False

    def run(self) -> None:
        self.time = _time.time()
        rewards, per_transition = self._rewards()
        name, keys, pos, has_gauss, cached = np.random.get_state()
        keys = np.array(keys, dtype=np.uint32)
        steps = np.empty(self.max_iter)
        Q = np.ascontiguousarray(self.Q, dtype=np.float64)
        pos = _zelvane.toolbox_qlearning(self._model, float(self.discount), rewards,
                                         per_transition, keys.view(np.int32), int(pos), Q, steps)
        np.random.set_state((name, keys, pos, has_gauss, cached))
        self.Q = Q
        whole = (self.max_iter // 100) * 100
        self.mean_discrepancy = [np.float64(m)
                                 for m in steps[:whole].reshape(-1, 100).mean(axis=1)]
        self.V = self.Q.max(axis=1)
        self.policy = self.Q.argmax(axis=1)
        self._endRun()


class RelativeValueIteration(MDP):
    """Relative value iteration for the average reward: stops when the
    span of the change is below epsilon or after max_iter sweeps.

    Attributes
    ----------
    V, policy : tuples
    average_reward : float
    gain : float
        The value of the last state (the one subtracted).

    Examples
    --------
    >>> from zelvane.mdptoolbox import mdp, example
    >>> P, R = example.forest()
    >>> rvi = mdp.RelativeValueIteration(P, R)
    >>> rvi.run()
    >>> rvi.policy, rvi.iter, round(rvi.average_reward, 6)
    ((0, 0, 0), 4, 3.24)
    """

    def __init__(self, transitions: Matrices, reward: Matrices, epsilon: float = 0.01,
                 max_iter: int = 1000, skip_check: bool = False) -> None:
        MDP.__init__(self, transitions, reward, None, epsilon, max_iter, skip_check=skip_check)
        self.epsilon = epsilon
        self.discount = 1
        self.V = np.zeros(self.S)
        self.gain = 0
        self.average_reward = None

    def run(self) -> None:
        if self.verbose:
            print("  Iteration\t\tU variation")
        self.time = _time.time()
        (self.iter, self.average_reward), last = self._engine(
            _zelvane.toolbox_rvi, float(self.epsilon), self.max_iter)
        if self.verbose:
            print(_MSG_STOP_EPSILON_OPTIMAL_POLICY if last < self.epsilon else _MSG_STOP_MAX_ITER)
        self.gain = float(self.V[self.S - 1])
        self._endRun()


class ValueIteration(MDP):
    """Value iteration: stops when the span of a sweep's change is below
    epsilon (1 - discount) / discount (epsilon when discount is 1), or at
    the bound on the iterations that the discount and the model give
    (which replaces max_iter when discount < 1, as in pymdptoolbox).

    Parameters
    ----------
    transitions, reward : P and R
    discount : float in ]0; 1]
    epsilon : float
    max_iter : int
    initial_value : (S,) array or 0

    Examples
    --------
    >>> from zelvane.mdptoolbox import mdp, example
    >>> P, R = example.forest()
    >>> vi = mdp.ValueIteration(P, R, 0.96)
    >>> vi.run()
    >>> vi.policy, vi.iter
    ((0, 0, 0), 4)
    >>> [round(v, 8) for v in vi.V]
    [5.93215488, 9.38815488, 13.38815488]
    """

    def __init__(self, transitions: Matrices, reward: Matrices, discount: float,
                 epsilon: float = 0.01, max_iter: int = 1000,
                 initial_value: npt.ArrayLike = 0, skip_check: bool = False) -> None:
        MDP.__init__(self, transitions, reward, discount, epsilon, max_iter, skip_check=skip_check)
        if np.ndim(initial_value) == 0 and initial_value == 0:
            self.V = np.zeros(self.S)
        else:
            if len(initial_value) != self.S:
                raise ValueError("The initial value must be a vector of length S.")
            self.V = np.array(initial_value, dtype=np.float64).reshape(self.S)
        if self.discount < 1:
            self._boundIter(epsilon)
            self.thresh = epsilon * (1 - self.discount) / self.discount
        else:
            self.thresh = epsilon

    def _boundIter(self, epsilon):
        # Smallest probability of reaching each state, over every state and
        # action (zero unless every row of every P[a] reaches it).
        h = np.zeros(self.S)
        for a in range(self.A):
            least = np.asarray(_csr(self, a).min(axis=0).toarray()).reshape(self.S)
            h = least if a == 0 else np.minimum(h, least)
        k = 1 - h.sum()
        Vprev = self.V
        _, value = self._bellmanOperator()
        span = (value - Vprev).max() - (value - Vprev).min()
        max_iter = (math.log((epsilon * (1 - self.discount) / self.discount) / span) /
                    math.log(self.discount * k))
        self.max_iter = int(math.ceil(max_iter))

    def _loop(self, gauss_seidel):
        self._startRun()
        self.iter, last = self._engine(_zelvane.toolbox_vi, self.discount, self.thresh,
                                       self.max_iter, gauss_seidel)
        if self.verbose:
            print(_MSG_STOP_EPSILON_OPTIMAL_POLICY if last < self.thresh else _MSG_STOP_MAX_ITER)
        self._endRun()

    def run(self) -> None:
        self._loop(False)


class ValueIterationGS(ValueIteration):
    """Gauss-Seidel value iteration: states updated in place, in order,
    with ValueIteration's stopping rule; a last in-place sweep gives the
    policy.

    Examples
    --------
    >>> from zelvane.mdptoolbox import mdp, example
    >>> P, R = example.forest()
    >>> vigs = mdp.ValueIterationGS(P, R, 0.9)
    >>> vigs.run()
    >>> vigs.policy, vigs.iter
    ((0, 0, 0), 33)
    """

    def __init__(self, transitions: Matrices, reward: Matrices, discount: float,
                 epsilon: float = 0.01, max_iter: int = 10,
                 initial_value: npt.ArrayLike = 0, skip_check: bool = False) -> None:
        ValueIteration.__init__(self, transitions, reward, discount, epsilon, max_iter,
                                initial_value, skip_check=skip_check)

    def run(self) -> None:
        self._loop(True)
