"""Export to PETSc's binary format, the solve on MPI ranks and the way back.

The distributed solver runs under the interpreter that has petsc4py and
mpi4py (Debian's python3 with python3-petsc4py, or $ZELVANE_MPI_PYTHON), as
a script by its path, with the package's source directory on its path.
"""
import json
import os
import shutil
import signal
import subprocess

import numpy as np
import pyZelvaneMDP
import pytest
import scipy.sparse as sp

import zelvane

MPI_PYTHON = os.environ.get("ZELVANE_MPI_PYTHON", "/usr/bin/python3")
SCRIPT = os.path.join(os.path.dirname(zelvane.__file__), "distributed.py")
MPIRUN = shutil.which("mpirun")

pytestmark = pytest.mark.skipif(
    MPIRUN is None, reason="mpirun is not installed (apt-get install openmpi-bin python3-petsc4py)")


def run_mpi(ranks, *args, timeout=180):
    """(exit status, stdout, stderr) of the distributed solver on `ranks` ranks."""
    cmd = [MPIRUN, "-n", str(ranks), "--oversubscribe", "--bind-to", "none"]
    if os.geteuid() == 0:
        cmd.append("--allow-run-as-root")
    cmd += [MPI_PYTHON, SCRIPT, *map(str, args)]
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=env, start_new_session=True)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        pytest.fail(f"{' '.join(cmd)} did not finish within {timeout} s")
    return proc.returncode, out, err


def solve_mpi(ranks, prefix, method, epsilon, out_stem, *extra):
    code, out, err = run_mpi(ranks, prefix, "--epsilon", epsilon, "--method", method,
                             "--out", f"{out_stem}V.bin", "--quiet", *extra)
    assert code == 0, err
    return zelvane.load_petsc_solution(out_stem)


# ---------------------------------------------------------------- models

def random_model(S, A, successors, seed, sense="min", discount=0.9):
    rng = np.random.default_rng(seed)
    P = []
    for _ in range(A):
        rows = np.repeat(np.arange(S), successors)
        cols = rng.integers(0, S, S * successors)
        w = rng.exponential(size=S * successors)
        m = sp.csr_matrix((w, (rows, cols)), shape=(S, S))
        m.sum_duplicates()
        scaled = sp.csr_matrix(sp.diags(1.0 / np.asarray(m.sum(axis=1)).ravel()) @ m)
        scaled.sort_indices()  # rows stored in column order: see the one-rank test
        P.append(scaled)
    R = rng.normal(size=(S, A))
    return zelvane.discounted(P, R, discount, sense=sense), P, R


def same_columns_model(S, A, seed, sense="max"):
    """Every row has successors 0..5: consecutive rows share their
    structure, the case where PETSc's inode kernels would add products in
    pairs, (a + b) + (c + d) instead of ((a + b) + c) + d."""
    rng = np.random.default_rng(seed)
    P = []
    for _ in range(A):
        dense = np.zeros((S, S))
        dense[:, :6] = rng.random((S, 6))
        dense /= dense.sum(axis=1, keepdims=True)
        P.append(sp.csr_matrix(dense))
    return zelvane.discounted(P, rng.normal(size=(S, A)), 0.95, sense=sense), P, None


def exact_values(P, R, discount, sense):
    """V* by policy iteration with dense linear solves."""
    S, A = R.shape
    Pd = np.stack([p.toarray() for p in P], axis=1)  # S x A x S
    policy = np.zeros(S, dtype=int)
    for _ in range(200):
        Pp, gp = Pd[np.arange(S), policy], R[np.arange(S), policy]
        V = np.linalg.solve(np.eye(S) - discount * Pp, gp)
        Q = R + discount * Pd @ V
        new = Q.argmin(axis=1) if sense == "min" else Q.argmax(axis=1)
        if np.array_equal(new, policy):
            return V
        policy = new
    raise AssertionError("policy iteration did not converge")


def bits(a):
    return np.ascontiguousarray(a, dtype=np.float64).view(np.int64)


# ------------------------------------------------------------- exporting

def read_petsc_matrix(path, wide):
    """An independent reader of PETSc's binary matrix layout."""
    itype = ">i8" if wide else ">i4"
    isz = 8 if wide else 4
    raw = open(path, "rb").read()
    classid, rows, cols, nnz = np.frombuffer(raw, itype, 4)
    at = 4 * isz
    lengths = np.frombuffer(raw, itype, rows, at)
    at += rows * isz
    indices = np.frombuffer(raw, itype, nnz, at)
    at += nnz * isz
    values = np.frombuffer(raw, ">f8", nnz, at)
    assert at + nnz * 8 == len(raw)
    indptr = np.concatenate([[0], np.cumsum(lengths)])
    return classid, sp.csr_matrix((values.astype(np.float64), indices.astype(np.int64), indptr),
                                  shape=(rows, cols))


PETSC_LOAD = r"""
import importlib.util, json, sys
spec = importlib.util.spec_from_file_location("distributed", sys.argv[2])
distributed = importlib.util.module_from_spec(spec)
spec.loader.exec_module(distributed)
PETSc = distributed._import_petsc(sys.argv[3] == "1", [])
viewer = PETSc.Viewer().createBinary(sys.argv[1], "r", comm=PETSc.COMM_SELF)
m = PETSc.Mat().create(comm=PETSc.COMM_SELF)
m.setType("aij")
m.load(viewer)
indptr, indices, values = m.getValuesCSR()
print(json.dumps(dict(shape=m.getSize(), indptr=indptr.tolist(), indices=indices.tolist(),
                      values=[float(x).hex() for x in values])))
"""


@pytest.mark.parametrize("index64", [False, True])
def test_export_matches_both_readers(tmp_path, index64):
    # Unsorted rows, a duplicate column, a stored zero: the file must hold
    # every cell once, in column order, with the value getEntry gives.
    S, A = 4, 2
    states, actions = pyZelvaneMDP.zelvaneInterval(0, S - 1), pyZelvaneMDP.zelvaneInterval(0, A - 1)
    mats = [pyZelvaneMDP.sparseMatrix(S) for _ in range(A)]
    for s in range(S):
        mats[0].setEntry(s, (s + 2) % S, 0.5)
        mats[0].setEntry(s, s, 0.25)
        mats[0].setEntry(s, s, 0.25)
        mats[1].setEntry(s, (s + 1) % S, 1.0)
        mats[1].setEntry(s, s, 0.0)
    reward = pyZelvaneMDP.sparseMatrix(S, A)
    for s in range(S):
        for a in range(A):
            reward.setEntry(s, a, s - 0.5 * a)
    model = pyZelvaneMDP.discountedMDP("max", states, actions, mats, reward, 0.8)
    prefix = str(tmp_path / "m-")
    summary = zelvane.export_petsc(model, prefix, index64=index64)
    assert summary.entries == 2 * S + S and summary.index64 == index64

    classid, P = read_petsc_matrix(prefix + "P.bin", index64)
    assert classid == 1211216 and P.shape == (S * A, S)
    for s in range(S):
        for a in range(A):
            expected = {j: mats[a].getEntry(s, j) for j in range(S) if mats[a].getEntry(s, j) != 0}
            row = P.getrow(s * A + a)
            assert list(row.indices) == sorted(expected)
            assert dict(zip(row.indices, row.data)) == expected
    _, g = read_petsc_matrix(prefix + "g.bin", index64)
    assert g.nnz == S * A
    assert np.array_equal(g.toarray(), [[s - 0.5 * a for a in range(A)] for s in range(S)])
    meta = json.load(open(prefix + "meta.json"))
    assert (meta["criterion"], meta["sense"], meta["discount"]) == ("discounted", "max", 0.8)
    assert meta["state_set"] == {"kind": "interval", "lower": 0, "upper": S - 1}

    loaded = subprocess.run([MPI_PYTHON, "-c", PETSC_LOAD, prefix + "P.bin",
                             SCRIPT, "1" if index64 else "0"],
                            capture_output=True, text=True, timeout=120)
    assert loaded.returncode == 0, loaded.stderr
    petsc = json.loads(loaded.stdout)
    assert petsc["shape"] == [S * A, S]
    assert petsc["indptr"] == P.indptr.tolist() and petsc["indices"] == P.indices.tolist()
    assert [float.fromhex(x) for x in petsc["values"]] == P.data.tolist()


def test_export_refusals(tmp_path):
    model, _, _ = random_model(5, 2, 3, seed=1)
    leaky = pyZelvaneMDP.sparseMatrix(5)
    for s in range(5):
        leaky.setEntry(s, s, 0.9)
    model.addMatrix(1, leaky)
    with pytest.raises(ValueError, match="state 0 under action 1 do not sum to 1"):
        zelvane.export_petsc(model, str(tmp_path / "x-"))
    assert not os.listdir(tmp_path)
    zelvane.export_petsc(model, str(tmp_path / "x-"), check=False)
    assert sorted(os.listdir(tmp_path)) == ["x-P.bin", "x-g.bin", "x-meta.json"]
    with pytest.raises(OSError):
        zelvane.export_petsc(model, str(tmp_path / "missing-dir" / "x-"), check=False)


# --------------------------------------------------------- solving on ranks

@pytest.mark.parametrize("sense", ["min", "max"])
@pytest.mark.parametrize("build", [
    lambda sense: random_model(41, 3, 5, seed=3, sense=sense),
    lambda sense: same_columns_model(33, 2, seed=4, sense=sense),
    lambda sense: random_model(15, 2, 3, seed=12, sense=sense, discount=0.0),
], ids=["random", "shared-structure", "no-discount"])
def test_one_rank_is_value_iteration_bit_for_bit(tmp_path, build, sense):
    model, _, _ = build(sense)
    prefix = str(tmp_path / "m-")
    zelvane.export_petsc(model, prefix)
    ours = zelvane.solve(model, method="vi", epsilon=1e-9)
    got = solve_mpi(1, prefix, "vi", 1e-9, str(tmp_path / "one-"))
    assert np.array_equal(bits(got.values), bits(ours.values))
    assert np.array_equal(got.policy, ours.policy)
    assert got.iterations == ours.iterations
    assert got.distance == ours.distance


def test_ranks_not_dividing_the_states(tmp_path):
    # 53 states on 2 ranks (27 + 26), and 2 states on 3 ranks (one rank
    # owns none): values within 1e-12 of the single process, same policy.
    for S, ranks, seed in [(53, 2, 5), (2, 3, 6)]:
        model, _, _ = random_model(S, 4, 5, seed=seed)
        prefix = str(tmp_path / f"m{S}-")
        zelvane.export_petsc(model, prefix)
        ours = zelvane.solve(model, method="vi", epsilon=1e-10)
        got = solve_mpi(ranks, prefix, "vi", 1e-10, str(tmp_path / f"r{S}-"))
        assert np.max(np.abs(got.values - ours.values)) <= 1e-12
        assert np.array_equal(got.policy, ours.policy)


@pytest.mark.parametrize("method", ["vi-bounds", "ipi"])
@pytest.mark.parametrize("ranks", [1, 2])
def test_certified_methods_within_epsilon(tmp_path, method, ranks):
    eps = 1e-6
    model, P, R = random_model(31, 3, 4, seed=7, sense="max", discount=0.95)
    prefix = str(tmp_path / "m-")
    zelvane.export_petsc(model, prefix)
    got = solve_mpi(ranks, prefix, method, eps, str(tmp_path / "c-"))
    exact = exact_values(P, R, 0.95, "max")
    error = np.max(np.abs(got.values - exact))
    assert error <= eps
    assert got.distance <= eps
    summary = json.load(open(str(tmp_path / "c-solve.json")))
    assert summary["certified"] and summary["ranks"] == ranks


def test_solution_loaded_with_its_model(tmp_path):
    model, _, _ = random_model(9, 2, 3, seed=8)
    prefix = str(tmp_path / "m-")
    zelvane.export_petsc(model, prefix)
    got = solve_mpi(2, prefix, "vi", 1e-8, prefix)
    with_model = zelvane.load_petsc_solution(prefix, model)
    assert isinstance(with_model.solution, pyZelvaneMDP.feedbackSolutionMDP)
    assert [with_model.solution.getActionIndex(s) for s in range(9)] == got.policy.tolist()
    assert [with_model.solution.getValueIndex(s) for s in range(9)] == got.values.tolist()
    other, _, _ = random_model(10, 2, 3, seed=8)
    with pytest.raises(ValueError, match="10 states"):
        zelvane.load_petsc_solution(prefix, other)
    with open(prefix + "V.bin", "r+b") as f:
        f.truncate(20)
    with pytest.raises(ValueError, match="not a complete PETSc binary vector"):
        zelvane.load_petsc_solution(prefix)


# ------------------------------------------------------------- bad files

def spoil_truncate(prefix):
    with open(prefix + "P.bin", "r+b") as f:
        f.truncate(os.path.getsize(prefix + "P.bin") - 8)


def spoil_class_id(prefix):
    with open(prefix + "g.bin", "r+b") as f:
        f.write((1211214).to_bytes(4, "big"))


def spoil_row_lengths(prefix):
    # Same size, but the row lengths no longer add up to the entries.
    with open(prefix + "P.bin", "r+b") as f:
        f.seek(16)
        first = int.from_bytes(f.read(4), "big")
        f.seek(16)
        f.write((first + 1).to_bytes(4, "big"))


def spoil_meta(prefix):
    os.remove(prefix + "meta.json")


@pytest.mark.parametrize("spoil, message", [
    (spoil_truncate, "P.bin is truncated"),
    (spoil_class_id, "g.bin is not a PETSc binary matrix"),
    (spoil_row_lengths, "row lengths do not add up"),
    (spoil_meta, "cannot read"),
], ids=["truncated", "class-id", "row-lengths", "no-description"])
def test_bad_files_stop_every_rank_with_one_message(tmp_path, spoil, message):
    model, _, _ = random_model(7, 2, 3, seed=9)
    prefix = str(tmp_path / "m-")
    zelvane.export_petsc(model, prefix)
    spoil(prefix)
    code, out, err = run_mpi(2, prefix, "--epsilon", 1e-6, timeout=120)
    assert code != 0
    assert err.count("zelvane.distributed: error:") == 1, err
    assert message in err
