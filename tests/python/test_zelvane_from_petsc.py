"""from_petsc: PETSc binary matrix files, written by petsc4py itself and by
export_petsc, read into a state-major model; damaged files refused."""
import json
import os
import shutil
import subprocess

import numpy as np
import pytest
import scipy.sparse as sp

import zelvane

MPI_PYTHON = os.environ.get("ZELVANE_MPI_PYTHON", "/usr/bin/python3")
WRITER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "petsc_writer.py")


def model_arrays(S=40, A=3, seed=5):
    """A stacked model with ascending columns (as PETSc stores them)."""
    rng = np.random.default_rng(seed)
    rows = []
    for _ in range(S * A):
        cols = np.unique(rng.integers(0, S, size=4))
        w = rng.random(cols.size) + 0.1
        rows.append(sp.csr_matrix((w / w.sum(), cols, [0, cols.size]), shape=(1, S)))
    P = sp.vstack(rows, format="csr")
    return P, rng.normal(size=(S, A))


def petsc4py_available(wide):
    import importlib.util

    if shutil.which(MPI_PYTHON) is None:
        return False
    spec = importlib.util.find_spec("zelvane.distributed")
    code = ("import importlib.util, sys; s = importlib.util.spec_from_file_location('d', sys.argv[1]); "
            "d = importlib.util.module_from_spec(s); s.loader.exec_module(d); "
            f"d._import_petsc({wide}, [])")
    return subprocess.run([MPI_PYTHON, "-c", code, spec.origin], capture_output=True,
                          env=_env()).returncode == 0


def _env():
    env = dict(os.environ, OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    env.pop("PYTHONPATH", None)
    return env


def write_with_petsc4py(prefix, P, R, wide, dense):
    import importlib.util

    for name, arr in (("indptr", P.indptr), ("indices", P.indices), ("data", P.data), ("rewards", R)):
        np.save(f"{prefix}{name}.npy", arr)
    module = importlib.util.find_spec("zelvane.distributed").origin
    proc = subprocess.run([MPI_PYTHON, WRITER, module, prefix, str(int(wide)), str(int(dense))],
                          capture_output=True, text=True, env=_env(), timeout=120)
    assert proc.returncode == 0, proc.stderr


@pytest.mark.parametrize("wide", [False, True], ids=["int32", "int64"])
@pytest.mark.parametrize("dense", [False, True], ids=["aij-g", "dense-g"])
def test_files_written_by_petsc4py(tmp_path, wide, dense):
    if not petsc4py_available(wide):
        pytest.skip(f"petsc4py with {'64' if wide else '32'}-bit indices is not installed for {MPI_PYTHON}")
    P, R = model_arrays()
    prefix = str(tmp_path / "m-")
    write_with_petsc4py(prefix, P, R, wide, dense)
    model = zelvane.from_petsc(prefix + "P.bin", prefix + "g.bin", 0.9, sense="max",
                               block=7 if dense else None, progress=False)
    assert model.indptr.tolist() == P.indptr.tolist()
    assert model.indices.tolist() == P.indices.tolist() and model.data.tobytes() == P.data.tobytes()
    assert model.rewards.tobytes() == R.tobytes()
    same = zelvane.state_major(P, R, 0.9)
    assert zelvane.solve(model).values.tobytes() == zelvane.solve(same).values.tobytes()


@pytest.mark.parametrize("index64", [False, True])
def test_our_export_read_back_with_its_description(tmp_path, index64):
    P, R = model_arrays(seed=6)
    model = zelvane.state_major(P, R, 0.8, sense="min")
    prefix = str(tmp_path / "q-")
    zelvane.export_petsc(model, prefix, index64=index64)
    back = zelvane.from_petsc(prefix, progress=False)
    assert (back.criterion, back.sense, back.discount) == ("discounted", "min", 0.8)
    assert back.indices.tolist() == model.indices.tolist() and back.data.tobytes() == model.data.tobytes()
    r1, r2 = zelvane.solve(back, method="ipi"), zelvane.solve(model, method="ipi")
    assert r1.values.tobytes() == r2.values.tobytes()


def _dense_g(path, R):
    """A dense matrix file as PETSc's dense format writes it: header with
    nz = -1, then the cells row by row."""
    S, A = R.shape
    with open(path, "wb") as f:
        f.write(np.array([1211216, S, A, -1], dtype=">i4").tobytes())
        f.write(R.astype(">f8").tobytes())


def test_dense_reward_format(tmp_path):
    P, R = model_arrays(S=6, A=2)
    prefix = str(tmp_path / "d-")
    zelvane.export_petsc(zelvane.state_major(P, R, 0.5), prefix)
    _dense_g(prefix + "g.bin", R)  # rewritten: no longer the file meta.json sums
    got = zelvane.from_petsc(prefix, progress=False, verify=False)
    assert got.rewards.tobytes() == R.tobytes()


def _int32(raw, at, change):
    """Rewrites the big-endian int32 at byte `at` as change(its value)."""
    value = int(np.frombuffer(bytes(raw[at:at + 4]), dtype=">i4")[0])
    raw[at:at + 4] = np.array([change(value)], dtype=">i4").tobytes()


@pytest.mark.parametrize("damage,match", [
    ("truncate", "P.bin: .* bytes, its header says"),
    ("classid", "P.bin: not a PETSc binary matrix"),
    ("column", "column 99"),
    ("shape", "stacked"),
    ("entries", "P.bin: .* bytes, its header says"),
    ("row-length-negative", "P.bin: a negative row length"),
    ("row-lengths", "P.bin: row lengths add up to"),
    ("value-nan", r"P.bin\(0, 6\): data: entry 0 .* nan"),
    ("g-shape", "g.bin: a 6 x 3 matrix"),
    ("g-column", "g.bin: a column outside"),
    ("meta-discount", "meta.json .*discount"),
    ("meta-sense", "meta.json .*sense"),
    ("meta-json", "meta.json: not valid JSON"),
])
def test_damaged_files_are_refused_naming_the_file(tmp_path, damage, match):
    """Each field of P.bin (class id, sizes, entries, row lengths, columns,
    values), of g.bin and of meta.json."""
    P, R = model_arrays(S=6, A=2)
    prefix = str(tmp_path / "x-")
    zelvane.export_petsc(zelvane.state_major(P, R, 0.5), prefix)
    path = prefix + "P.bin"
    raw = bytearray(open(path, "rb").read())
    rows, entries = 12, int(np.frombuffer(bytes(raw[12:16]), dtype=">i4")[0])
    if damage == "entries":
        _int32(raw, 12, lambda n: n + 1)
    elif damage == "row-length-negative":
        _int32(raw, 16, lambda n: -1)
    elif damage == "row-lengths":
        _int32(raw, 16, lambda n: n + 1)
    elif damage == "value-nan":
        raw[16 + 4 * (rows + entries):16 + 4 * (rows + entries) + 8] = \
            np.array([np.nan], ">f8").tobytes()
    elif damage == "g-column":
        g = bytearray(open(prefix + "g.bin", "rb").read())
        _int32(g, 16 + 4 * 6, lambda c: 7)
        open(prefix + "g.bin", "wb").write(bytes(g))
    elif damage.startswith("meta"):
        meta = json.loads(open(prefix + "meta.json").read())
        meta.update({"meta-discount": {"discount": 1.5}, "meta-sense": {"sense": "up"},
                     "meta-json": {}}[damage])
        text = json.dumps(meta) if damage != "meta-json" else "{broken"
        open(prefix + "meta.json", "w").write(text)
    elif damage == "truncate":
        raw = raw[:-8]
    elif damage == "classid":
        raw[3] ^= 1
    elif damage == "column":
        head = np.frombuffer(bytes(raw[:16]), dtype=">i4")
        at = 16 + 4 * int(head[1])
        raw[at:at + 4] = np.array([99], dtype=">i4").tobytes()
    elif damage == "shape":
        raw[8:12] = np.array([5], dtype=">i4").tobytes()
    elif damage == "g-shape":
        _dense_g(prefix + "g.bin", np.zeros((6, 3)))
    open(path, "wb").write(bytes(raw))
    # meta.json, the headers and sizes, and g.bin are checked before the
    # checksums meta.json keeps, P.bin's row lengths and entries after them.
    for verify in (False, True):
        after_sums = damage in ("column", "value-nan", "row-length-negative", "row-lengths")
        with pytest.raises(ValueError, match=r"x-[Pg]\.bin: checksum" if verify and
                           after_sums else match) as e:
            zelvane.from_petsc(prefix, progress=False, verify=verify)
        assert "x-" in str(e.value)


def _files(prefix):
    return [open(prefix + name, "rb").read() for name in ("P.bin", "g.bin", "meta.json")]


def awkward_model(S=30, A=3, seed=8):
    """Rows out of column order, repeated columns, stored zeros, and -0.0
    rewards: everything the writer merges."""
    rng = np.random.default_rng(seed)
    indptr, indices, data = [0], [], []
    for _ in range(S * A):
        cols = rng.integers(0, S, size=rng.integers(1, 6))
        w = rng.random(cols.size) + 0.1
        w /= w.sum()
        cols = np.append(cols, cols[0])           # a repeat, split between the two
        w = np.append(w, w[0] / 2)
        w[0] /= 2
        cols, w = np.append(cols, S - 1), np.append(w, 0.0)   # a stored zero
        indices += cols.tolist()
        data += w.tolist()
        indptr.append(len(indices))
    R = rng.normal(size=(S, A))
    R[0, 0], R[1, 1] = -0.0, 0.0
    return np.array(indptr), np.array(indices, dtype=np.int32), np.array(data), R


@pytest.mark.parametrize("criterion,sense,discount,index64", [
    ("discounted", "min", 0.9, False),
    ("discounted", "max", 0.5, True),
    ("average", "max", None, False),
    ("total", "min", None, False),
])
def test_state_major_export_is_the_per_action_one(tmp_path, criterion, sense, discount, index64):
    """Written from the state-major arrays (here memory-mapped from a saved
    model), the files are byte for byte those of the per-action model
    to_mdp makes of the same data."""
    ip, ix, dt, R = awkward_model()
    S, A = R.shape
    P = sp.csr_matrix((dt, ix, ip), shape=(S * A, S))
    zelvane.save(zelvane.state_major(P, R, discount, criterion=criterion, sense=sense,
                                     check=False), tmp_path / "saved")
    model = zelvane.load(tmp_path / "saved")
    a, b = str(tmp_path / "sm-"), str(tmp_path / "pa-")
    summary = zelvane.export_petsc(model, a, index64=index64)
    assert summary[:4] == zelvane.export_petsc(model.to_mdp(), b, index64=index64)[:4]
    assert summary.entries < ix.size  # repeats merged, zeros dropped
    mine, theirs = _files(a), _files(b)
    assert mine[0] == theirs[0] and mine[1] == theirs[1]
    assert mine[2].replace(b"sm-", b"pa-") == theirs[2]


def test_state_major_export_refusals(tmp_path):
    P, R = model_arrays(S=6, A=2)
    leaky = P.copy()
    leaky.data[:3] *= 0.5
    model = zelvane.state_major(leaky, R, 0.5, check=False)
    with pytest.raises(ValueError, match="state 0 under action 0 do not sum to 1"):
        zelvane.export_petsc(model, str(tmp_path / "x-"))
    assert not os.listdir(tmp_path)
    zelvane.export_petsc(model, str(tmp_path / "x-"), check=False)
    assert sorted(os.listdir(tmp_path)) == ["x-P.bin", "x-g.bin", "x-meta.json"]
    # Values their owner changed after the model adopted them are checked again.
    data = P.data.copy()
    model = zelvane.state_major(sp.csr_matrix((data, P.indices, P.indptr), shape=P.shape), R, 0.5)
    data[0] = np.nan
    with pytest.raises(ValueError, match="data: entry 0 .row 0. is nan"):
        zelvane.export_petsc(model, str(tmp_path / "y-"))
