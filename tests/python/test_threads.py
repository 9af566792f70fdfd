"""The library's operations from several Python threads on shared objects.

Solves, exports and reads of shared models run side by side (the package
runs them without the interpreter lock) and give the bits of a solve
alone; changes to a model, its sets or its matrices while one of those
holds it raise RuntimeError ("... is in use by a solve or an export") and
change nothing; a deletion asked for meanwhile waits for the use to end.

ZELVANE_STRESS_SECONDS sets the length of the random run (3 s by default).
"""
import os
import random
import threading
import time

import numpy as np
import pytest

import _pyZelvaneMDP as flat
import pyZelvaneMDP as z
import zelvane

STRESS_SECONDS = float(os.environ.get("ZELVANE_STRESS_SECONDS", "3"))
IN_USE = "is in use by a solve"


def _arrays(S, A, seed):
    """P (A, S, S) with rows of 1..4 increasing columns, R (S, A)."""
    rng = np.random.default_rng(seed)
    P = np.zeros((A, S, S))
    for a in range(A):
        for s in range(S):
            cols = np.sort(rng.choice(S, size=rng.integers(1, 5), replace=False))
            w = rng.random(cols.size) + 0.1
            P[a, s, cols] = w / w.sum()
    return P, rng.random((S, A)) * 10


def _entry_by_entry(P, R, discount):
    """The same model through the proxies, filled pass by pass (rows out of
    turn), so that its first solve packs it."""
    A, S, _ = P.shape
    states, actions = z.zelvaneInterval(0, S - 1), z.zelvaneInterval(0, A - 1)
    trans = [z.sparseMatrix(S) for _ in range(A)]
    rows = [[np.nonzero(P[a, s])[0] for s in range(S)] for a in range(A)]
    for k in range(4):
        for a in range(A):
            for s in range(S):
                if k < rows[a][s].size:
                    j = int(rows[a][s][k])
                    trans[a].setEntry(s, j, float(P[a, s, j]))
    reward = z.sparseMatrix(S, A)
    for s in range(S):
        for a in range(A):
            reward.setEntry(s, a, float(R[s, a]))
    return z.discountedMDP("max", states, actions, trans, reward, discount)


def _bits(r):
    return r.values.tobytes(), r.policy.tobytes()


@pytest.fixture(scope="module")
def pool():
    P, R = _arrays(300, 3, 5)
    models = {
        # The per-action models, whose matrices the other threads read and
        # change meanwhile.
        "discounted": zelvane.discounted(P, R, 0.9).to_mdp(),
        "proxies": _entry_by_entry(P, R, 0.9),
        "average": zelvane.average(P, R).to_mdp(),
    }
    methods = {
        "discounted": ["vi", "gs", "mpi", "vi-bounds", "ipi"],
        "proxies": ["vi", "mpi", "mpi-bounds"],
        "average": ["rvi", "vi"],
    }
    return models, methods


def _matrices(model):
    trans = [model.transitions[a] for a in range(len(model.transitions))] \
        if hasattr(model, "transitions") else [m for m in model._keep.values()
                                              if isinstance(m, z.sparseMatrix)]
    return trans


def _neutral_changes(model, rng):
    """Changes that leave every value the model's solvers compute as it
    was: stored zeros appended or added, rows merged and sorted (their
    columns already increase), a slot given its own matrix again."""
    matrices = _matrices(model)
    m = rng.choice(matrices)
    S = 300
    i, j = rng.randrange(S), rng.randrange(3)  # a column of every matrix
    choices = [
        lambda: m.setEntry(i, j, 0.0),
        lambda: m.addToEntry(i, j, 0.0),
        lambda: m.normalize(),
    ]
    if hasattr(model, "transitions"):
        a = rng.randrange(len(model.transitions))
        choices.append(lambda: model.addMatrix(a, model.transitions[a]))
        choices.append(lambda: model.reward.setEntry(i, rng.randrange(3), 0.0))
    if isinstance(model, z.averageMDP):
        choices.append(lambda: model.changeIndex(0))
    return rng.choice(choices)


def test_random_operations_from_four_threads(pool, tmp_path):
    models, methods = pool
    # The single-threaded answers, and the export of each model alone.
    expected = {(name, meth): _bits(zelvane.solve(models[name], method=meth))
                for name in models for meth in methods[name]}
    exported = {}
    for name in ("discounted", "proxies"):
        zelvane.export_petsc(models[name], str(tmp_path / f"{name}-"))
        exported[name] = [(tmp_path / f"{name}-{f}").read_bytes() for f in ("P.bin", "g.bin")]
    dense = {id(m): zelvane.to_scipy(m).toarray() for name in models
             for m in _matrices(models[name])}

    failures, counts = [], {"solve": 0, "export": 0, "read": 0, "changed": 0, "refused": 0}
    lock = threading.Lock()
    deadline = time.monotonic() + STRESS_SECONDS

    def worker(seed):
        rng = random.Random(seed)
        k = 0
        try:
            while time.monotonic() < deadline:
                k += 1
                name = rng.choice(sorted(models))
                model = models[name]
                op = rng.random()
                if op < 0.45:
                    meth = rng.choice(methods[name])
                    r = zelvane.solve(model, method=meth, threads=rng.choice([1, 2]))
                    if _bits(r) != expected[(name, meth)]:
                        failures.append(f"{name} {meth}: a result differs from the solve alone")
                    kind = "solve"
                elif op < 0.55 and name in exported:
                    prefix = str(tmp_path / f"t{seed}-{k}-")
                    zelvane.export_petsc(model, prefix)
                    got = [open(prefix + f, "rb").read() for f in ("P.bin", "g.bin")]
                    if got != exported[name]:
                        failures.append(f"{name}: an export differs from the export alone")
                    for f in ("P.bin", "g.bin", "meta.json"):
                        os.remove(prefix + f)
                    kind = "export"
                elif op < 0.7:
                    m = rng.choice(_matrices(model))
                    if not np.array_equal(zelvane.to_scipy(m).toarray(), dense[id(m)]):
                        failures.append(f"{name}: a matrix reads differently")
                    kind = "read"
                else:
                    try:
                        _neutral_changes(model, rng)()
                        kind = "changed"
                    except RuntimeError as e:
                        if IN_USE not in str(e):
                            raise
                        kind = "refused"
                with lock:
                    counts[kind] += 1
        except BaseException as e:  # reported by the main thread
            failures.append(f"thread {seed}: {type(e).__name__}: {e}")

    threads = [threading.Thread(target=worker, args=(seed,)) for seed in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(STRESS_SECONDS + 120)
    assert not any(t.is_alive() for t in threads), "a thread hangs"
    assert failures == []
    assert counts["solve"] > 0 and counts["changed"] + counts["refused"] > 0, counts
    # Afterwards every model is free again and still solves as before.
    for name in models:
        for meth in methods[name]:
            assert _bits(zelvane.solve(models[name], method=meth)) == expected[(name, meth)]


def _small():
    P = np.array([[[0.5, 0.5], [0.0, 1.0]], [[1.0, 0.0], [0.5, 0.5]]])
    return zelvane.discounted(P, np.array([[1.0, 2.0], [0.5, 0.0]]), 0.95).to_mdp()


@pytest.mark.parametrize("change", [
    lambda m: m.transitions[0].setEntry(0, 0, 0.5),
    lambda m: m.transitions[1].addToEntry(0, 0, 0.5),
    lambda m: m.transitions[0].normalize(),
    lambda m: m.reward.setEntry(0, 0, 1.0),
    lambda m: m.addMatrix(0, m.transitions[1]),
    lambda m: m.deleMatrix(0),
    lambda m: m.clearRew(),
], ids=["setEntry", "addToEntry", "normalize", "reward", "addMatrix", "deleMatrix", "clearRew"])
def test_a_change_during_a_solve_raises_and_changes_nothing(change):
    """A callback runs inside the solve: what it changes is refused there,
    and the solve raises that error."""
    model = _small()
    before = _bits(zelvane.solve(model))

    def callback(*_):
        change(model)

    with pytest.raises(RuntimeError, match=IN_USE):
        zelvane.solve(model, callback=callback)
    assert _bits(zelvane.solve(model)) == before
    # Once the solve ended, the change is allowed (a matrix that deleMatrix
    # or clearRew deletes must not be deleted again by its proxy).
    model.transitions[0].this.disown()
    model.reward.this.disown()
    change(model)


def test_a_deletion_during_a_solve_waits_for_its_end():
    """Deleting the matrices and sets of a model while its solve reads them
    (here from the solve's own callback) deletes them when it ends, not
    before: the solve's result is the one without the deletion."""
    model = _small()
    before = _bits(zelvane.solve(model))
    victims = [model.transitions[0], model.reward, model.states]
    deleters = [flat.delete_sparseMatrix, flat.delete_sparseMatrix, flat.delete_zelvaneInterval]

    def callback(*_):
        while victims:
            obj, delete = victims.pop(), deleters.pop()
            obj.this.disown()
            delete(obj)

    r = zelvane.solve(model, callback=callback)
    assert _bits(r) == before and not victims


def test_concurrent_solves_in_a_thread_pool_agree():
    import concurrent.futures
    P, R = _arrays(2000, 4, 11)
    model = zelvane.discounted(P, R, 0.95)
    alone = _bits(zelvane.solve(model, method="mpi"))
    with concurrent.futures.ThreadPoolExecutor(4) as ex:
        got = list(ex.map(lambda _: _bits(zelvane.solve(model, method="mpi")), range(8)))
    assert all(g == alone for g in got)


def test_writing_or_dropping_adopted_arrays_during_a_solve_changes_nothing_it_reads(tmp_path):
    """A state-major model made from the caller's writable arrays: the
    caller overwriting the offsets and columns (which would send the solve
    outside the arrays) or dropping the model's arrays while a solve reads
    them (here from the solve's callback) leaves the solve's result as it
    was. The offsets and columns of a mapped model file (read-only memory)
    are not copied."""
    import gc

    import scipy.sparse as sp

    P, R = _arrays(200, 3, 3)
    csr = sp.csr_matrix(np.concatenate([P[:, s, :] for s in range(200)]))
    csr.indptr = csr.indptr.astype(np.int64)
    assert csr.indices.dtype == np.int32 and csr.indptr.flags.writeable
    model = zelvane.state_major(csr, R, 0.9)
    before = _bits(zelvane.solve(model))
    assert np.shares_memory(model.data, csr.data)  # values are adopted
    zelvane.save(model, tmp_path / "m")

    def callback(*_):
        csr.indices[:] = 2**31 - 1
        csr.indptr[1:] = 2**40
        if hasattr(model, "indices"):
            del model.indices
            model.indptr = None
            gc.collect()

    assert _bits(zelvane.solve(model, method="vi", callback=callback)) == before

    mapped = zelvane.load(tmp_path / "m", mmap=True)
    assert all(isinstance(a, np.memmap) or isinstance(a.base, np.memmap)
               for a in (mapped.indptr, mapped.indices))
    assert _bits(zelvane.solve(mapped)) == before
