"""The warning a solve gives when it ends without meeting its stopping rule,
and the checks of the arguments of that rule."""
import math
import numbers
import warnings

__all__ = ["ConvergenceWarning"]

# The solvers count iterations in a C int.
_INT_MAX = 2**31 - 1


class ConvergenceWarning(UserWarning):
    """A solve ended before its stopping rule was met (``max_iter`` reached,
    stopped by a callback, or the iteration could make no more progress):
    its ``Result`` is the best answer it has, with ``converged`` (and, for
    the certified methods, ``certified``) False. The message names the
    distance or gap reached, epsilon, and why the solve stopped.

    Examples
    --------
    >>> import warnings, numpy as np, zelvane
    >>> P = np.array([[[0.5, 0.5], [0.5, 0.5]]])
    >>> model = zelvane.discounted(P, np.array([[1.0], [3.0]]), 0.99)
    >>> with warnings.catch_warnings(record=True) as caught:
    ...     warnings.simplefilter("always")
    ...     r = zelvane.solve(model, "vi-bounds", max_iter=1)
    >>> r.certified, caught[0].category is zelvane.ConvergenceWarning
    (False, True)
    """


def check_tolerance(value, name="epsilon"):
    """value as a float, >= 0 and not NaN (infinity is allowed: it stops
    after the first iteration); TypeError or ValueError naming `name`."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}")
    x = float(value)
    if math.isnan(x) or x < 0.0:
        raise ValueError(f"{name} must be a number >= 0, not {value!r}")
    return x


def check_count(value, name="max_iter", low=1):
    """value as an int in [low, 2**31 - 1]; TypeError or ValueError naming
    `name`."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    k = int(value)
    if not low <= k <= _INT_MAX:
        raise ValueError(f"{name} must lie in [{low}, 2**31 - 1], not {k}")
    return k


def warn_unconverged(method, iterations, distance, epsilon, why, stacklevel=3):
    """Warns that `method` stopped after `iterations` without meeting its
    stopping rule, at `distance` against `epsilon`."""
    warnings.warn(f"{method!r} stopped after {iterations} iterations ({why}) without meeting "
                  f"its stopping rule: distance {distance:.6g}, epsilon {epsilon:.6g}",
                  ConvergenceWarning, stacklevel=stacklevel)
