"""Damaged files: saved models and solution files that are truncated,
bit-flipped, with wrong headers, wrong sizes or offsets that do not
increase are refused with a message naming the file and the fault; a save
killed at any moment leaves the old complete model, the new one, or none
under the final name.

Every field of every file kind is spoilt in turn (a table per kind), then
random single bits are flipped. A flipped bit in the body of an array may
leave a model that is still well formed (another probability, another
column in range): only the files' checksums see it, which a verifying load
reads (and the solution's summary keeps); without them such a flip must
only load a model that passes its check, never crash or load a malformed
one.
"""
import json
import os
import pathlib
import random
import re
import shutil
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import zelvane
from zelvane.distributed import file_crc32
from zelvane.petsc import IS_FILE_CLASSID, VEC_FILE_CLASSID

P = np.array([[[0.5, 0.5, 0.0], [0.0, 0.5, 0.5], [0.5, 0.0, 0.5]],
              [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]])
R = np.arange(6.0).reshape(3, 2)


@pytest.fixture(scope="module")
def saved(tmp_path_factory):
    path = tmp_path_factory.mktemp("saved") / "m"
    model = zelvane.state_major(P, R, 0.9)
    zelvane.save(model, path)
    return path, zelvane.solve(model)


def _copy(src, tmp_path):
    dst = tmp_path / "copy"
    shutil.copytree(src, dst)
    return dst


def _npy_header(path, field, value):
    """Rewrites one field of a .npy header in place (same header length)."""
    raw = path.read_bytes()
    length = int.from_bytes(raw[8:10], "little")
    header = raw[10:10 + length].decode("latin1")
    pattern = r"'shape': \([^)]*\)," if field == "shape" else rf"'{field}': [^,]*,"
    new = re.sub(pattern, f"'{field}': {value},", header, count=1)
    new = new.rstrip("\n").rstrip().ljust(length - 1) + "\n"
    assert len(new) == length
    path.write_bytes(raw[:10] + new.encode("latin1") + raw[10 + length:])


def _poke(path, offset, value):
    raw = bytearray(path.read_bytes())
    raw[offset] = value
    path.write_bytes(bytes(raw))


def _meta(path, **fields):
    meta = json.loads((path / "meta.json").read_text())
    for k, v in fields.items():
        if v is KeyError:
            meta.pop(k)
        else:
            meta[k] = v
    (path / "meta.json").write_text(json.dumps(meta))


def _array(path, name, change):
    arr = np.load(path / f"{name}.npy")
    change(arr)
    np.save(path / f"{name}.npy", arr)


def _swap_offsets(a):
    a[2], a[3] = a[3], a[2] - 1


# (spoil(folder), file named in the message). Every field of the four .npy
# files and of meta.json.
SAVED = {
    "magic": (lambda p: _poke(p / "indptr.npy", 1, ord("X")), "indptr.npy"),
    "npy-version": (lambda p: _poke(p / "indices.npy", 6, 9), "indices.npy"),
    "header-length": (lambda p: _poke(p / "data.npy", 9, 0x7f), "data.npy"),
    "descr": (lambda p: _npy_header(p / "data.npy", "descr", "'<f4'"), "data.npy"),
    "descr-int": (lambda p: _npy_header(p / "indptr.npy", "descr", "'<f8'"), "indptr.npy"),
    "descr-object": (lambda p: _npy_header(p / "rewards.npy", "descr", "'|O'"), "rewards.npy"),
    "fortran": (lambda p: _npy_header(p / "rewards.npy", "fortran_order", "True"), "rewards.npy"),
    "shape-longer": (lambda p: _npy_header(p / "data.npy", "shape", "(90,)"), "data.npy"),
    "shape-shorter": (lambda p: _npy_header(p / "indices.npy", "shape", "(2,)"), "indices.npy"),
    "shape-2d": (lambda p: _npy_header(p / "indptr.npy", "shape", "(1, 7)"), "indptr.npy"),
    "truncated": (lambda p: (p / "data.npy").write_bytes((p / "data.npy").read_bytes()[:-12]),
                  "data.npy"),
    "empty": (lambda p: (p / "rewards.npy").write_bytes(b""), "rewards.npy"),
    "offsets-decrease": (lambda p: _array(p, "indptr", _swap_offsets), "indptr.npy"),
    "offsets-start": (lambda p: _array(p, "indptr", lambda a: a.__setitem__(0, 1)), "indptr.npy"),
    "offsets-end": (lambda p: _array(p, "indptr", lambda a: a.__setitem__(-1, a[-1] + 1)),
                    "indptr.npy"),
    "column-high": (lambda p: _array(p, "indices", lambda a: a.__setitem__(1, 3)), "indices.npy"),
    "column-negative": (lambda p: _array(p, "indices", lambda a: a.__setitem__(0, -1)),
                        "indices.npy"),
    "value-nan": (lambda p: _array(p, "data", lambda a: a.__setitem__(0, np.nan)), "data.npy"),
    "reward-inf": (lambda p: _array(p, "rewards", lambda a: a.__setitem__((0, 0), np.inf)),
                   "rewards.npy"),
    "meta-json": (lambda p: (p / "meta.json").write_text("{not json"), "meta.json"),
    "meta-list": (lambda p: (p / "meta.json").write_text("[]"), "meta.json"),
    "meta-format": (lambda p: _meta(p, format="other"), "meta.json"),
    "meta-version": (lambda p: _meta(p, version=3), "meta.json"),
    "meta-criterion": (lambda p: _meta(p, criterion="cheapest"), "meta.json"),
    "meta-sense": (lambda p: _meta(p, sense=None), "meta.json"),
    "meta-discount": (lambda p: _meta(p, discount=1.5), "meta.json"),
    "meta-discount-nan": (lambda p: _meta(p, discount=float("nan")), "meta.json"),
    "meta-states": (lambda p: _meta(p, n_states=4), "indptr.npy"),
    "meta-states-text": (lambda p: _meta(p, n_states="three"), "meta.json"),
    "meta-states-fraction": (lambda p: _meta(p, n_states=3.5), "meta.json"),
    "meta-states-missing": (lambda p: _meta(p, n_states=KeyError), "meta.json"),
    "meta-actions": (lambda p: _meta(p, n_actions=0), "meta.json"),
    "meta-entries": (lambda p: _meta(p, entries=8), "indptr.npy"),
    "meta-entries-text": (lambda p: _meta(p, entries="many"), "meta.json"),
    # Changes that leave meta.json consistent with the arrays: its own sum.
    "meta-discount-other": (lambda p: _meta(p, discount=0.5), "meta.json"),
    "meta-sense-other": (lambda p: _meta(p, sense="min"), "meta.json"),
    "meta-crc-missing": (lambda p: _meta(p, meta_crc32=KeyError), "meta.json"),
    "meta-crc-text": (lambda p: _meta(p, meta_crc32="0"), "meta.json"),
    "file-crc-missing": (lambda p: _meta(p, crc32={"indptr": 1}), "meta.json"),
    "file-crc-list": (lambda p: _meta(p, crc32=[1, 2, 3, 4]), "meta.json"),
    # A value or a reward another number: only the file's checksum sees it.
    "value-other": (lambda p: _array(p, "data", lambda a: a.__setitem__(0, 0.25)), "data.npy"),
    "reward-other": (lambda p: _array(p, "rewards", lambda a: a.__setitem__((2, 1), 7.0)),
                     "rewards.npy"),
    "missing-file": (lambda p: (p / "indices.npy").unlink(), "indices.npy"),
}


def _load_and_solve(path, mmap):
    return zelvane.solve(zelvane.load(path, mmap=mmap, verify=True))


@pytest.mark.parametrize("what", sorted(SAVED))
def test_every_field_of_a_saved_model_spoilt_is_refused(saved, tmp_path, what):
    src, _ = saved
    path = _copy(src, tmp_path)
    spoil, name = SAVED[what]
    spoil(path)
    for mmap in (True, False):
        with pytest.raises((ValueError, OSError)) as err:
            _load_and_solve(path, mmap)
        assert name in str(err.value), (mmap, str(err.value))
        assert str(path) in str(err.value) or isinstance(err.value, FileNotFoundError)


def _flip_each(path, files, flips, seed):
    """(file, offset, bit) of `flips` random single-bit flips per file."""
    rng = random.Random(seed)
    for file in files:
        size = (path / file).stat().st_size
        for _ in range(flips):
            yield file, rng.randrange(size), rng.randrange(8)


def _flips_in_place(prefix, names, flips, seed):
    """Flips `flips` random single bits in each file prefix + name, one at
    a time, yielding the name while the file holds the flip (put back
    after)."""
    folder, stem = os.path.split(prefix)
    originals = {name: open(prefix + name, "rb").read() for name in names}
    for file, offset, bit in _flip_each(pathlib.Path(folder), [stem + n for n in names],
                                        flips, seed):
        name = file[len(stem):]
        raw = bytearray(originals[name])
        raw[offset] ^= 1 << bit
        with open(prefix + name, "wb") as f:
            f.write(bytes(raw))
        yield name
        with open(prefix + name, "wb") as f:
            f.write(originals[name])


def test_random_bit_flips_in_a_saved_model(saved, tmp_path):
    """A verifying load refuses every flip in an array file; a flip in
    meta.json is refused or changes nothing that is read (white space)."""
    src, expected = saved
    refused = loaded = 0
    for file, offset, bit in _flip_each(src, sorted(os.listdir(src)), 25, 7):
        path = tmp_path / f"flip-{file}-{offset}-{bit}"
        shutil.copytree(src, path)
        raw = bytearray((path / file).read_bytes())
        raw[offset] ^= 1 << bit
        (path / file).write_bytes(bytes(raw))
        try:
            model = zelvane.load(path, mmap=bool(bit % 2), verify=True)
            result = zelvane.solve(model)
        except (ValueError, OSError) as e:
            assert file in str(e) or "meta.json" in str(e), (file, offset, bit, str(e))
            refused += 1
        else:
            assert file == "meta.json", (file, offset, bit)
            assert (result.values.tobytes(), result.policy.tobytes()) == \
                   (expected.values.tobytes(), expected.policy.tobytes()), (file, offset, bit)
            loaded += 1
        shutil.rmtree(path)
    assert refused > 0 and loaded + refused == 25 * len(os.listdir(src))


def test_checksums_are_read_by_default_only_when_the_files_are_read(saved, tmp_path):
    """A mapped load reads no file to open (a flipped value loads, the
    model passing its check); a load into memory verifies the sums."""
    src, _ = saved
    path = _copy(src, tmp_path)
    SAVED["value-other"][0](path)
    zelvane.load(path).check()
    with pytest.raises(ValueError, match="data.npy: checksum"):
        zelvane.load(path, mmap=False)
    with pytest.raises(ValueError, match="data.npy: checksum"):
        zelvane.load(path, verify=True)
    zelvane.load(path, mmap=False, verify=False).check()


def test_a_folder_saved_without_checksums_still_loads(saved, tmp_path):
    """Format version 1 had no checksums: such a folder loads and verifies
    its structure."""
    src, expected = saved
    path = _copy(src, tmp_path)
    meta = json.loads((path / "meta.json").read_text())
    assert meta["version"] == 2
    for key in ("crc32", "meta_crc32"):
        del meta[key]
    meta["version"] = 1
    (path / "meta.json").write_text(json.dumps(meta))
    for mmap in (True, False):
        r = zelvane.solve(zelvane.load(path, mmap=mmap, verify=True))
        assert r.values.tobytes() == expected.values.tobytes()


# ------------------------------------------------------------ solutions

def _write_solution(prefix, values, policy, vec_id=VEC_FILE_CLASSID, is_id=IS_FILE_CLASSID,
                    n_values=None, n_policy=None):
    n_values = len(values) if n_values is None else n_values
    n_policy = len(policy) if n_policy is None else n_policy
    with open(prefix + "V.bin", "wb") as f:
        f.write(np.array([vec_id, n_values], ">i4").tobytes() + np.asarray(values, ">f8").tobytes())
    with open(prefix + "policy.bin", "wb") as f:
        f.write(np.array([is_id, n_policy], ">i4").tobytes() + np.asarray(policy, ">i4").tobytes())


SOLUTIONS = {
    "vec-class-id": (dict(vec_id=VEC_FILE_CLASSID + 1), "V.bin"),
    "is-class-id": (dict(is_id=VEC_FILE_CLASSID), "policy.bin"),
    "vec-length-longer": (dict(n_values=4), "V.bin"),
    "vec-length-shorter": (dict(n_values=2), "V.bin"),
    "vec-length-negative": (dict(n_values=-3), "V.bin"),
    "is-length": (dict(n_policy=9), "policy.bin"),
    "other-lengths": (dict(values=[1.0, 2.0], policy=[0, 1]), "states"),
    "action-too-large": (dict(policy=[0, 2, 1]), "policy.bin"),
    "action-negative": (dict(policy=[0, -1, 1]), "policy.bin"),
}


@pytest.mark.parametrize("what", sorted(SOLUTIONS))
def test_every_field_of_a_solution_spoilt_is_refused(tmp_path, what):
    model = zelvane.discounted(P, R, 0.9)
    prefix = str(tmp_path / "s-")
    args, name = SOLUTIONS[what]
    args = dict(dict(values=[1.0, 2.0, 3.0], policy=[0, 1, 1]), **args)
    _write_solution(prefix, **args)
    with pytest.raises(ValueError, match=re.escape(name)):
        zelvane.load_petsc_solution(prefix, model)


@pytest.mark.parametrize("spoil, name", [
    (lambda p: open(p + "V.bin", "r+b").truncate(12), "V.bin"),
    (lambda p: open(p + "policy.bin", "r+b").truncate(3), "policy.bin"),
    (lambda p: open(p + "policy.bin", "ab").write(b"\0\0"), "policy.bin"),
    (lambda p: open(p + "solve.json", "w").write("{broken"), "solve.json"),
    (lambda p: open(p + "solve.json", "w").write("[1, 2]"), "solve.json"),
    (lambda p: open(p + "solve.json", "w").write('{"crc32": {"V.bin": "x"}}'), "solve.json"),
    (lambda p: os.remove(p + "V.bin"), "V.bin"),
], ids=["vec-truncated", "is-truncated", "is-longer", "summary-json", "summary-list",
     "summary-checksum", "missing"])
def test_damaged_solution_files_are_refused(tmp_path, spoil, name):
    prefix = str(tmp_path / "s-")
    _write_solution(prefix, [1.0, 2.0, 3.0], [0, 1, 1])
    with open(prefix + "solve.json", "w") as f:
        json.dump({"iterations": 3}, f)
    spoil(prefix)
    with pytest.raises((ValueError, OSError), match=re.escape(name)):
        zelvane.load_petsc_solution(prefix)


@pytest.mark.parametrize("summed", [False, True], ids=["no-summary", "checksums"])
def test_random_bit_flips_in_solution_files(tmp_path, summed):
    """Without a summary a flip that leaves the values and actions in range
    loads; with the checksums that zelvane.distributed keeps in solve.json,
    every flip is refused."""
    model = zelvane.discounted(P, R, 0.9)
    prefix = str(tmp_path / "s-")
    _write_solution(prefix, [1.0, 2.0, 3.0], [0, 1, 1])
    if summed:
        with open(prefix + "solve.json", "w") as f:
            json.dump({"crc32": {k: file_crc32(prefix + k) for k in ("V.bin", "policy.bin")}}, f)
    for short in _flips_in_place(prefix, ["V.bin", "policy.bin"], 40, 3):
        try:
            r = zelvane.load_petsc_solution(prefix, model)
        except ValueError as e:
            assert short in str(e), str(e)
        else:
            # A flip in a value or an action that stays in range.
            assert not summed
            assert r.values.shape == (3,) and ((r.policy >= 0) & (r.policy < 2)).all()


# ------------------------------------------------------------ PETSc files

def test_random_bit_flips_in_exported_petsc_files(tmp_path):
    """export_petsc keeps the CRC-32 of P.bin and g.bin in meta.json:
    from_petsc refuses every flipped bit in them, naming the file; without
    the check a flip may load another well-formed model, never a malformed
    one."""
    prefix = str(tmp_path / "x-")
    zelvane.export_petsc(zelvane.state_major(P, R, 0.9), prefix)
    expected = zelvane.from_petsc(prefix, progress=False)
    for short in _flips_in_place(prefix, ["P.bin", "g.bin"], 30, 11):
        with pytest.raises(ValueError, match=re.escape(prefix + short)):
            zelvane.from_petsc(prefix, progress=False)
        try:
            zelvane.from_petsc(prefix, progress=False, verify=False).check()
        except ValueError as e:
            assert short in str(e), str(e)
    assert zelvane.from_petsc(prefix, progress=False).data.tobytes() == expected.data.tobytes()
    meta = json.loads(open(prefix + "meta.json").read())
    meta["crc32"] = {"P.bin": "x"}
    open(prefix + "meta.json", "w").write(json.dumps(meta))
    with pytest.raises(ValueError, match="meta.json: bad checksums"):
        zelvane.from_petsc(prefix, progress=False)


# ------------------------------------------------------------ killed saves

WRITER = r"""
import sys, zelvane
sys.path.insert(0, sys.argv[2])
from test_damaged_files import _two_models
a, b = _two_models()
sys.stdout.write("ready\n"); sys.stdout.flush()
k = 0
while True:
    zelvane.save(a if k % 2 else b, sys.argv[1])
    k += 1
"""


def _two_models(S=40000):
    """Two models of a few megabytes, each with its own data."""
    import scipy.sparse as sp
    out = []
    for seed in (1, 2):
        rng = np.random.default_rng(seed)
        P = [sp.csr_matrix((np.ones(S), (np.arange(S), rng.permutation(S))), shape=(S, S))
             for _ in range(2)]
        out.append(zelvane.state_major(P, rng.random((S, 2)), 0.9))
    return out


def test_a_killed_save_leaves_the_old_model_or_the_new_one(tmp_path):
    """A writer saves two models in turn under one name and is killed at a
    random moment, several times: each time the name holds one of the two
    complete models (nothing only before the first save completed)."""
    expected = [m.data.tobytes() + m.rewards.tobytes() for m in _two_models()]
    path = tmp_path / "m"
    rng = random.Random(5)
    found = 0
    for _ in range(5):
        proc = subprocess.Popen([sys.executable, "-c", WRITER, str(path), os.path.dirname(__file__)],
                                stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        try:
            assert proc.stdout.readline() == b"ready\n"
            time.sleep(rng.uniform(0.0, 0.4))
        finally:
            proc.send_signal(signal.SIGKILL)
            proc.wait()
        if found:
            assert path.exists()  # replaced in one step: never missing
        if path.exists():
            m = zelvane.load(path, verify=True)
            assert m.data.tobytes() + m.rewards.tobytes() in expected
            found += 1
    assert found > 0
    # What a killed save leaves beside the name is cleared by the next one.
    zelvane.save(m, path)
    assert sorted(os.listdir(tmp_path)) == ["m"]
