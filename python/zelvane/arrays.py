"""Matrices and solutions as NumPy and SciPy arrays, in bulk."""
from __future__ import annotations

from typing import Optional

import numpy as np
import numpy.typing as npt
import pyZelvaneMDP
import scipy.sparse as sp

from . import _zelvane
from ._typing import Matrix, Solution

__all__ = ["matrix", "to_scipy", "values", "policy", "solution"]

# How much of a matrix's values a fill checks (the library's entryCheck).
NO_CHECK, FINITE, STOCHASTIC = 0, 1, 2
_INT_MAX = 2**31 - 1


def _csr_parts(A, name):
    """(rows, cols, indptr, indices, data) of a SciPy sparse matrix, its
    stored entries in row order (explicit zeros and duplicates kept)."""
    if np.iscomplexobj(A.data if hasattr(A, "data") else A.tocoo().data):
        raise TypeError(f"{name} must hold real numbers, not complex ones")
    rows, cols = A.shape
    if A.format == "csr":
        indptr, indices, data = A.indptr, A.indices, A.data
    else:
        coo = A if A.format == "coo" else A.tocoo()
        order = np.argsort(coo.row, kind="stable")
        indptr = np.zeros(rows + 1, dtype=np.int64)
        np.cumsum(np.bincount(coo.row, minlength=rows), out=indptr[1:])
        indices, data = coo.col[order], coo.data[order]
    return (rows, cols, _index_array(indptr), _index_array(indices),
            np.ascontiguousarray(data, dtype=np.float64))


def _index_array(a):
    if a.dtype in (np.int32, np.int64) and a.flags.c_contiguous:
        return a
    return np.ascontiguousarray(a, dtype=np.int64)


def _dense(A, name):
    a = np.asarray(A)
    if a.ndim != 2:
        raise ValueError(f"{name} must be 2-D, not of shape {a.shape}")
    if np.iscomplexobj(a):
        raise TypeError(f"{name} must hold real numbers, not complex ones")
    try:
        a = np.ascontiguousarray(a, dtype=np.float64)
    except (TypeError, ValueError):
        raise TypeError(f"{name} must hold numbers, not {a.dtype}") from None
    _check_shape(*a.shape, name)
    return a


def _build(A, check, name):
    """An owned sparseMatrix from a SciPy sparse matrix or a 2-D array
    (non-zero cells), its values checked as `check` says."""
    if sp.issparse(A):
        rows, cols, indptr, indices, data = _csr_parts(A, name)
        _check_shape(rows, cols, name)
        return _fill(A, name, _zelvane.matrix_from_csr, rows, cols, indptr, indices, data, check)
    a = _dense(A, name)
    return _fill(A, name, _zelvane.matrix_from_dense, a.shape[0], a.shape[1], a.reshape(-1), check)


def _fill(A, name, fill, *args):
    """fill(*args), a refusal (ValueError) naming the argument."""
    try:
        return fill(*args)
    except ValueError as e:
        message = f"{name}: {e}"
        dtype = A.dtype if sp.issparse(A) else np.asarray(A).dtype
        if isinstance(e, _zelvane.RowSumError) and dtype.kind == "f" and dtype.itemsize < 8:
            message += (f"; {name} holds {dtype}, whose rows seldom sum to 1 that closely: "
                        f"make it float64 and normalise the rows there, or pass check=False")
        raise ValueError(message) from None


def checked_csr(A, check, name):
    """(rows, cols, indptr, indices, data) of the entries a sparseMatrix
    filled from A by `_build` would hold, in the same order (a sparse
    matrix's stored entries, a dense array's non-zero cells row by row),
    checked as the fill checks them (the same refusals and messages), no
    matrix made."""
    if sp.issparse(A):
        rows, cols, indptr, indices, data = _csr_parts(A, name)
        _check_shape(rows, cols, name)
    else:
        a = _dense(A, name)
        rows, cols = a.shape
        kept = a != 0.0  # NaN is kept, as the fill keeps it
        indptr = np.zeros(rows + 1, dtype=np.int64)
        np.cumsum(kept.sum(axis=1), out=indptr[1:])
        indices = np.nonzero(kept)[1].astype(np.int32)
        data = a[kept]
    _fill(A, name, _zelvane.csr_check, rows, cols, indptr, indices, data, check)
    return rows, cols, indptr, indices, data


def _check_shape(rows, cols, name):
    if rows > _INT_MAX or cols > _INT_MAX:
        raise ValueError(f"{name} of shape ({rows}, {cols}) is too large (at most 2**31 - 1 rows and columns)")


def matrix(A: Matrix) -> pyZelvaneMDP.sparseMatrix:
    """An owned ``pyZelvaneMDP.sparseMatrix`` filled in bulk from an array.

    Parameters
    ----------
    A : scipy.sparse matrix or array, or 2-D array_like
        A sparse matrix gives its stored entries, row by row in storage
        order (explicit zeros and duplicates kept); a dense array gives its
        non-zero cells.

    Returns
    -------
    pyZelvaneMDP.sparseMatrix
        Owned by its proxy (collected with it).

    Examples
    --------
    >>> import zelvane, numpy as np
    >>> M = zelvane.matrix(np.array([[0.5, 0.5], [0.0, 1.0]]))
    >>> M.getNbElts(1), M.getEntry(0, 1)
    (1, 0.5)
    """
    return _build(A, NO_CHECK, "A")


def to_scipy(M: pyZelvaneMDP.sparseMatrix) -> sp.csr_matrix:
    """The stored entries of a ``sparseMatrix`` as a SciPy CSR matrix.

    Row by row in storage order, duplicates kept as stored (SciPy sums them
    in arithmetic), so ``zelvane.matrix(zelvane.to_scipy(M))`` stores the
    same entries as M.

    Examples
    --------
    >>> import zelvane, numpy as np
    >>> zelvane.to_scipy(zelvane.matrix(np.eye(2))).toarray()
    array([[1., 0.],
           [0., 1.]])
    """
    if not isinstance(M, pyZelvaneMDP.sparseMatrix):
        raise TypeError(f"M must be a pyZelvaneMDP.sparseMatrix, not {type(M).__name__}")
    rows, cols = _zelvane.matrix_rows(M), _zelvane.matrix_cols(M)
    nnz = _zelvane.matrix_entries(M)
    indptr = np.empty(rows + 1, dtype=np.int64)
    indices = np.empty(nnz, dtype=np.int32)
    data = np.empty(nnz, dtype=np.float64)
    _zelvane.matrix_to_csr(M, indptr, indices, data)
    return sp.csr_matrix((data, indices, indptr), shape=(rows, cols))


def _solution_shape(sol):
    if not isinstance(sol, pyZelvaneMDP.solutionMDP):
        raise TypeError(f"expected a solution proxy, not {type(sol).__name__}")
    return _zelvane.solution_shape(sol)


def values(sol: Solution) -> np.ndarray:
    """The value function of a solution as a float64 array.

    Parameters
    ----------
    sol : pyZelvaneMDP.feedbackSolutionMDP or nonStationarySolutionMDP

    Returns
    -------
    numpy.ndarray
        One value per state (by linear index); for a time-dependent
        solution, one row per step (steps x states, step 0 first).

    Raises
    ------
    ValueError
        When the solution holds no values (an empty solution).

    Examples
    --------
    >>> import zelvane, numpy as np
    >>> zelvane.values(zelvane.solution([1.5, 2.5]))
    array([1.5, 2.5])
    """
    return _read(sol, np.float64, _zelvane.solution_values)


def policy(sol: Solution) -> np.ndarray:
    """The policy of a solution as an int64 array of action indices.

    Same shapes as `values`.

    Examples
    --------
    >>> import zelvane
    >>> zelvane.policy(zelvane.solution([0.0, 0.0], [1, 0]))
    array([1, 0])
    """
    return _read(sol, np.int64, _zelvane.solution_policy)


def _read(sol, dtype, reader):
    out = np.empty(_solution_shape(sol), dtype=dtype)
    reader(sol, out.reshape(-1))
    return out


def solution(values: npt.ArrayLike, policy: Optional[npt.ArrayLike] = None) -> pyZelvaneMDP.feedbackSolutionMDP:
    """An owned ``feedbackSolutionMDP`` holding copies of the arrays.

    Serves as a start vector (``valueIteration(eps, n, start)``) or as a
    policy to evaluate (``policyCost``), without a helper model.

    Parameters
    ----------
    values : 1-D array_like of float
        One value per state.
    policy : 1-D array_like of int, optional
        One action index per state (all 0 when left out).

    Examples
    --------
    >>> import zelvane
    >>> s = zelvane.solution([1.0, 2.0], [0, 1])
    >>> s.getValueIndex(1), s.getActionIndex(1)
    (2.0, 1)
    """
    v = np.ascontiguousarray(values, dtype=np.float64)
    if v.ndim != 1:
        raise ValueError(f"values must be 1-D, not of shape {v.shape}")
    p = None
    if policy is not None:
        raw = np.asarray(policy)
        if raw.ndim != 1 or raw.shape != v.shape:
            raise ValueError(f"policy must have the shape of values {v.shape}, not {raw.shape}")
        if raw.size and not np.issubdtype(raw.dtype, np.integer):
            raise TypeError(f"policy must hold integers, not {raw.dtype}")
        if raw.size and (raw.min() < 0 or raw.max() > _INT_MAX):
            raise ValueError("policy must hold action indices in [0, 2**31 - 1]")
        p = np.ascontiguousarray(raw, dtype=np.int64)
    return _zelvane.solution_from_arrays(v, p)
