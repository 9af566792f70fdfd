"""Running a model's solvers and reading their results as arrays."""
from __future__ import annotations

import contextlib
import dataclasses
import time
from typing import Any, Callable, Optional, TextIO, Union

import numpy as np

from . import _zelvane
from . import certified as _certified
from ._typing import MDP
from . import policies as _policy_module
from .arrays import policy as _policy
from .arrays import values as _values
from .convergence import check_count, check_tolerance, warn_unconverged
from .model import StateMajorModel
from .pointers import quiet as _quiet

__all__ = ["solve", "Result", "METHODS", "DEFAULT_METHOD"]


class Method:
    """One solver of one criterion.

    ``run(model, epsilon, max_iter, reporting, **options)`` returns
    ``(solution, report)``: the new solution (or None) and the solver's
    report, a dict with ``iterations``, ``distance``, ``converged`` and
    ``seconds`` (and the certified methods' own fields); ``reporting``
    carries solve's threads and observer. ``options`` maps each keyword the
    method accepts to its default (None: computed by ``run`` from the other
    arguments).
    """

    def __init__(self, run, options=None, doc="", certified=False, python=False):
        self.run = run
        self.options = dict(options or {})
        self.doc = doc
        # Certified methods report their bounds' gap (and history) too.
        self.certified = certified
        # Computed here with SciPy: run(model, max_iter, reporting) returns
        # (values, policy, iterations, distance, converged, gain).
        self.python = python

    def __repr__(self):
        return f"<method: {self.doc}>"


def _inner(delta, epsilon):
    return epsilon if delta is None else check_tolerance(delta, "delta")


def _sweeps(max_inner):
    return check_count(max_inner, "max_inner", low=0)


def _native(name, mpi=False):
    """The run function of the model's own solver `name` (solve_with)."""
    if mpi:
        def go(m, e, k, reporting, delta=None, max_inner=20, start=None):
            return _zelvane.solve_with(m, name, e, k, _inner(delta, e), _sweeps(max_inner), start,
                                       reporting.threads, reporting.observer)
    else:
        def go(m, e, k, reporting, start=None):
            return _zelvane.solve_with(m, name, e, k, 0.0, 0, start, reporting.threads,
                                       reporting.observer)
    return go


def _state_major(name, mpi=False):
    """The run function of a state-major model's solver `name` (start:
    discounted "vi" and "mpi" only, as their options say)."""
    def go(m, e, k, reporting, delta=None, max_inner=20, start=None):
        delta, inner = (_inner(delta, e), _sweeps(max_inner)) if mpi else (0.0, 0)
        return _zelvane.sm_solve_with(m._native, name, e, k, delta, inner, _start(m, start),
                                      reporting.threads, reporting.observer)
    return go


_MPI_OPTIONS = {"delta": None, "max_inner": 20}

# The solvers of each criterion, by method name. A criterion is the key
# `_criterion` gives for a model; a method's options are the keywords that
# solve() accepts for it besides epsilon and max_iter.
METHODS = {
    "discounted": {
        "vi": Method(_native("vi"), {"start": None}, "value iteration (valueIteration)"),
        "gs": Method(_native("gs"), None, "Gauss-Seidel value iteration (valueIterationGS)"),
        "mpi": Method(_native("mpi", mpi=True), dict(_MPI_OPTIONS, start=None),
                      "modified policy iteration (policyIterationModified)"),
    },
    "average": {
        "vi": Method(_native("vi"), None, "value iteration (valueIteration)"),
        "rvi": Method(_native("rvi"), None, "relative value iteration (relativeValueIteration)"),
        "mpi": Method(_native("mpi", mpi=True), _MPI_OPTIONS,
                      "modified policy iteration (policyIterationModified)"),
        "mpi-aa": Method(_native("mpi-aa", mpi=True), _MPI_OPTIONS,
                         "modified policy iteration by index (policyIterationModifiedAA)"),
    },
    "total": {
        "vi": Method(_native("vi"), None, "value iteration (valueIteration)"),
        "mpi": Method(_native("mpi", mpi=True), _MPI_OPTIONS,
                      "modified policy iteration (policyIterationModified)"),
    },
    "finite_horizon": {
        "backward": Method(_native("backward"), None, "backward induction (valueIteration)"),
    },
    "finite_horizon_discounted": {
        "backward": Method(_native("backward"), None, "backward induction (valueIteration)"),
    },
}

_CERTIFIED_OPTIONS = {"max_inner": None, "forcing": 0.1}
for _name, _doc in (("vi-bounds", "value iteration with MacQueen/Porteus bounds"),
                    ("gs-bounds", "Gauss-Seidel value iteration with bounds"),
                    ("mpi-bounds", "modified policy iteration with bounds"),
                    ("ipi", "inexact policy iteration with bounds"),
                    ("auto", "the certified method picked for the model")):
    METHODS["discounted"][_name] = Method(_certified.run(_name), _CERTIFIED_OPTIONS,
                                          _doc + " (certified: values and policy within epsilon)",
                                          certified=True)

# A state-major model (zelvane.StateMajorModel) of each criterion: the same
# solvers through the same engine, the same bits as its per-action form.
def _start(model, start):
    """The values a solve of a state-major model starts from: None, or a
    solution's values as one float64 per state."""
    if start is None:
        return None
    values = np.ascontiguousarray(_values(start), dtype=np.float64)
    if values.shape != (model.n_states,):
        raise ValueError(f"start must hold one value per state ({model.n_states},), "
                         f"not shape {values.shape}")
    return values


_STATE_MAJOR = {
    "discounted": {
        "vi": Method(_state_major("vi"), {"start": None}, "value iteration (as valueIteration)"),
        "gs": Method(_state_major("gs"), None,
                     "Gauss-Seidel value iteration (as valueIterationGS)"),
        "mpi": Method(_state_major("mpi", mpi=True), dict(_MPI_OPTIONS, start=None),
                      "modified policy iteration (as policyIterationModified)"),
    },
    "average": {
        "vi": Method(_state_major("vi"), None, "value iteration (as valueIteration)"),
        "rvi": Method(_state_major("rvi"), None,
                      "relative value iteration (as relativeValueIteration)"),
        "mpi": Method(_state_major("mpi", mpi=True), _MPI_OPTIONS,
                      "modified policy iteration (as policyIterationModified)"),
        "mpi-aa": Method(_state_major("mpi-aa", mpi=True), _MPI_OPTIONS,
                         "modified policy iteration by index (as policyIterationModifiedAA)"),
    },
    "total": {
        "vi": Method(_state_major("vi"), None, "value iteration (as valueIteration)"),
        "mpi": Method(_state_major("mpi", mpi=True), _MPI_OPTIONS,
                      "modified policy iteration (as policyIterationModified)"),
    },
}


def _backward(m, e, k, reporting):
    """Backward induction of a finite-horizon state-major model over its
    horizon, discounted when it has a discount (epsilon and max_iter have
    no use there, as for the per-action model)."""
    discounted = m.discount is not None
    return _zelvane.sm_backward(m._native, m.horizon, discounted, m.discount if discounted else 1.0,
                                reporting.threads, reporting.observer)


_STATE_MAJOR["finite_horizon"] = {
    "backward": Method(_backward, None, "backward induction (as valueIteration)"),
}
for _name in ("vi-bounds", "gs-bounds", "mpi-bounds", "ipi", "auto"):
    _STATE_MAJOR["discounted"][_name] = METHODS["discounted"][_name]
# The discounted state-major methods, as earlier releases listed them.
METHODS["state_major"] = _STATE_MAJOR["discounted"]


def _policy_iteration(model, max_iter, reporting):
    return _policy_module.policy_iteration(model, max_iter, reporting.observer)


def _backward_from(model, max_iter, reporting):
    values, policy = _policy_module.backward(model, model.terminal)
    return values, policy, len(values), 0.0, True, None


_PI_DOC = ("policy iteration: exact evaluation by sparse LU, stops when the policy repeats; "
           "values and policy exact up to rounding")
for _criterion_name in ("discounted", "average", "total"):
    METHODS[_criterion_name]["pi"] = Method(_policy_iteration, None, _PI_DOC, python=True)
    _STATE_MAJOR[_criterion_name]["pi"] = METHODS[_criterion_name]["pi"]
# "backward" of a finite horizon built with a terminal reward.
_BACKWARD_FROM_TERMINAL = Method(_backward_from, None, "backward induction from a terminal reward",
                                 python=True)

DEFAULT_METHOD = {
    "discounted": "vi",
    "average": "rvi",
    "total": "vi",
    "finite_horizon": "backward",
    "finite_horizon_discounted": "backward",
    "state_major": "vi",
}

def _criterion(model):
    if isinstance(model, StateMajorModel):
        model.check()  # a loaded model's damage is named with its file
        return model.criterion
    return _policy_module.criterion_of(model)


def _methods(model, criterion):
    """The solvers of a model of this criterion, by method name."""
    return _STATE_MAJOR[criterion] if isinstance(model, StateMajorModel) else METHODS[criterion]


# Compared by identity (eq=False): a field-by-field comparison would compare
# the arrays element-wise.
@dataclasses.dataclass(eq=False, repr=False)
class Result:
    """What `solve` returns.

    Attributes
    ----------
    values : numpy.ndarray of float64
        One value per state; steps x states for a finite horizon.
    policy : numpy.ndarray of int64
        Action indices, same shape as ``values``.
    iterations : int
        Iterations the solver made (the horizon for backward induction).
    distance : float
        The solver's final distance (0.0 for backward induction).
    seconds : float
        Wall time of the solver call.
    method : str
        The method that ran.
    epsilon : float
        The stopping tolerance the solver was given.
    solution : pyZelvaneMDP solution proxy
        The solver's own result, owned by the proxy.
    model : the model that was solved.
    history : numpy.ndarray of float64 or None
        With ``history=True``: the distance (for the certified methods, the
        gap of the bounds) after every iteration; None otherwise.
    gain : float or None
        The gain of the average criterion, None for the others.
    bias : numpy.ndarray or None
        Average criterion: the bias of the returned policy (exact, by a
        sparse LU solve when first read: g + h = r + P h, h of stationary
        mean zero; unichain policies), None for the others.
    converged : bool
        Whether the solver's stopping rule was met (always True for
        backward induction; for the certified methods, ``certified``).
        When it is False, `solve` has warned with a `ConvergenceWarning`.
    certified : bool or None
        For the certified methods: whether the bounds met epsilon (False
        when max_iter or the callback ended the solve first, or when the
        gap stopped shrinking: rounding keeps the bounds from closing below
        a few spacings of doubles at the size of the values, times
        1 / (1 - discount), and the solve then ends instead of running to
        max_iter); None for the other methods.

    Examples
    --------
    >>> import zelvane, numpy as np
    >>> P = np.array([[[0.5, 0.5], [0.5, 0.5]]])
    >>> r = zelvane.solve(zelvane.average(P, np.array([[1.0], [3.0]])))
    >>> r.method, r.gain, r.values.shape, r.policy.dtype
    ('rvi', 2.0, (2,), dtype('int64'))
    """

    values: np.ndarray
    policy: np.ndarray
    iterations: int
    distance: float
    seconds: float
    method: str
    solution: Any
    model: Any
    history: Optional[np.ndarray] = None
    gain: Optional[float] = None
    certified: Optional[bool] = None
    epsilon: Optional[float] = None
    converged: Optional[bool] = None

    def __post_init__(self) -> None:
        self._bias: Optional[np.ndarray] = None  # computed when first read

    @property
    def bias(self) -> Optional[np.ndarray]:
        if self.gain is None:
            return None
        if self._bias is None:
            self._bias = _policy_module.evaluate(self.model, self.policy)[1]
        return self._bias

    def __repr__(self) -> str:
        gain = "" if self.gain is None else f", gain={self.gain!r}"
        return (f"Result(method={self.method!r}, iterations={self.iterations}, "
                f"distance={self.distance!r}{gain}, converged={self.converged!r}, "
                f"states={self.values.shape[-1]}, "
                f"seconds={self.seconds:.3g})")


def solve(model: Union[MDP, StateMajorModel], method: Optional[str] = None, *,
          epsilon: float = 1e-8, max_iter: int = 100000, quiet: bool = True, threads: int = 1,
          progress: Union[bool, TextIO] = False,
          callback: Optional[Callable[[int, float, float, float], Any]] = None,
          history: bool = False, **options: Any) -> Result:
    """Solves a model with one of its criterion's solvers.

    Parameters
    ----------
    model : StateMajorModel or pyZelvaneMDP model proxy
        Built by `discounted`, `average`, `total`, `finite_horizon` (a
        `StateMajorModel`, as from `state_major`, `build` or `load`), or
        directly with pyZelvaneMDP. A `StateMajorModel` is solved in place
        by the same engine, with the bits of its ``to_mdp()``.
    method : str, optional
        Discounted: "vi" (default), "gs", "mpi", and the certified methods
        "vi-bounds", "gs-bounds", "mpi-bounds", "ipi" and "auto", whose
        values are within epsilon of the optimum and whose policy is
        epsilon-optimal (`zelvane.certified`). Average: "rvi" (default),
        "vi", "mpi", "mpi-aa". Total reward: "vi" (default), "mpi". Finite
        horizon: "backward" (default).
    epsilon : float
        Stopping tolerance (>= 0; 0 with max_iter runs a fixed number of
        iterations), passed to the solver as is; for the certified
        methods, the bound on the error of the values in every state and
        on the loss of the policy.
    max_iter : int
        Largest number of iterations (improvements for "mpi"), in
        [1, 2**31 - 1]. A solve that reaches it without meeting its
        stopping rule warns with a `ConvergenceWarning`.
    quiet : bool
        Silence the solver's completion line on stdout (errors on stderr
        still show). The solvers of a `StateMajorModel` print no such line.
    threads : int
        Threads for the sweeps (default 1; 0: one per core): the Jacobi
        sweeps, policy evaluation sweeps and finite-horizon steps of every
        method (Gauss-Seidel and in-place sweeps stay on one thread). The
        results do not depend on it, bit for bit.
    progress : bool or file-like
        Show one line (on stderr, or the given stream) with the iteration,
        the current distance or bound gap against epsilon and the elapsed
        time, rewritten at most four times a second.
    callback : callable, optional
        ``callback(iteration, distance, epsilon, elapsed)`` after every
        iteration (the distance of a certified method is the gap of its
        bounds); returning False stops the solve as if max_iter were
        reached. An exception it raises stops the solve and is raised by
        `solve`.
    history : bool
        Fill ``Result.history`` with the distance of every iteration (of
        every loop the solver runs: improvements, and for "mpi" the outer
        iterations; empty for backward induction).
    **options
        Certified methods: ``max_inner`` (evaluation sweeps per
        improvement: "mpi-bounds" 20, cap of "ipi" 10000) and ``forcing``
        ("ipi": evaluation tolerance as a fraction of the last gap, 0.1).
        "mpi" methods: ``delta`` (inner tolerance, default epsilon) and
        ``max_inner`` (evaluation sweeps per improvement, default 20);
        discounted "vi" and "mpi": ``start``, a solution whose values start
        the iteration. Unknown keywords raise TypeError.

    Returns
    -------
    Result
        Arrays and numbers as recorded by the solver itself: the results
        are bit for bit those of calling the solver directly. Backward
        induction records nothing: its ``iterations`` is the horizon and
        its ``distance`` 0.0.

    Raises
    ------
    ValueError
        For a method the criterion does not offer, a negative thread
        count, epsilon NaN or negative, max_iter outside [1, 2**31 - 1].
    TypeError
        For an epsilon that is not a number, a max_iter that is not an
        int, or an option the method does not take.
    RuntimeError
        When the solver returns no solution (its message is on stderr).

    Examples
    --------
    >>> import zelvane, numpy as np
    >>> P = np.array([[[1.0, 0.0], [0.0, 1.0]], [[0.0, 1.0], [1.0, 0.0]]])
    >>> R = np.array([[1.0, 0.0], [0.0, 2.0]])
    >>> r = zelvane.solve(zelvane.discounted(P, R, 0.9), method="mpi")
    >>> r.policy, r.values.round(6)
    (array([0, 1]), array([10., 11.]))
    """
    criterion = _criterion(model)
    methods = _methods(model, criterion)
    name = DEFAULT_METHOD[criterion] if method is None else method
    entry = methods.get(name)
    if entry is not None and not entry.python and getattr(model, "terminal", None) is not None:
        entry = _BACKWARD_FROM_TERMINAL
    if entry is None:
        raise ValueError(f"method {name!r} is not available for a {criterion} model; "
                         f"choose one of {sorted(methods)}")
    unknown = sorted(set(options) - set(entry.options))
    if unknown:
        raise TypeError(f"solve() got unexpected keyword argument(s) {unknown} for method {name!r}")
    epsilon = check_tolerance(epsilon, "epsilon")
    max_iter = check_count(max_iter, "max_iter")
    if isinstance(threads, bool) or int(threads) != threads or threads < 0:
        raise ValueError(f"threads must be an int >= 0, not {threads!r}")
    if callback is not None and not callable(callback):
        raise TypeError(f"callback must be callable, not {type(callback).__name__}")
    reporting = _certified.Reporting(int(threads), progress, callback, history, epsilon, name,
                                     keep=not entry.certified)
    if entry.python:
        t0 = time.perf_counter()
        values, pol, iterations, distance, converged, gain = entry.run(model, max_iter, reporting)
        seconds = time.perf_counter() - t0
        reporting.finish(iterations, distance)
        if not converged:
            why = "max_iter reached" if iterations >= max_iter else "stopped by the callback"
            warn_unconverged(name, iterations, distance, epsilon, why)
        trace = np.asarray(reporting.distances) if reporting.distances is not None else None
        result = Result(values, pol, iterations, distance, seconds, name, None, model, trace,
                        gain, None, epsilon, converged)
        if gain is not None:
            result._bias = values
        return result
    silence = _quiet(stdout=True, stderr=False) if quiet else contextlib.nullcontext()
    with silence:
        # The model's own solver, its sweeps on the threads and its
        # iterations reported; the report comes back with the solution.
        sol, report = entry.run(model, epsilon, max_iter, reporting, **options)
    iterations, distance = report["iterations"], report["distance"]
    converged, seconds = report["converged"], report["seconds"]
    certified, gaps = None, reporting.distances
    if entry.certified:
        certified, gaps, name = converged, report["history"], report["method"]
    reporting.finish(iterations, distance)
    if sol is None:
        raise RuntimeError(f"the {name!r} solver returned no solution (see its message on stderr)")
    if entry.certified:
        _certified.warn_unless_certified(report, epsilon, max_iter)
    elif not converged:
        why = "max_iter reached" if iterations >= max_iter else "stopped by the callback"
        warn_unconverged(name, iterations, distance, epsilon, why)
    gain = sol.getAvgCost() if criterion == "average" else None
    trace = np.asarray(gaps, dtype=np.float64) if history and gaps is not None else None
    return Result(_values(sol), _policy(sol), int(iterations), float(distance), seconds, name,
                  sol, model, trace, gain, certified, epsilon, bool(converged))
