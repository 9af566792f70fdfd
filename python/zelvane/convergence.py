"""The warning a solve gives when it ends without meeting its stopping rule."""

__all__ = ["ConvergenceWarning"]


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
