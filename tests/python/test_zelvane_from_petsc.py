"""from_petsc: PETSc binary matrix files, written by petsc4py itself and by
export_petsc, read into a state-major model; damaged files refused."""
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
    _dense_g(prefix + "g.bin", R)
    assert zelvane.from_petsc(prefix, progress=False).rewards.tobytes() == R.tobytes()


@pytest.mark.parametrize("damage,match", [
    ("truncate", "truncated"),
    ("classid", "not a PETSc binary matrix"),
    ("column", "column 99"),
    ("shape", "stacked"),
    ("g-shape", "g.bin: a 6 x 3 matrix"),
])
def test_damaged_files_are_refused_naming_the_file(tmp_path, damage, match):
    P, R = model_arrays(S=6, A=2)
    prefix = str(tmp_path / "x-")
    zelvane.export_petsc(zelvane.state_major(P, R, 0.5), prefix)
    path = prefix + "P.bin"
    raw = bytearray(open(path, "rb").read())
    if damage == "truncate":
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
    with pytest.raises(ValueError, match=match) as e:
        zelvane.from_petsc(prefix, progress=False)
    assert "x-" in str(e.value)
