"""The state-major model: made from arrays, a stacked CSR matrix, a
function or a per-action model; solved with the per-action model's bits;
saved as .npy files and opened memory-mapped; damaged files refused."""
import json
import os
import subprocess
import sys

import numpy as np
import pytest
import scipy.sparse as sp

import pyZelvaneMDP
import zelvane
from conftest import skip_if_sanitized

METHODS = ["vi", "gs", "mpi", "vi-bounds", "gs-bounds", "mpi-bounds", "ipi", "auto"]


def random_parts(S=30, A=3, seed=1):
    """P as A SciPy CSR matrices whose rows hold duplicate columns out of
    order (their stored order matters to the bits), and R (S, A)."""
    rng = np.random.default_rng(seed)
    P = []
    for _ in range(A):
        counts = rng.integers(1, 5, size=S)
        indptr = np.concatenate([[0], np.cumsum(counts)])
        indices = rng.integers(0, S, size=indptr[-1])
        indices[indptr[:-1]] = indices[indptr[1:] - 1]  # a duplicate in each row
        data = rng.random(indptr[-1]) + 0.05
        data /= np.add.reduceat(data, indptr[:-1]).repeat(counts)
        P.append(sp.csr_matrix((data, indices, indptr), shape=(S, S)))
    return P, rng.normal(size=(S, A))


def stacked(P, R):
    """The (S*A) x S matrix of P, row s*A + a = row s of P[a]."""
    S, A = R.shape
    rows = [P[a][s] for s in range(S) for a in range(A)]
    return sp.vstack(rows, format="csr")


def queue(S, A=2):
    """fn(first, stop) of a queue: action a serves with probability
    (a + 1) / (A + 1), arrivals with probability 0.3; cost = length + a."""
    def fn(first, stop):
        s = np.arange(first, stop)
        n = len(s)
        up, down = np.minimum(s + 1, S - 1), np.maximum(s - 1, 0)
        indices, data = [], []
        for a in range(A):
            mu = (a + 1) / (A + 1)
            indices.append(np.stack([up, down, s], axis=1))
            data.append(np.tile([0.3 * (1 - mu), 0.7 * mu, 0.3 * mu + 0.7 * (1 - mu)], (n, 1)))
        indices = np.stack(indices, axis=1).reshape(-1)
        data = np.stack(data, axis=1).reshape(-1)
        indptr = np.arange(0, 3 * n * A + 1, 3)
        rewards = s[:, None] + np.arange(A)[None, :] * 1.0
        return indptr, indices, data, rewards
    return fn


def same(r1, r2):
    assert r1.values.tobytes() == r2.values.tobytes()
    assert (r1.policy == r2.policy).all()
    assert r1.iterations == r2.iterations


@pytest.fixture(scope="module")
def parts():
    return random_parts()


def absorbing(P, R):
    """P and R with state 0 absorbing at no reward (total rewards finite)."""
    P = [m.tolil() for m in P]
    for m in P:
        m[0] = 0
        m[0, 0] = 1.0
    R = R.copy()
    R[0] = 0.0
    return [m.tocsr() for m in P], R


# Every criterion and method, with the options that change a run: the
# state-major model (on one and two threads) against its per-action model
# (to_mdp()) solved by the library's own operations.
TABLE = [("discounted", m, {}) for m in METHODS] + [
    ("discounted", "vi", {"start": "values"}),
    ("discounted", "mpi", {"start": "values", "delta": 1e-3, "max_inner": 3}),
    ("discounted", "mpi-bounds", {"max_inner": 4}),
    ("discounted", "ipi", {"forcing": 0.5}),
    ("average", "rvi", {}), ("average", "vi", {}), ("average", "mpi", {"max_inner": 5}),
    ("average", "mpi-aa", {"delta": 1e-4}),
    ("total", "vi", {}), ("total", "mpi", {"max_inner": 7}),
]


@pytest.mark.parametrize("criterion,method,options", TABLE,
                         ids=[f"{c}-{m}-{'-'.join(o)}" for c, m, o in TABLE])
@pytest.mark.parametrize("sense", ["max", "min"])
def test_solves_give_the_per_action_models_bits(parts, criterion, method, options, sense):
    P, R = parts
    if criterion == "total":
        P, R = absorbing(P, -np.abs(R) if sense == "max" else np.abs(R))
    discount = 0.9 if criterion == "discounted" else None
    model = zelvane.state_major(P, R, discount, criterion=criterion, sense=sense)
    mdp = model.to_mdp()
    if options.get("start") == "values":
        options = dict(options, start=zelvane.solution(np.linspace(-1.0, 2.0, len(R))))
    reference = zelvane.solve(mdp, method=method, **options)
    for threads in (1, 2):
        result = zelvane.solve(model, method=method, threads=threads, **options)
        same(result, reference)
        assert result.gain == reference.gain and result.distance == reference.distance
    # The builders give the same model as state_major.
    builder = {"discounted": lambda: zelvane.discounted(P, R, 0.9, sense=sense),
               "average": lambda: zelvane.average(P, R, sense=sense),
               "total": lambda: zelvane.total(P, R, sense=sense)}[criterion]
    same(zelvane.solve(builder(), method=method, **options), reference)


def test_every_input_form_gives_the_same_arrays(parts):
    P, R = parts
    a = zelvane.state_major(P, R, 0.9)
    dense = zelvane.state_major(np.stack([m.toarray() for m in P]), R, 0.9)
    csr = stacked(P, R)
    b = zelvane.state_major(csr, R, 0.9)
    assert a.indptr.tolist() == b.indptr.tolist()
    assert a.indices.tolist() == b.indices.tolist() and a.data.tobytes() == b.data.tobytes()
    # The values of a stacked CSR matrix of the right types are adopted, not
    # copied; its offsets and columns, which the caller may still write,
    # are copied.
    csr.indices = csr.indices.astype(np.int32)
    csr.indptr = csr.indptr.astype(np.int64)
    c = zelvane.state_major(csr, R, 0.9)
    assert np.shares_memory(c.data, csr.data) and not np.shares_memory(c.indices, csr.indices)
    # Dense input keeps the non-zero cells in column order: the values agree.
    assert np.allclose(zelvane.solve(dense).values, zelvane.solve(a).values, rtol=0, atol=1e-12)
    back = zelvane.StateMajorModel.from_mdp(a.to_mdp())
    assert back.indptr.tolist() == a.indptr.tolist() and back.data.tobytes() == a.data.tobytes()
    assert back.rewards.tobytes() == a.rewards.tobytes() and back.discount == 0.9


@pytest.mark.parametrize("kwargs,match", [
    (dict(discount=1.0), "discount"),
    (dict(discount=0.9, sense="up"), "sense"),
    (dict(discount=0.9, criterion="average"), "no discount"),
    (dict(discount=None), "needs a discount"),
])
def test_bad_arguments(parts, kwargs, match):
    P, R = parts
    with pytest.raises(ValueError, match=match):
        zelvane.state_major(P, R, **kwargs)


def test_rows_that_are_not_distributions_are_refused_unless_unchecked():
    P = sp.csr_matrix(np.array([[0.5, 0.0], [0.0, 1.0], [1.0, 0.0], [0.0, 1.0]]))
    with pytest.raises(ValueError, match="P: row 0 sums to 0.5"):
        zelvane.state_major(P, np.zeros((2, 2)), 0.9)
    zelvane.state_major(P, np.zeros((2, 2)), 0.9, check=False)


@pytest.mark.parametrize("block,threads", [(1, 1), (7, 2), (None, 0)])
def test_build_gives_the_arrays_of_the_whole_model(block, threads):
    fn = queue(50)
    whole = fn(0, 50)
    model = zelvane.build(50, 2, fn, 0.95, sense="min", block=block, threads=threads, progress=False)
    assert model.indptr.tolist() == whole[0].tolist()
    assert model.indices.tolist() == whole[1].tolist() and model.data.tobytes() == whole[2].tobytes()
    assert model.rewards.tobytes() == whole[3].tobytes()
    reference = zelvane.state_major(sp.csr_matrix((whole[2], whole[1], whole[0]), shape=(100, 50)),
                                    whole[3], 0.95, sense="min")
    same(zelvane.solve(model, method="ipi"), zelvane.solve(reference, method="ipi"))
    # The arrays are the model's own memory, alive while anyone holds them.
    data = model.data
    del model
    assert data.tobytes() == whole[2].tobytes()


def test_build_shows_progress(capsys):
    import io
    stream = io.StringIO()
    zelvane.build(20, 2, queue(20), 0.9, block=5, progress=stream)
    assert "100.0%" in stream.getvalue() and "20/20 states" in stream.getvalue()


def test_build_refuses_bad_blocks_and_passes_exceptions_on():
    fn = queue(10)

    def shifted(first, stop):
        indptr, indices, data, rewards = fn(first, stop)
        return indptr, indices + (first >= 5) * 10, data, rewards

    with pytest.raises(ValueError, match=r"fn\(5, 10\): indices: .*column 1[0-9]"):
        zelvane.build(10, 2, shifted, 0.9, block=5, progress=False)
    with pytest.raises(ValueError, match=r"fn\(0, 10\): rewards of shape"):
        zelvane.build(10, 2, lambda f, s: fn(f, s)[:3] + (np.zeros(3),), 0.9, progress=False)
    with pytest.raises(ValueError, match="must return"):
        zelvane.build(10, 2, lambda f, s: None, 0.9, progress=False)

    def broken(first, stop):
        raise KeyError("mine")

    with pytest.raises(KeyError, match="mine"):
        zelvane.build(10, 2, broken, 0.9, progress=False)


def test_save_and_load_memory_mapped(parts, tmp_path):
    P, R = parts
    model = zelvane.state_major(P, R, 0.9, sense="min")
    path = tmp_path / "model"
    zelvane.save(model, path)
    assert sorted(os.listdir(tmp_path)) == ["model"]
    assert sorted(os.listdir(path)) == ["data.npy", "indices.npy", "indptr.npy", "meta.json", "rewards.npy"]
    meta = json.loads((path / "meta.json").read_text())
    assert meta["version"] == 2 and meta["sense"] == "min" and meta["discount"] == 0.9
    assert np.load(path / "rewards.npy").shape == R.shape  # plain .npy files
    loaded = zelvane.load(path)
    for name in ("indptr", "indices", "data"):
        arr = getattr(loaded, name)
        assert isinstance(arr, np.memmap) or isinstance(arr.base, np.memmap), name
    for method in ("vi", "ipi"):
        same(zelvane.solve(loaded, method=method), zelvane.solve(model, method=method))
    in_memory = zelvane.load(path, mmap=False)
    same(zelvane.solve(in_memory), zelvane.solve(model))
    # A per-action model is laid out state-major, and a saved model replaced.
    zelvane.save(zelvane.discounted(P, R, 0.5), path)
    assert zelvane.load(path).discount == 0.5
    (tmp_path / "other").mkdir()
    with pytest.raises(FileExistsError):
        zelvane.save(model, tmp_path / "other")


def test_interrupted_save_leaves_nothing_under_the_name(parts, tmp_path, monkeypatch):
    P, R = parts
    model = zelvane.state_major(P, R, 0.9)
    calls = []

    def failing_save(path, arr):
        calls.append(1)
        if len(calls) == 3:
            raise KeyboardInterrupt
        return real_save(path, arr)

    module = sys.modules["zelvane.model"]
    real_save = module._save_array
    monkeypatch.setattr(module, "_save_array", failing_save)
    with pytest.raises(KeyboardInterrupt):
        zelvane.save(model, tmp_path / "m")
    assert os.listdir(tmp_path) == []


def test_a_new_process_solves_the_saved_model(tmp_path):
    model = zelvane.build(200, 2, queue(200), 0.9, progress=False)
    zelvane.save(model, tmp_path / "q")
    code = ("import sys, zelvane; m = zelvane.load(sys.argv[1]); "
            "r = zelvane.solve(m, method='vi-bounds', epsilon=1e-6, threads=2); "
            "sys.stdout.write(r.values.tobytes().hex())")
    out = subprocess.run([sys.executable, "-c", code, str(tmp_path / "q")], check=True,
                         capture_output=True, text=True).stdout
    expected = zelvane.solve(model, method="vi-bounds", epsilon=1e-6).values
    assert bytes.fromhex(out) == expected.tobytes()


def _damage(path, what):
    """Damages the saved model at path as `what` says; returns the file
    named in the message."""
    if what == "truncated":
        data = (path / "data.npy").read_bytes()
        (path / "data.npy").write_bytes(data[:-16])
        return "data.npy"
    if what in ("offsets", "column", "nan"):
        name = {"offsets": "indptr", "column": "indices", "nan": "data"}[what]
        arr = np.load(path / f"{name}.npy")
        if what == "offsets":
            arr[3], arr[4] = arr[4], arr[3] - 1
        elif what == "column":
            arr[5] = 10**6
        else:
            arr[2] = np.nan
        np.save(path / f"{name}.npy", arr)
        return f"{name}.npy"
    if what in ("version", "sizes"):
        meta = json.loads((path / "meta.json").read_text())
        meta["version" if what == "version" else "n_states"] += 1
        (path / "meta.json").write_text(json.dumps(meta))
        return "meta.json" if what == "version" else "indptr.npy"
    if what == "dtype":
        np.save(path / "data.npy", np.load(path / "data.npy").astype(np.float32))
        return "data.npy"
    if what == "missing":
        (path / "rewards.npy").unlink()
        return "rewards.npy"
    raise AssertionError(what)


@pytest.mark.parametrize("what", ["truncated", "offsets", "column", "nan", "version", "sizes",
                                  "dtype", "missing"])
def test_damaged_files_are_refused_naming_the_file(parts, tmp_path, what):
    P, R = parts
    path = tmp_path / "m"
    zelvane.save(zelvane.state_major(P, R, 0.9), path)
    name = _damage(path, what)
    error = FileNotFoundError if what == "missing" else ValueError
    # What costs no reading is refused at once; the rest with verify=True,
    # or at the first solve.
    with pytest.raises(error, match=name):
        zelvane.load(path, verify=True)
    if what in ("offsets", "column", "nan"):
        with pytest.raises(ValueError, match=name):
            zelvane.solve(zelvane.load(path))


def _allocated():
    """Bytes the C allocator has handed out and not taken back (NumPy's
    arrays and the library's C++ objects alike)."""
    import ctypes

    class Info(ctypes.Structure):
        _fields_ = [(name, ctypes.c_size_t) for name in (
            "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
            "fordblks", "keepcost")]
    libc = ctypes.CDLL(None)
    if not hasattr(libc, "mallinfo2"):
        pytest.skip("the C library has no mallinfo2")
    libc.mallinfo2.restype = Info
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd


@skip_if_sanitized  # the sanitizers' allocators keep no count that mallinfo2 reads
@pytest.mark.parametrize("builder", ["discounted", "average", "total"])
def test_a_built_model_holds_each_entry_once(builder):
    # The memory a builder's model keeps once the build is over, against
    # its entries: 12 bytes each (column, probability), 16 per state and
    # action (row offset, reward), O(S) besides; no per-action matrices
    # (those are made by to_mdp(), which the check below sees).
    import gc

    S, A, k = 20000, 4, 5
    rng = np.random.default_rng(5)
    P = [sp.csr_matrix((np.full(S * k, 1.0 / k), rng.integers(0, S, S * k),
                        np.arange(0, S * k + 1, k)), shape=(S, S)) for _ in range(A)]
    R = rng.normal(size=(S, A))
    build = getattr(zelvane, builder)
    args = (0.9,) if builder == "discounted" else ()
    gc.collect()
    before = _allocated()
    model = build(P, R, *args)
    gc.collect()
    held = _allocated() - before
    entries, pairs = S * A * k, S * A
    bound = 12.5 * entries + 16 * pairs + 64 * S
    assert isinstance(model, zelvane.StateMajorModel) and model.n_entries == entries
    assert model.nbytes == 12 * entries + 8 * (pairs + 1) + 8 * pairs
    assert held <= bound, held
    mdp = model.to_mdp()
    assert _allocated() - before > bound  # the measure sees the matrices of a per-action copy
    del mdp


def test_a_large_scattered_model_reads_ahead_within_its_arrays():
    # More states than the caches hold and random successors: the sweeps
    # request value cells ahead of time, and over the model's own arrays
    # (nothing readable past their last entry) they stop 64 entries short.
    # The sums are SciPy's row products in the same order, bit for bit.
    S, A, k = 600_000, 2, 3
    rng = np.random.default_rng(11)
    indices = rng.integers(0, S, S * A * k).astype(np.int32)
    data = np.full(S * A * k, 1.0 / k)
    indptr = np.arange(0, S * A * k + 1, k, dtype=np.int64)
    P = sp.csr_matrix((data, indices, indptr), shape=(S * A, S))
    R = rng.normal(size=(S, A))
    start = rng.normal(size=S)
    model = zelvane.state_major(P, R, 0.9, check=False)
    result = zelvane.solve(model, epsilon=0.0, max_iter=1, start=zelvane.solution(start))
    Q = (P @ start).reshape(S, A) * 0.9 + R
    assert result.values.tobytes() == Q.max(axis=1).tobytes()
    assert (result.policy == Q.argmax(axis=1)).all()


@pytest.fixture(scope="module")
def large_parts():
    # Over 8192 states: two threads share the sweeps.
    return random_parts(S=9000, A=3, seed=4)


@pytest.mark.parametrize("terminal", [False, True], ids=["no-terminal", "terminal"])
@pytest.mark.parametrize("sense", ["max", "min"])
@pytest.mark.parametrize("discount", [None, 0.9, 1.0])
def test_finite_horizon_gives_the_per_action_models_bits(large_parts, discount, sense, terminal):
    P, R = large_parts
    S = len(R)
    h = np.random.default_rng(5).normal(size=S) if terminal else None
    model = zelvane.finite_horizon(P, R, 5, discount=discount, sense=sense, terminal=h)
    assert isinstance(model, zelvane.StateMajorModel) and model.horizon == 5
    mdp = model.to_mdp()
    cls = pyZelvaneMDP.finiteHorizonMDP if discount is None else pyZelvaneMDP.finiteHorizonDiscountedMDP
    assert type(mdp) is cls and (mdp.horizon, mdp.discount) == (5, discount)
    assert (mdp.terminal is None) == (h is None)
    reference = zelvane.solve(mdp)
    assert reference.values.shape == (5, S)
    if not terminal:
        # The library's own backward induction on the per-action model.
        sol = mdp.valueIteration()
        assert zelvane.values(sol).tobytes() == reference.values.tobytes()
    for threads in (1, 2):
        same(zelvane.solve(model, threads=threads), reference)


def test_a_finite_horizon_model_is_saved_with_its_horizon(parts, tmp_path):
    P, R = parts
    h = np.linspace(0.0, 1.0, len(R)) / 3
    for discount, terminal in ((None, None), (0.5, h)):
        model = zelvane.finite_horizon(P, R, 4, discount=discount, terminal=terminal, sense="min")
        zelvane.save(model, tmp_path / "fh")
        meta = json.loads((tmp_path / "fh" / "meta.json").read_text())
        assert (meta["criterion"], meta["horizon"], meta["discount"]) == ("finite_horizon", 4, discount)
        loaded = zelvane.load(tmp_path / "fh")
        assert (loaded.horizon, loaded.discount, loaded.sense) == (4, discount, "min")
        if terminal is not None:
            assert loaded.terminal.tobytes() == h.tobytes()
        same(zelvane.solve(loaded), zelvane.solve(model))
