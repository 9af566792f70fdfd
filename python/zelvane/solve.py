"""Running a model's solvers and reading their results as arrays."""
import contextlib
import time

import pyZelvaneMDP

from . import _zelvane
from .arrays import policy as _policy
from .arrays import values as _values
from .pointers import quiet as _quiet

__all__ = ["solve", "Result", "METHODS", "DEFAULT_METHOD"]


class Method:
    """One solver of one criterion.

    ``run(model, epsilon, max_iter, **options)`` returns the new solution
    (or None); ``options`` maps each keyword the method accepts to its
    default (None: computed by ``run`` from the other arguments).
    ``timed_iterations`` is False for solvers that record nothing (the
    horizon then counts as the iterations, 0.0 as the distance).
    """

    def __init__(self, run, options=None, doc="", records=True):
        self.run = run
        self.options = dict(options or {})
        self.doc = doc
        self.records = records


def _inner(delta, epsilon):
    return epsilon if delta is None else float(delta)


_MPI_OPTIONS = {"delta": None, "max_inner": 20}

# The solvers of each criterion, by method name. A criterion is the key
# `_criterion` gives for a model; a method's options are the keywords that
# solve() accepts for it besides epsilon and max_iter.
METHODS = {
    "discounted": {
        "vi": Method(lambda m, e, k, start=None: _zelvane.discounted_vi(m, e, k, start),
                     {"start": None}, "value iteration (valueIteration)"),
        "gs": Method(lambda m, e, k: _zelvane.discounted_gs(m, e, k), None,
                     "Gauss-Seidel value iteration (valueIterationGS)"),
        "mpi": Method(lambda m, e, k, delta=None, max_inner=20, start=None:
                      _zelvane.discounted_mpi(m, e, k, _inner(delta, e), max_inner, start),
                      dict(_MPI_OPTIONS, start=None),
                      "modified policy iteration (policyIterationModified)"),
    },
    "average": {
        "vi": Method(lambda m, e, k: _zelvane.average_vi(m, e, k), None,
                     "value iteration (valueIteration)"),
        "rvi": Method(lambda m, e, k: _zelvane.average_rvi(m, e, k), None,
                      "relative value iteration (relativeValueIteration)"),
        "mpi": Method(lambda m, e, k, delta=None, max_inner=20:
                      _zelvane.average_mpi(m, e, k, _inner(delta, e), max_inner),
                      _MPI_OPTIONS, "modified policy iteration (policyIterationModified)"),
        "mpi-aa": Method(lambda m, e, k, delta=None, max_inner=20:
                         _zelvane.average_mpi_aa(m, e, k, _inner(delta, e), max_inner),
                         _MPI_OPTIONS,
                         "modified policy iteration by index (policyIterationModifiedAA)"),
    },
    "total": {
        "vi": Method(lambda m, e, k: _zelvane.total_vi(m, e, k), None,
                     "value iteration (valueIteration)"),
        "mpi": Method(lambda m, e, k, delta=None, max_inner=20:
                      _zelvane.total_mpi(m, e, k, _inner(delta, e), max_inner),
                      _MPI_OPTIONS, "modified policy iteration (policyIterationModified)"),
    },
    "finite_horizon": {
        "backward": Method(lambda m, e, k: _zelvane.finite_backward(m), None,
                           "backward induction (valueIteration)", records=False),
    },
    "finite_horizon_discounted": {
        "backward": Method(lambda m, e, k: _zelvane.finite_discounted_backward(m), None,
                           "backward induction (valueIteration)", records=False),
    },
}

DEFAULT_METHOD = {
    "discounted": "vi",
    "average": "rvi",
    "total": "vi",
    "finite_horizon": "backward",
    "finite_horizon_discounted": "backward",
}

_CRITERIA = (
    (pyZelvaneMDP.discountedMDP, "discounted"),
    (pyZelvaneMDP.averageMDP, "average"),
    (pyZelvaneMDP.totalRewardMDP, "total"),
    (pyZelvaneMDP.finiteHorizonMDP, "finite_horizon"),
    (pyZelvaneMDP.finiteHorizonDiscountedMDP, "finite_horizon_discounted"),
)


def _criterion(model):
    for cls, name in _CRITERIA:
        if isinstance(model, cls):
            return name
    raise TypeError(f"model must be a pyZelvaneMDP model proxy, not {type(model).__name__}")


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
    solution : pyZelvaneMDP solution proxy
        The solver's own result, owned by the proxy.
    model : the model proxy that was solved.
    history : None
        Reserved for per-iteration distances.
    gain : float or None
        The gain of the average criterion, None for the others.
    """

    def __init__(self, values, policy, iterations, distance, seconds, method, solution, model,
                 history=None, gain=None):
        self.values = values
        self.policy = policy
        self.iterations = iterations
        self.distance = distance
        self.seconds = seconds
        self.method = method
        self.solution = solution
        self.model = model
        self.history = history
        self.gain = gain

    def __repr__(self):
        gain = "" if self.gain is None else f", gain={self.gain!r}"
        return (f"Result(method={self.method!r}, iterations={self.iterations}, "
                f"distance={self.distance!r}{gain}, states={self.values.shape[-1]}, "
                f"seconds={self.seconds:.3g})")


def solve(model, method=None, epsilon=1e-8, max_iter=100000, quiet=True, **options):
    """Solves a model with one of its criterion's solvers.

    Parameters
    ----------
    model : pyZelvaneMDP model proxy
        Built by `discounted`, `average`, `total`, `finite_horizon` or
        directly with pyZelvaneMDP.
    method : str, optional
        Discounted: "vi" (default), "gs", "mpi". Average: "rvi" (default),
        "vi", "mpi", "mpi-aa". Total reward: "vi" (default), "mpi". Finite
        horizon: "backward" (default).
    epsilon : float
        Stopping tolerance, passed to the solver as is.
    max_iter : int
        Largest number of iterations (improvements for "mpi").
    quiet : bool
        Silence the solver's completion line on stdout (errors on stderr
        still show).
    **options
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
        For a method the criterion does not offer.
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
    methods = METHODS[criterion]
    name = DEFAULT_METHOD[criterion] if method is None else method
    entry = methods.get(name)
    if entry is None:
        raise ValueError(f"method {name!r} is not available for a {criterion} model; "
                         f"choose one of {sorted(methods)}")
    unknown = sorted(set(options) - set(entry.options))
    if unknown:
        raise TypeError(f"solve() got unexpected keyword argument(s) {unknown} for method {name!r}")
    epsilon = float(epsilon)
    max_iter = int(max_iter)
    silence = _quiet(stdout=True, stderr=False) if quiet else contextlib.nullcontext()
    with silence:
        _zelvane.record_clear()
        t0 = time.perf_counter()
        sol = entry.run(model, epsilon, max_iter, **options)
        seconds = time.perf_counter() - t0
        done = _zelvane.record_done()
        iterations, distance = _zelvane.record_iterations(), _zelvane.record_distance()
    if sol is None:
        raise RuntimeError(f"the {name!r} solver returned no solution (see its message on stderr)")
    if not entry.records:
        iterations, distance = sol.getHorizon(), 0.0
    elif not done:
        iterations, distance = 0, float("nan")
    gain = sol.getAvgCost() if criterion == "average" else None
    return Result(_values(sol), _policy(sol), int(iterations), float(distance), seconds, name,
                  sol, model, None, gain)
