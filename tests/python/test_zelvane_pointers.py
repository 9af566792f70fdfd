"""zelvane's pointer objects: set arrays, C streams, numeric results."""
import errno
import gc
import io
import os
import re
import subprocess
import sys

import numpy as np
import pytest
import scipy.io
import scipy.sparse as sp

import pyZelvaneMDP as z
import zelvane


def walk(space):
    """Every state of a set in its walking order, as tuples."""
    dims = space.totNbDims()
    buf = z.new_intTab(dims)
    try:
        space.firstState(buf)
        states = []
        for _ in range(space.cardinal()):
            states.append(tuple(z.intTab_getitem(buf, d) for d in range(dims)))
            space.nextState(buf)
        return states
    finally:
        z.delete_intTab(buf)


# ------------------------------------------------------------ set_array

def test_product_and_union_walk_through_set_array():
    a, b = z.zelvaneInterval(0, 2), z.zelvaneInterval(5, 6)
    product = z.zelvaneSet(zelvane.set_array([a, b]), 2, z.zelvaneSet.PRODUCT)
    # The array is gone (collected) before the walk: the set copied it.
    gc.collect()
    assert product.isProduct() and product.cardinal() == 6
    assert walk(product) == [(x, y) for x in range(3) for y in (5, 6)]

    union = z.zelvaneSet(zelvane.set_array((a, b)), 2, z.zelvaneSet.UNION)
    assert union.isUnion() and union.cardinal() == 5 and union.totNbDims() == 1
    with zelvane.captured() as out:
        union.enumerate()  # the members' enumerations, in order
    assert out.stdout.split() == ["0", "1", "2", "5", "6"]


def test_product_of_a_box_and_an_interval_indexes_like_nested_loops():
    sizes = z.new_intTab(2)
    z.intTab_setitem(sizes, 0, 2)
    z.intTab_setitem(sizes, 1, 3)
    box = z.zelvaneBox(2, sizes)
    z.delete_intTab(sizes)
    iv = z.zelvaneInterval(0, 1)
    arr = zelvane.set_array([box, iv])
    product = z.zelvaneSet(arr, len(arr), z.zelvaneSet.PRODUCT)
    states = walk(product)
    assert states == [(i, j, k) for i in range(2) for j in range(3) for k in range(2)]
    buf = z.new_intTab(3)
    for k, s in enumerate(states):
        for d, x in enumerate(s):
            z.intTab_setitem(buf, d, x)
        assert product.index(buf) == k
    z.delete_intTab(buf)


def test_set_array_keeps_its_sets_alive():
    arr = zelvane.set_array([z.zelvaneInterval(0, 3), z.zelvaneInterval(0, 1)])
    gc.collect()
    product = z.zelvaneSet(arr, len(arr), z.zelvaneSet.PRODUCT)
    assert product.cardinal() == 8


def test_composites_outlive_their_members_and_arrays():
    def build():
        a, b, c = z.zelvaneInterval(0, 1), z.zelvaneInterval(5, 6), z.zelvaneInterval(8, 8)
        product = z.zelvaneSet(zelvane.set_array([a, c]), 2, z.zelvaneSet.PRODUCT)
        union = z.zelvaneSet(zelvane.set_array([a, b, c]), 3, z.zelvaneSet.UNION)
        outer = z.zelvaneSet(zelvane.set_array([union, product]), 2, z.zelvaneSet.PRODUCT)
        return union, outer

    union, outer = build()
    gc.collect()
    reused = [z.zelvaneInterval(100, 200) for _ in range(200)]  # would take the freed memory
    with zelvane.captured() as out:
        union.enumerate()
    assert out.stdout.split() == ["0", "1", "5", "6", "8"]
    # A union has no step (its walk stays on its first state), so the
    # outer product walks the inner product's states beside union state 0.
    assert outer.cardinal() == 10 and outer.totNbDims() == 3
    assert walk(outer)[:2] == [(0, 0, 8), (0, 1, 8)]
    del reused


@pytest.mark.parametrize("items", [[z.zelvaneInterval(0, 1), 3], [None], [z.sparseMatrix(2)]],
                         ids=["int", "None", "matrix"])
def test_set_array_refuses_non_sets(items):
    with pytest.raises(TypeError, match="zelvaneSet"):
        zelvane.set_array(items)


def test_set_array_refuses_a_non_sequence():
    with pytest.raises(TypeError):
        zelvane.set_array(z.zelvaneInterval(0, 1))


# ------------------------------------------------------------ C streams

@pytest.fixture
def small():
    """The 2x2 matrix with rows (0, 1) and (0.5, 0.5), plus a duplicate
    entry (1, 1) split in 0.25 + 0.25."""
    m = z.sparseMatrix(2)
    m.setEntry(0, 1, 1.0)
    m.setEntry(1, 0, 0.5)
    m.setEntry(1, 1, 0.25)
    m.setEntry(1, 1, 0.25)
    return m


DENSE = np.array([[0.0, 1.0], [0.5, 0.5]])
MM_HEADER = "%%MatrixMarket matrix coordinate real general\n2 2 {}\n"


def written(m, fmt, path):
    with zelvane.cfile(path, "w") as f:
        m.write(f, fmt)
    return path.read_text()


@pytest.mark.parametrize("fmt", ["MatrixMarket-sparse", "MARCA"])
def test_matrix_market_sparse_read_back_by_scipy(small, fmt, tmp_path):
    body = written(small, fmt, tmp_path / "m.txt")
    lines = body.splitlines()
    assert len(lines) == 3  # the duplicate is merged
    text = MM_HEADER.format(len(lines)) + body
    np.testing.assert_allclose(scipy.io.mmread(io.StringIO(text)).toarray(), DENSE)


def test_matrix_market_full_is_written_column_by_column(small, tmp_path):
    body = written(small, "MatrixMarket-full", tmp_path / "m.txt")
    text = "%%MatrixMarket matrix array real general\n2 2\n" + "\n".join(body.split()) + "\n"
    np.testing.assert_allclose(scipy.io.mmread(io.StringIO(text)), DENSE)


def test_ers_keeps_stored_entries_and_full_is_dense(small, tmp_path):
    ers = np.loadtxt(io.StringIO(written(small, "Ers", tmp_path / "e.txt")))
    np.testing.assert_array_equal(ers, [[0, 1, 1.0], [1, 0, 0.5], [1, 1, 0.25], [1, 1, 0.25]])
    full = np.loadtxt(io.StringIO(written(small, "Full", tmp_path / "f.txt")))
    np.testing.assert_array_equal(full, DENSE)


def numbers(text):
    return [float(x) for x in re.findall(r"[-+]?(?:\d+\.?\d*|\.\d+)(?:e[-+]?\d+)?|nan|inf", text)]


def read_peltra(text):  # "i  j x  j x ..." per non-empty row, 0-based
    out = np.zeros((2, 2))
    for line in text.splitlines():
        row, *pairs = numbers(line)
        for j, x in zip(pairs[::2], pairs[1::2]):
            out[int(row), int(j)] += x
    return out


def read_maple(text):  # "(i,j)=x," per merged entry, 1-based
    out = np.zeros((2, 2))
    for i, j, x in re.findall(r"\((\d+),(\d+)\)=\s*(\S+?),?$", text, re.M):
        out[int(i) - 1, int(j) - 1] += float(x)
    return out


def read_r(text):  # matrix(c(cells), nrow=n, byrow=TRUE)
    cells, rows = re.fullmatch(r"matrix\(c\((.*)\), nrow=(\d+), byrow=TRUE\)\n", text).groups()
    return np.array(numbers(cells)).reshape(int(rows), -1)


def read_scilab(text):  # mcA=[row;row]
    body = re.fullmatch(r"mcA=\[(.*)\]", text).group(1)
    return np.array([numbers(row) for row in body.split(";")])


def read_matlab(text):  # theRows / theColumns / theValues, 0-based
    lists = dict(re.findall(r"(\w+) = \[(.*?)\]';", text))
    rows, cols, vals = (numbers(lists[k]) for k in ("theRows", "theColumns", "theValues"))
    return sp.coo_matrix((vals, (rows, cols)), shape=(2, 2)).toarray()


@pytest.mark.parametrize("fmt, read", [("PELTRA", read_peltra), ("Maple", read_maple),
                                       ("R", read_r), ("SCILAB", read_scilab),
                                       ("Matlab", read_matlab)],
                         ids=["PELTRA", "Maple", "R", "SCILAB", "Matlab"])
def test_other_formats_read_back(small, fmt, read, tmp_path):
    np.testing.assert_allclose(read(written(small, fmt, tmp_path / "m.txt")), DENSE)


@pytest.mark.parametrize("fmt", ["PELTRA", "Maple", "R", "SCILAB", "Matlab",
                                 "MatrixMarket-sparse", "Ers", "Full"])
def test_file_holds_what_the_same_write_prints_on_stdout(small, fmt, tmp_path):
    in_file = written(small, fmt, tmp_path / "m.txt")
    with zelvane.captured() as out:
        small.write(zelvane.c_stdout(), fmt)
    assert in_file and out.stdout == in_file


def test_cfile_closes_on_error_and_refuses_later_use(small, tmp_path):
    path = tmp_path / "m.txt"
    with pytest.raises(RuntimeError, match="boom"):
        with zelvane.cfile(path) as f:
            small.write(f, "Ers")
            raise RuntimeError("boom")
    assert f.closed
    assert len(path.read_text().splitlines()) == 4  # flushed and closed
    with pytest.raises(TypeError):
        small.write(f, "Ers")


def test_cfile_names_the_path_it_cannot_open(tmp_path):
    missing = tmp_path / "no" / "such" / "dir.txt"
    with pytest.raises(OSError, match="dir.txt"):
        with zelvane.cfile(missing, "w"):
            pass


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="no /dev/full")
def test_cfile_names_the_path_it_cannot_write_when_closed(small):
    # The stream's buffer reaches the device at the close, which fails.
    with pytest.raises(OSError, match="/dev/full") as caught:
        with zelvane.cfile("/dev/full", "w") as f:
            small.write(f, "Ers")
    assert caught.value.errno == errno.ENOSPC and f.closed


def test_diagnose_and_print_state_reach_the_c_streams(small):
    sizes = z.new_intTab(2)
    z.intTab_setitem(sizes, 0, 3)
    z.intTab_setitem(sizes, 1, 4)
    box = z.zelvaneBox(2, sizes)
    z.intTab_setitem(sizes, 0, 2)
    z.intTab_setitem(sizes, 1, 1)
    with zelvane.captured() as out:
        small.diagnose(zelvane.c_stderr())
        box.printState(zelvane.c_stdout(), sizes)
    z.delete_intTab(sizes)
    assert out.stdout == "(   2,   1)"
    assert "2" in out.stderr  # the diagnostic report


BUFFERED_ENV = {k: v for k, v in os.environ.items() if k != "PYTHONUNBUFFERED"}


def test_c_streams_come_after_what_python_has_buffered():
    # Output to a pipe is block-buffered: without the flush, "python" would
    # stay in Python's buffer until exit, after the bytes written below.
    code = ("import os, sys, zelvane\n"
            "print('python')\n"
            "zelvane.c_stdout()\n"
            "os.write(1, b'c\\n')\n"
            "print('err', file=sys.stderr, end='')\n"
            "zelvane.c_stderr()\n"
            "os.write(2, b'!')\n")
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=60, env=BUFFERED_ENV)
    assert (proc.stdout, proc.stderr) == ("python\nc\n", "err!")


def test_quiet_and_captured_cover_both_streams(small, capfd):
    with zelvane.quiet():
        small.write(zelvane.c_stdout(), "Ers")
        small.write(zelvane.c_stdout(), "nonsense")  # warning on stderr
    with zelvane.captured() as out:
        small.write(zelvane.c_stdout(), "Ers")
        small.write(zelvane.c_stdout(), "nonsense")
    assert capfd.readouterr() == ("", "")
    assert len(out.stdout.splitlines()) == 4
    assert "format nonsense not recognized" in out.stderr


# ------------------------------------------------------------ to_numpy / free

@pytest.fixture
def policy_cost():
    model = zelvane.discounted([sp.identity(2, format="csr")], [[1.0], [2.0]], 0.5).to_mdp()
    sol = zelvane.solve(model).solution
    with zelvane.quiet():
        return model.policyCost(sol, 1e-12, 1000)


def test_to_numpy_copies_and_free_releases(policy_cost):
    values = zelvane.to_numpy(policy_cost, 2)
    assert values.dtype == np.float64
    np.testing.assert_allclose(values, [2.0, 4.0])
    zelvane.free(policy_cost)
    zelvane.free(policy_cost)  # the pointer object now points to nothing
    with pytest.raises(ValueError, match="null"):
        zelvane.to_numpy(policy_cost, 2)
    assert values.tolist() == pytest.approx([2.0, 4.0])


def test_to_numpy_reads_int_arrays():
    tab = z.new_intTab(3)
    for k, x in enumerate((7, -1, 4)):
        z.intTab_setitem(tab, k, x)
    out = zelvane.to_numpy(tab, 3)
    assert out.dtype == np.int32 and out.tolist() == [7, -1, 4]
    assert zelvane.to_numpy(tab, 0).size == 0
    z.delete_intTab(tab)


@pytest.mark.parametrize("bad, n, error", [
    (z.sparseMatrix(2), 1, TypeError),
    ("text", 1, TypeError),
    (None, 1, TypeError),
    ("tab", -1, ValueError),
    ("tab", 1.5, TypeError),
])
def test_to_numpy_and_free_refuse_other_arguments(bad, n, error):
    tab = z.new_intTab(1)
    try:
        ptr = tab if bad == "tab" else bad
        with pytest.raises(error):
            zelvane.to_numpy(ptr, n)
        if bad != "tab":
            with pytest.raises(TypeError):
                zelvane.free(ptr)
    finally:
        z.delete_intTab(tab)
