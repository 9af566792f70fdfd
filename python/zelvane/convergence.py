"""The warning a solve gives when it ends without meeting its stopping rule."""

__all__ = ["ConvergenceWarning"]


class ConvergenceWarning(UserWarning):
    """A solve ended before its stopping rule was met (``max_iter`` reached,
    stopped by a callback, or the iteration could make no more progress):
    its ``Result`` is the best answer it has, with ``converged`` (and, for
    the certified methods, ``certified``) False. The message names the
    distance or gap reached, epsilon, and why the solve stopped."""
