"""Discounted solvers that stop as soon as their answer is certain, and the
per-iteration reporting (threads, progress line, callback, history) of
`solve`.

Each of these methods keeps lower and upper bounds on the optimal values
after every improvement sweep and stops when they are close enough: the
values returned (the midpoint of the bounds) are within ``epsilon`` of the
optimal values in every state, and the policy returned is
``epsilon``-optimal (its own values are within ``epsilon`` of the optimum).

"vi-bounds"
    value iteration (Jacobi sweeps), MacQueen/Porteus bounds.
"gs-bounds"
    Gauss-Seidel value iteration, with bounds valid for the Gauss-Seidel
    operator (its own contraction modulus, computed from the model); always
    on one thread.
"mpi-bounds"
    modified policy iteration: ``max_inner`` (default 20) evaluation sweeps
    after every improvement, the same bounds as the outer test.
"ipi"
    inexact policy iteration: the policy is evaluated iteratively until its
    own bounds are within ``forcing`` (default 0.1) times the last
    improvement's gap, at most ``max_inner`` (default 10000) sweeps: by
    policy sweeps while they close the bounds quickly, by BiCGSTAB on the
    policy's linear system when they close them slowly (slowly mixing
    chains, discounts close to 1).
"auto"
    one of the above, picked for the model: value iteration for a discount
    factor up to 0.9, inexact policy iteration above (the fastest on the
    bench models). Inexact policy iteration gives way to modified policy
    iteration when its Krylov evaluation fails or its gap stops falling for
    a few improvements, and any method to value iteration when its gap
    stops shrinking far above the rounding floor; ``Result.method`` names
    the one that ran last.

The policy methods keep their values on one side of the optimum (below it
when maximising), so that no inexact evaluation makes them lose ground, and
change a state's action only for a strictly better one.

A method that ends without its certificate (``max_iter``, the callback, or
a gap stalled at the rounding floor: values so large that doubles cannot
bound them within epsilon) says so: ``Result.certified`` is False and
`solve` gives a `zelvane.ConvergenceWarning` naming the gap, epsilon and the
reason.
"""
import sys
import time
import warnings

from . import _zelvane
from .convergence import ConvergenceWarning

class Reporting:
    """What `solve` asked for besides the solver's own arguments: the
    thread count, and the per-iteration observer made from ``progress``
    and ``callback``. ``observer(iteration, distance)`` answers whether to
    go on; an exception raised by the callback stops the solve and is raised
    again by `finish`."""

    def __init__(self, threads, progress, callback, history, epsilon, method, keep=False):
        self.threads = threads
        self.history = bool(history)
        self.error = None
        # keep: the distances are collected here (the certified methods
        # keep their own).
        self.distances = [] if history and keep else None
        self._callback = callback
        self._epsilon = epsilon
        self._line = _ProgressLine(progress, method, epsilon, "distance" if keep else "gap") \
            if progress else None
        self._t0 = time.perf_counter()
        wanted = callback is not None or progress or self.distances is not None
        self.observer = self._observe if wanted else None

    def _observe(self, iteration, distance):
        try:
            if self.distances is not None:
                self.distances.append(distance)
            elapsed = time.perf_counter() - self._t0
            if self._line is not None:
                self._line.update(iteration, distance, elapsed)
            if self._callback is not None:
                return self._callback(iteration, distance, self._epsilon, elapsed) is not False
            return True
        except BaseException as e:  # noqa: B036 (kept and raised again after the solve)
            self.error = e
            return False

    def finish(self, iteration, distance):
        if self._line is not None:
            self._line.close(iteration, distance, time.perf_counter() - self._t0)
        if self.error is not None:
            raise self.error


class _ProgressLine:
    """One line on a stream (stderr by default), rewritten at most every
    `interval` seconds: iterations, current gap against epsilon, elapsed."""

    interval = 0.25

    def __init__(self, progress, method, epsilon, what):
        self.stream = sys.stderr if progress is True else progress
        self.what = what
        self.method = method
        self.epsilon = epsilon
        self.shown = None

    def _write(self, iteration, distance, elapsed, end=""):
        self.stream.write(f"\r{self.method}: iteration {iteration}, {self.what} {distance:.3e} "
                          f"(epsilon {self.epsilon:.1e}), {elapsed:.1f} s{end}")
        self.stream.flush()

    def update(self, iteration, distance, elapsed):
        if self.shown is not None and elapsed - self.shown < self.interval:
            return
        self.shown = elapsed
        self._write(iteration, distance, elapsed)

    def close(self, iteration, distance, elapsed):
        self._write(iteration, distance, elapsed, end="\n")


def run(method):
    """The run function of a certified method for solve's method table: it
    returns (solution, report), the method passed on by name (the library
    refuses names it does not know)."""
    # "auto" may become "ipi": the cap, not the fixed count, then applies.
    default_inner = 20 if method == "mpi-bounds" else 10000

    def go(model, epsilon, max_iter, reporting, max_inner=None, forcing=0.1):
        inner = default_inner if max_inner is None else _positive_int(max_inner, "max_inner")
        forcing = float(forcing)
        if not 0.0 < forcing < 1.0:
            raise ValueError(f"forcing must be in (0, 1), not {forcing!r}")
        fixed = inner if method == "mpi-bounds" else 20
        native = getattr(model, "_native", None)  # a StateMajorModel
        solver = _zelvane.discounted_certified if native is None else _zelvane.sm_certified
        return solver(model if native is None else native, method, epsilon, epsilon, max_iter,
                      fixed, inner, forcing, reporting.history, reporting.threads,
                      reporting.observer)
    return go


def warn_unless_certified(report, epsilon, max_iter):
    """A `ConvergenceWarning` when a certified solve, by its report, ended
    without its certificate: the gap it reached, epsilon, and why it
    stopped."""
    if report["converged"]:
        return
    gap, floor, iterations = report["distance"], report["floor"], report["iterations"]
    if report["stopped"]:
        why = "the callback stopped it"
    elif report["stalled"] and gap <= epsilon:
        why = (f"the bounds met epsilon, but at the size of these values doubles are further "
               f"apart than epsilon (rounding floor {floor:.3e})")
    elif report["stalled"]:
        why = (f"the gap stalled at the rounding floor ({floor:.3e}): the values are too large "
               f"for doubles to bound them within epsilon")
    elif iterations >= max_iter:
        why = f"max_iter ({max_iter}) was reached"
    else:
        why = "the bounds could not be closed"
    ran = report["method"]
    if report["fell_back"]:
        ran = f"{report['first_method']}, then {ran} as its fallback"
    warnings.warn(f"{ran}: not certified after {iterations} iterations: gap {gap:.3e} "
                  f"(epsilon {epsilon:.1e}); {why}. The values returned are the "
                  f"midpoint of the last bounds, without the guarantee.",
                  ConvergenceWarning, stacklevel=3)


def _positive_int(x, name):
    if isinstance(x, bool) or int(x) != x or int(x) < 1:
        raise ValueError(f"{name} must be a positive int, not {x!r}")
    return int(x)
