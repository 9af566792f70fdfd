"""Export to PETSc's binary format, the solve on MPI ranks and the way back.

The distributed solver runs under the interpreter that has petsc4py and
mpi4py (Debian's python3 with python3-petsc4py-real, or $ZELVANE_MPI_PYTHON).
Starting MPI ranks with PETSc costs about a second, so every case is first
exported and registered, then one MPI job per rank count runs them all
(distributed_job.py): one rank with 32-bit index files, two ranks with
64-bit ones, both at once. The tests below read what the jobs left.
"""
import json
import os
import shutil
import signal
import subprocess
import types

import numpy as np
import pyZelvaneMDP
import pytest
import scipy.sparse as sp

import zelvane

MPI_PYTHON = os.environ.get("ZELVANE_MPI_PYTHON", "/usr/bin/python3")
SCRIPT = os.path.join(os.path.dirname(zelvane.__file__), "distributed.py")
JOB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "distributed_job.py")
MPIRUN = shutil.which("mpirun")

pytestmark = pytest.mark.skipif(
    MPIRUN is None, reason="mpirun is not installed (apt-get install openmpi-bin python3-petsc4py-real)")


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




def hand_model():
    """Unsorted rows, a duplicate column, a stored zero: the file must hold
    every cell once, in column order, with the value getEntry gives."""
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
    return pyZelvaneMDP.discountedMDP("max", states, actions, mats, reward, 0.8), mats


# ------------------------------------------------------------ the two jobs

class Job:
    """The cases of one MPI job: files exported into `root`, solves registered."""

    def __init__(self, ranks, index64, root):
        self.ranks, self.index64, self.root = ranks, index64, root
        os.makedirs(root)
        self.models, self.summaries = {}, {}
        self.spec = {"index64": index64, "solve": {}, "load": {},
                     "results": os.path.join(root, "results.json")}

    def prefix(self, name):
        return os.path.join(self.root, name + "-")

    def export(self, name, built, index64=None):
        self.models[name] = built
        zelvane.export_petsc(built[0], self.prefix(name),
                             index64=self.index64 if index64 is None else index64)
        return self.prefix(name)

    def solve(self, case, model_name, method, epsilon):
        self.spec["solve"][case] = [self.prefix(model_name), "--epsilon", str(epsilon),
                                    "--method", method, "--out", self.prefix(case) + "V.bin",
                                    "--quiet"]

    def start(self):
        path = os.path.join(self.root, "job.json")
        with open(path, "w") as f:
            json.dump(self.spec, f)
        cmd = [MPIRUN, "-n", str(self.ranks), "--oversubscribe", "--bind-to", "none"]
        if os.geteuid() == 0:
            cmd.append("--allow-run-as-root")
        env = dict(os.environ)
        env.pop("PYTHONPATH", None)
        # Open MPI and Debian's python3 with PETSc run none of the library's
        # code: a sanitizer's runtime (make test-asan, test-tsan) is not
        # preloaded into them, whose own code is not instrumented.
        env.pop("LD_PRELOAD", None)
        self.cmd = cmd + [MPI_PYTHON, JOB, SCRIPT, path]
        self.proc = subprocess.Popen(self.cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, env=env, start_new_session=True)

    def finish(self, timeout):
        try:
            self.out, self.err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.out, self.err = self.proc.communicate()
            self.err = f"{' '.join(self.cmd)} did not finish within {timeout} s\n" + self.err
        self.code = self.proc.returncode
        try:
            with open(self.spec["results"]) as f:
                self.results = json.load(f)
        except OSError:
            self.results = None

    def outcome(self, case):
        assert self.results is not None, f"the {self.ranks}-rank job failed:\n{self.err}"
        return self.results["solve"][case]

    def solution(self, case):
        outcome = self.outcome(case)
        assert "summary" in outcome, outcome
        return zelvane.load_petsc_solution(self.prefix(case))

    def loaded(self, name):
        assert self.results is not None, f"the {self.ranks}-rank job failed:\n{self.err}"
        return self.results["load"][name]


BIT_FOR_BIT = {
    "random": lambda sense: random_model(41, 3, 5, seed=3, sense=sense),
    "shared-structure": lambda sense: same_columns_model(33, 2, seed=4, sense=sense),
    "no-discount": lambda sense: random_model(15, 2, 3, seed=12, sense=sense, discount=0.0),
}
CERTIFIED_EPSILON = 1e-6


def spoil_truncate(prefix):
    with open(prefix + "P.bin", "r+b") as f:
        f.truncate(os.path.getsize(prefix + "P.bin") - 8)


def spoil_class_id(prefix):
    with open(prefix + "g.bin", "r+b") as f:
        f.write((1211214).to_bytes(8, "big"))


def spoil_row_lengths(prefix):
    # Same size, but the row lengths no longer add up to the entries.
    with open(prefix + "P.bin", "r+b") as f:
        f.seek(32)
        first = int.from_bytes(f.read(8), "big")
        f.seek(32)
        f.write((first + 1).to_bytes(8, "big"))


def spoil_last_row_length(prefix):
    # A length only the last rank reads: its verdict must reach the others.
    meta = json.load(open(prefix + "meta.json"))
    with open(prefix + "P.bin", "r+b") as f:
        f.seek(32 + 8 * (meta["states"] * meta["actions"] - 1))
        f.write((-1).to_bytes(8, "big", signed=True))


def spoil_meta(prefix):
    os.remove(prefix + "meta.json")


BAD_FILES = {
    "truncated": (spoil_truncate, "P.bin is truncated"),
    "class-id": (spoil_class_id, "g.bin is not a PETSc binary matrix"),
    "row-lengths": (spoil_row_lengths, "row lengths do not add up"),
    "row-length-on-one-rank": (spoil_last_row_length, "1 row length(s) outside [0, 7]"),
    "no-description": (spoil_meta, "cannot read"),
    "index-width": (None, "the files use 32-bit indices but this petsc4py is built with 64-bit"),
}


@pytest.fixture(scope="module")
def jobs(tmp_path_factory):
    root = str(tmp_path_factory.mktemp("distributed"))
    one = Job(1, False, os.path.join(root, "one"))
    two = Job(2, True, os.path.join(root, "two"))

    for job in (one, two):
        job.load_hand = job.export("hand", hand_model())
        job.spec["load"]["hand"] = job.load_hand + "P.bin"
        job.export("certified", random_model(31, 3, 4, seed=7, sense="max", discount=0.95))
        for method in ("vi-bounds", "ipi"):
            job.solve(method, "certified", method, CERTIFIED_EPSILON)

    for name, build in BIT_FOR_BIT.items():
        for sense in ("min", "max"):
            one.export(f"{name}-{sense}", build(sense))
            one.solve(f"{name}-{sense}", f"{name}-{sense}", "vi", 1e-9)

    # 53 states on 2 ranks (27 + 26); one state, so that a rank owns none.
    two.export("odd", random_model(53, 4, 5, seed=5, discount=0.7))
    two.solve("odd", "odd", "vi", 1e-10)
    two.export("single", random_model(1, 3, 1, seed=6, discount=0.5))
    for method in ("vi", "vi-bounds", "ipi"):
        two.solve(f"single-{method}", "single", method, 1e-10)
    two.export("with-model", random_model(9, 2, 3, seed=8, discount=0.5))
    two.solve("with-model", "with-model", "vi", 1e-8)

    for name, (spoil, _) in BAD_FILES.items():
        prefix = two.export(name, random_model(7, 2, 3, seed=9), index64=spoil is not None)
        if spoil is not None:
            spoil(prefix)
        two.solve(name, name, "vi", 1e-6)
    two.spec["exit"] = [two.prefix("truncated"), "--epsilon", "1e-6"]

    for job in (one, two):
        job.start()
    for job in (one, two):
        job.finish(timeout=60)
    return types.SimpleNamespace(one=one, two=two)


# ------------------------------------------------------------- exporting

@pytest.mark.parametrize("index64", [False, True])
def test_export_matches_both_readers(jobs, index64):
    job = jobs.two if index64 else jobs.one
    _, mats = job.models["hand"]
    S, A = 4, 2
    classid, P = read_petsc_matrix(job.load_hand + "P.bin", index64)
    assert classid == 1211216 and P.shape == (S * A, S)
    assert P.nnz == 2 * S + S
    for s in range(S):
        for a in range(A):
            expected = {j: mats[a].getEntry(s, j) for j in range(S) if mats[a].getEntry(s, j) != 0}
            row = P.getrow(s * A + a)
            assert list(row.indices) == sorted(expected)
            assert dict(zip(row.indices, row.data)) == expected
    _, g = read_petsc_matrix(job.load_hand + "g.bin", index64)
    assert g.nnz == S * A
    assert np.array_equal(g.toarray(), [[s - 0.5 * a for a in range(A)] for s in range(S)])
    meta = json.load(open(job.load_hand + "meta.json"))
    assert (meta["criterion"], meta["sense"], meta["discount"]) == ("discounted", "max", 0.8)
    assert meta["state_set"] == {"kind": "interval", "lower": 0, "upper": S - 1}
    assert meta["index64"] == index64

    petsc = job.loaded("hand")
    assert petsc["shape"] == [S * A, S]
    assert petsc["indptr"] == P.indptr.tolist() and petsc["indices"] == P.indices.tolist()
    assert [float.fromhex(x) for x in petsc["values"]] == P.data.tolist()


def test_export_refusals(tmp_path):
    model, _, _ = random_model(5, 2, 3, seed=1)
    model = model.to_mdp()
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
@pytest.mark.parametrize("name", list(BIT_FOR_BIT))
def test_one_rank_is_value_iteration_bit_for_bit(jobs, name, sense):
    model = jobs.one.models[f"{name}-{sense}"][0]
    ours = zelvane.solve(model, method="vi", epsilon=1e-9)
    got = jobs.one.solution(f"{name}-{sense}")
    assert np.array_equal(bits(got.values), bits(ours.values))
    assert np.array_equal(got.policy, ours.policy)
    assert got.iterations == ours.iterations
    assert got.distance == ours.distance


@pytest.mark.parametrize("case", ["odd", "single-vi", "single-vi-bounds", "single-ipi"])
def test_two_ranks_with_uneven_blocks(jobs, case):
    # Value iteration within 1e-12 of the single process, the certified
    # methods within their epsilon of V*, the same policy: also when a rank
    # owns no state.
    model, P, R = jobs.two.models["odd" if case == "odd" else "single"]
    ours = zelvane.solve(model, method="vi", epsilon=1e-10)
    got = jobs.two.solution(case)
    if case.endswith("vi") or case == "odd":
        assert np.max(np.abs(got.values - ours.values)) <= 1e-12
    else:
        assert np.max(np.abs(got.values - exact_values(P, R, 0.5, "min"))) <= 1e-10
    assert np.array_equal(got.policy, ours.policy)


@pytest.mark.parametrize("method", ["vi-bounds", "ipi"])
@pytest.mark.parametrize("ranks", [1, 2])
def test_certified_methods_within_epsilon(jobs, method, ranks):
    job = jobs.one if ranks == 1 else jobs.two
    _, P, R = job.models["certified"]
    got = job.solution(method)
    error = np.max(np.abs(got.values - exact_values(P, R, 0.95, "max")))
    assert error <= CERTIFIED_EPSILON
    assert got.distance <= CERTIFIED_EPSILON
    summary = job.outcome(method)["summary"]
    assert summary["certified"] and summary["ranks"] == ranks


def test_solution_loaded_with_its_model(jobs):
    model = jobs.two.models["with-model"][0]
    got = jobs.two.solution("with-model")
    stem = jobs.two.prefix("with-model")
    with_model = zelvane.load_petsc_solution(stem, model)
    assert isinstance(with_model.solution, pyZelvaneMDP.feedbackSolutionMDP)
    assert [with_model.solution.getActionIndex(s) for s in range(9)] == got.policy.tolist()
    assert [with_model.solution.getValueIndex(s) for s in range(9)] == got.values.tolist()
    other, _, _ = random_model(10, 2, 3, seed=8)
    with pytest.raises(ValueError, match="10 states"):
        zelvane.load_petsc_solution(stem, other)
    with open(stem + "V.bin", "r+b") as f:
        f.truncate(20)
    with pytest.raises(ValueError, match="not a complete PETSc binary vector"):
        zelvane.load_petsc_solution(stem)


# ------------------------------------------------------------- bad files

@pytest.mark.parametrize("name", list(BAD_FILES))
def test_bad_files_give_every_rank_the_same_message(jobs, name):
    errors = jobs.two.outcome(name).get("errors")
    assert errors is not None and len(set(errors)) == 1, errors
    assert BAD_FILES[name][1] in errors[0]


def test_a_bad_file_ends_the_job_with_one_message(jobs):
    assert jobs.two.code == 2, jobs.two.err
    assert jobs.two.err.count("zelvane.distributed: error:") == 1, jobs.two.err
    assert "P.bin is truncated" in jobs.two.err
    assert jobs.one.code == 0, jobs.one.err
