"""Example models with pymdptoolbox's signatures: the same arrays for the
same arguments, drawn from NumPy's global random state in the same order.

    >>> from zelvane.mdptoolbox import example
    >>> P, R = example.forest()
    >>> P.shape, R.shape
    ((2, 3, 3), (3, 2))
"""
from __future__ import annotations

from typing import List, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt
import scipy.sparse as sp

__all__ = ["forest", "rand", "small"]

# An (A, S, S) array, or a list of A CSR matrices.
_Arrays = Union[np.ndarray, List[sp.csr_matrix]]


def forest(S: int = 3, r1: float = 4, r2: float = 2, p: float = 0.1,
           is_sparse: bool = False) -> Tuple[_Arrays, np.ndarray]:
    """The forest-management model: cut (action 1) or wait (action 0).

    The forest is in state s when it was last cut s years ago (S - 1 is
    the oldest). Each year a fire returns it to state 0 with probability
    p; waiting otherwise lets it grow one year older, cutting returns it to
    state 0 and earns 1 (0 in state 0, r2 in the oldest state). Waiting in
    the oldest state earns r1.

    Parameters
    ----------
    S : int
        Number of states, greater than 1.
    r1, r2 : float
        Rewards of waiting and of cutting in the oldest state (positive).
    p : float
        Probability of a fire, in [0, 1].
    is_sparse : bool
        Return P as a list of two SciPy CSR matrices.

    Returns
    -------
    P : (2, S, S) ndarray, or list of 2 CSR matrices
    R : (S, 2) ndarray

    Examples
    --------
    >>> from zelvane.mdptoolbox import example
    >>> P, R = example.forest()
    >>> P[0]
    array([[0.1, 0.9, 0. ],
           [0.1, 0. , 0.9],
           [0.1, 0. , 0.9]])
    >>> R
    array([[0., 0.],
           [0., 1.],
           [4., 2.]])
    """
    if not S > 1:
        raise ValueError("The number of states S must be greater than 1.")
    if not (r1 > 0 and r2 > 0):
        raise ValueError("The rewards must be non-negative.")
    if not 0 <= p <= 1:
        raise ValueError("The probability p must be in [0; 1].")
    if is_sparse:
        rows = list(range(S)) * 2
        cols = [0] * S + list(range(1, S)) + [S - 1]
        vals = [p] * S + [1 - p] * S
        wait = sp.coo_matrix((vals, (rows, cols)), shape=(S, S)).tocsr()
        cut = sp.coo_matrix(([1] * S, (list(range(S)), [0] * S)), shape=(S, S)).tocsr()
        P = [wait, cut]
    else:
        P = np.zeros((2, S, S))
        P[0, :, :] = (1 - p) * np.diag(np.ones(S - 1), 1)
        P[0, :, 0] = p
        P[0, S - 1, S - 1] = 1 - p
        P[1, :, 0] = 1
    R = np.zeros((S, 2))
    R[S - 1, 0] = r1
    R[:, 1] = np.ones(S)
    R[0, 1] = 0
    R[S - 1, 1] = r2
    return P, R


def rand(S: int, A: int, is_sparse: bool = False,
         mask: Optional[npt.ArrayLike] = None) -> Tuple[_Arrays, _Arrays]:
    """A random model, drawn from NumPy's global random state.

    Each row of each P[a] spreads over a random subset of the states
    (those of ``mask`` when given) with random weights; rewards lie in
    [-1, 1) on the same transitions. The draws are made in pymdptoolbox's
    order, so that the same seed gives the same arrays.

    Parameters
    ----------
    S, A : int
        Numbers of states and actions, each greater than 1.
    is_sparse : bool
        Return lists of A SciPy CSR matrices instead of arrays.
    mask : (S, S) or (A, S, S) array, optional
        Where transitions may occur (nonzero entries); a row without any
        gets one random successor, which later actions that share the row
        of an (S, S) mask keep (pymdptoolbox writes it into the mask; here
        a copy of it takes the write and the caller's mask is unchanged).

    Returns
    -------
    P, R : (A, S, S) ndarrays, or lists of A CSR matrices

    Examples
    --------
    >>> import numpy as np
    >>> from zelvane.mdptoolbox import example
    >>> np.random.seed(0)
    >>> P, R = example.rand(4, 3)
    >>> P.shape, np.allclose(P.sum(axis=2), 1)
    ((3, 4, 4), True)
    """
    if not S > 1:
        raise ValueError("The number of states S must be greater than 1.")
    if not A > 1:
        raise ValueError("The number of actions A must be greater than 1.")
    if mask is not None:
        if not hasattr(mask, "shape"):
            raise TypeError("'mask' must be a numpy array or matrix.")
        if mask.shape not in ((S, S), (A, S, S)):
            raise ValueError("'mask' must have dimensions S×S or A×S×S.")
        mask = np.array(mask, dtype=float)

    def mask_row(a, s):
        return mask[a][s] if mask.shape == (A, S, S) else mask[s]

    if is_sparse:
        P, R = [None] * A, [None] * A
        for a in range(A):
            PP = sp.dok_matrix((S, S))
            RR = sp.dok_matrix((S, S))
            for s in range(S):
                if mask is None:
                    m = np.random.random(S)
                    m[m <= 2 / 3.0] = 0
                    m[m > 2 / 3.0] = 1
                else:
                    m = mask_row(a, s)
                n = int(m.sum())
                if n == 0:
                    m[np.random.randint(0, S)] = 1
                    n = 1
                cols = m.nonzero()[0]
                vals = np.random.random(n)
                vals = vals / vals.sum()
                reward = 2 * np.random.random(n) - np.ones(n)
                PP[s, cols] = vals
                RR[s, cols] = reward
            P[a] = PP.tocsr()
            R[a] = RR.tocsr()
        return P, R
    P = np.zeros((A, S, S))
    R = np.zeros((A, S, S))
    for a in range(A):
        for s in range(S):
            if mask is None:
                m = np.random.random(S)
                r = np.random.random()
                m[m <= r] = 0
                m[m > r] = 1
            else:
                m = mask_row(a, s)
            if m.sum() == 0:
                m[np.random.randint(0, S)] = 1
            P[a][s] = m * np.random.random(S)
            P[a][s] = P[a][s] / P[a][s].sum()
            R[a][s] = m * (2 * np.random.random(S) - np.ones(S, dtype=int))
    return P, R


def small() -> Tuple[np.ndarray, np.ndarray]:
    """A two-state, two-action model.

    Returns
    -------
    P : (2, 2, 2) ndarray
    R : (2, 2) ndarray

    Examples
    --------
    >>> from zelvane.mdptoolbox import example
    >>> P, R = example.small()
    >>> R
    array([[ 5, 10],
           [-1,  2]])
    """
    P = np.array([[[0.5, 0.5], [0.8, 0.2]], [[0, 1], [0.1, 0.9]]])
    R = np.array([[5, 10], [-1, 2]])
    return P, R
