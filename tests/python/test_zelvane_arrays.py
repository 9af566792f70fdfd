"""zelvane's array conversions: matrices to and from SciPy, solutions to
and from NumPy."""
import numpy as np
import pytest
import scipy.sparse as sp

import pyZelvaneMDP as z
import zelvane


def stored(M):
    """Every stored entry of a sparseMatrix, row by row, as read through the
    binding's own per-entry operations."""
    rows = zelvane.to_scipy(M).shape[0]
    return [(i, M.getCol(i, k), M.getEntryByCol(i, k))
            for i in range(rows) for k in range(M.getNbElts(i))]


# Stored entries: row 1 holds a duplicate (2, 0.25) twice and row 0 an
# explicit zero; row 2 is empty.
ROWS = [0, 0, 1, 1, 1]
COLS = [3, 1, 2, 0, 2]
VALS = [0.0, -1.5, 0.25, np.nan, 0.25]
EXPECTED = [(0, 3, 0.0), (0, 1, -1.5), (1, 2, 0.25), (1, 0, np.nan), (1, 2, 0.25)]


def csr_with_duplicates():
    indptr = np.array([0, 2, 5, 5])
    return sp.csr_matrix((np.array(VALS), np.array(COLS), indptr), shape=(3, 4))


@pytest.mark.parametrize("make", [
    csr_with_duplicates,
    lambda: sp.coo_matrix((VALS, (ROWS, COLS)), shape=(3, 4)),
    lambda: sp.coo_matrix((VALS[::-1], (ROWS[::-1], COLS[::-1])), shape=(3, 4)),
    lambda: sp.csr_array(csr_with_duplicates()),
], ids=["csr", "coo", "coo-reversed", "csr_array"])
def test_matrix_keeps_stored_entries_in_row_order(make):
    A = make()
    M = zelvane.matrix(A)
    entries = stored(M)
    if A.format == "coo" and A.row[0] == 1:
        # Entries keep their storage order within a row.
        expected = [EXPECTED[1], EXPECTED[0], EXPECTED[4], EXPECTED[3], EXPECTED[2]]
    else:
        expected = EXPECTED
    np.testing.assert_equal(entries, expected)


def test_matrix_from_dense_keeps_non_zero_cells_and_other_formats_convert():
    dense = np.array([[0.0, 2.0, 0.0], [np.nan, 0.0, -1.0]])
    M = zelvane.matrix(dense)
    np.testing.assert_equal(stored(M), [(0, 1, 2.0), (1, 0, np.nan), (1, 2, -1.0)])
    for A in (sp.csc_matrix(np.nan_to_num(dense)), sp.lil_matrix(np.nan_to_num(dense)),
              dense.tolist()):
        B = zelvane.to_scipy(zelvane.matrix(A)).toarray()
        np.testing.assert_array_equal(np.nan_to_num(B), np.nan_to_num(dense))


def test_round_trip_is_lossless():
    rng = np.random.default_rng(7)
    A = sp.random(50, 30, density=0.2, random_state=rng, format="csr")
    A.data[::7] = 0.0  # explicit zeros
    M = zelvane.matrix(A)
    B = zelvane.to_scipy(M)
    for name in ("indptr", "indices", "data"):
        np.testing.assert_array_equal(getattr(B, name), getattr(A, name))
    # ... and back again, duplicates included.
    M2 = zelvane.matrix(zelvane.to_scipy(zelvane.matrix(csr_with_duplicates())))
    np.testing.assert_equal(stored(M2), EXPECTED)
    assert zelvane.to_scipy(M2).nnz == 5


def test_matrix_is_owned_and_usable_by_the_binding():
    M = zelvane.matrix(np.array([[0.5, 0.5], [0.0, 1.0]]))
    assert M.thisown
    assert M.rowSum(0) == 1.0 and M.getEntry(1, 1) == 1.0
    copy = M.copy()
    copy.this.acquire()
    np.testing.assert_array_equal(zelvane.to_scipy(copy).toarray(), [[0.5, 0.5], [0.0, 1.0]])


def test_empty_shapes():
    assert zelvane.to_scipy(zelvane.matrix(np.zeros((0, 3)))).shape == (0, 3)
    assert zelvane.to_scipy(zelvane.matrix(sp.csr_matrix((2, 5)))).nnz == 0


@pytest.mark.parametrize("bad, error, match", [
    (np.zeros(3), ValueError, "2-D"),
    (np.zeros((2, 2, 2)), ValueError, "2-D"),
    (np.array([[1j]]), TypeError, "complex"),
    (sp.csr_matrix(np.array([[1j]])), TypeError, "complex"),
    (np.array([["a"]]), TypeError, "numbers"),
])
def test_matrix_refuses_what_it_cannot_store(bad, error, match):
    with pytest.raises(error, match=match):
        zelvane.matrix(bad)


def test_to_scipy_refuses_non_matrices():
    with pytest.raises(TypeError, match="sparseMatrix"):
        zelvane.to_scipy(np.eye(2))


# ------------------------------------------------------------ solutions

def test_values_and_policy_of_both_solution_kinds():
    s = zelvane.solution([1.5, -2.0, 3.0], [2, 0, 1])
    v, p = zelvane.values(s), zelvane.policy(s)
    assert v.dtype == np.float64 and p.dtype == np.int64
    assert v.tolist() == [1.5, -2.0, 3.0] and p.tolist() == [2, 0, 1]
    assert [s.getValueIndex(i) for i in range(3)] == [1.5, -2.0, 3.0]
    assert zelvane.policy(zelvane.solution([0.0, 0.0])).tolist() == [0, 0]

    ns = z.nonStationarySolutionMDP(2, 3)
    for t in range(2):
        for i in range(3):
            ns.setValueAtStepIndex(t, i, 10.0 * t + i)
            ns.setActionAtStepIndex(t, i, t + i)
    np.testing.assert_array_equal(zelvane.values(ns), [[0, 1, 2], [10, 11, 12]])
    np.testing.assert_array_equal(zelvane.policy(ns), [[0, 1, 2], [1, 2, 3]])


def test_values_copies_are_independent_of_the_solution():
    s = zelvane.solution([1.0, 2.0])
    v = zelvane.values(s)
    v[0] = 99.0
    assert s.getValueIndex(0) == 1.0


def test_solution_arrays_without_values_are_refused():
    empty = z.feedbackSolutionMDP()
    with pytest.raises(ValueError, match="no values"):
        zelvane.values(empty)
    with pytest.raises(ValueError, match="no policy"):
        zelvane.policy(empty)
    ns = z.nonStationarySolutionMDP(2, 2)
    ns.setValue(None)
    with pytest.raises(ValueError, match="no values"):
        zelvane.values(ns)


@pytest.mark.parametrize("args, error", [
    (([[1.0, 2.0]],), ValueError),
    (([1.0, 2.0], [0]), ValueError),
    (([1.0, 2.0], [0.5, 1.0]), TypeError),
    (([1.0, 2.0], [0, -1]), ValueError),
])
def test_solution_refuses_bad_arrays(args, error):
    with pytest.raises(error):
        zelvane.solution(*args)


@pytest.mark.parametrize("bad", [z.sparseMatrix(2), z.solutionMDP(), None])
def test_values_refuses_non_solutions(bad):
    with pytest.raises(TypeError):
        zelvane.values(bad)


def test_corrupted_csr_arrays_are_refused_not_read():
    A = sp.csr_matrix(np.eye(3))
    A.indices[1] = 7
    with pytest.raises(ValueError, match="column 7 of row 1"):
        zelvane.matrix(A)
    B = sp.csr_matrix(np.eye(3))
    B.indptr[2] = 9
    with pytest.raises(ValueError, match="row pointers"):
        zelvane.matrix(B)
