"""The contenders: our library (through the ctypes bench library for C++
builds and solves, through the SWIG module for the Python build), the fused
C++ loop, a SciPy CSR value iteration, pymdptoolbox and mdpsolver.

Each function takes a models.Model and returns plain numbers (seconds,
iteration counts) and, where it matters, the value vector and the policy.
"""
import contextlib
import ctypes
import gc
import os
import re
import tempfile
import time

import numpy as np

# ------------------------------------------------------------ our library

_dp = ctypes.POINTER(ctypes.c_double)
_ip = ctypes.POINTER(ctypes.c_int)
_lp = ctypes.POINTER(ctypes.c_longlong)

VI, GS, MPI = 0, 1, 2


def _ptr(a, kind):
    return a.ctypes.data_as(kind)


class Ours:
    """Our library driven from C++ through bench/cpp/zbench.cpp."""

    def __init__(self, lib_path):
        lib = ctypes.CDLL(lib_path)
        lib.zb_build.restype = ctypes.c_void_p
        lib.zb_build.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_double, ctypes.c_int,
                                 ctypes.c_int, ctypes.c_int, _lp, _ip, _dp, _dp, _dp]
        lib.zb_build_time.restype = ctypes.c_double
        lib.zb_build_time.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_double,
                                      ctypes.c_int, ctypes.c_int, ctypes.c_int, _lp, _ip, _dp, _dp]
        lib.zb_free.argtypes = [ctypes.c_void_p]
        lib.zb_storage_bytes.restype = ctypes.c_longlong
        lib.zb_storage_bytes.argtypes = [ctypes.c_void_p]
        lib.zb_solve.restype = ctypes.c_double
        lib.zb_solve.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_double, ctypes.c_int,
                                 ctypes.c_double, ctypes.c_int, _dp, _ip, _ip]
        lib.zb_fused_vi.restype = ctypes.c_double
        lib.zb_fused_vi.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_double, ctypes.c_int,
                                    _lp, _ip, _dp, _dp, ctypes.c_double, ctypes.c_int,
                                    _dp, _ip, _ip]
        self.lib = lib

    @staticmethod
    def _box(m):
        box = m.meta.get("box")
        return (box[0], box[1]) if box else (0, 0)

    def build(self, m):
        """(handle, seconds): the model built with setEntry from C++."""
        t = ctypes.c_double()
        b0, b1 = self._box(m)
        h = self.lib.zb_build(m.n, m.A, m.meta["gamma"], int(m.meta["rule"] == "min"), b0, b1,
                              _ptr(m.rowptr, _lp), _ptr(m.cols, _ip), _ptr(m.vals, _dp),
                              _ptr(m.rewards, _dp), ctypes.byref(t))
        if not h:
            raise MemoryError("building the model failed")
        return h, t.value

    def build_time(self, m, order):
        """Seconds to build the model with setEntry in fill order `order`
        (1: action by action, 2: out of turn; see benchModel.h)."""
        b0, b1 = self._box(m)
        t = self.lib.zb_build_time(order, m.n, m.A, m.meta["gamma"], int(m.meta["rule"] == "min"), b0, b1,
                                   _ptr(m.rowptr, _lp), _ptr(m.cols, _ip), _ptr(m.vals, _dp),
                                   _ptr(m.rewards, _dp))
        if t < 0:
            raise MemoryError("building the model failed")
        return t

    def free(self, h):
        self.lib.zb_free(h)

    def storage_bytes(self, h):
        return self.lib.zb_storage_bytes(h)

    def solve(self, h, n, kind, eps, max_iter, delta=0.0, max_in_iter=0, keep=False):
        """(seconds, iterations, values, policy); values/policy None unless keep."""
        it = ctypes.c_int()
        values = np.empty(n) if keep else None
        policy = np.empty(n, dtype=np.int32) if keep else None
        t = self.lib.zb_solve(h, kind, eps, max_iter, delta, max_in_iter,
                              _ptr(values, _dp) if keep else None,
                              _ptr(policy, _ip) if keep else None, ctypes.byref(it))
        if t < 0:
            raise RuntimeError("the solver returned no solution")
        return t, it.value, values, policy

    def fused(self, m, eps, max_iter):
        """(seconds, iterations, values, policy) of the fused loop."""
        it = ctypes.c_int()
        values = np.empty(m.n)
        policy = np.empty(m.n, dtype=np.int32)
        t = self.lib.zb_fused_vi(m.n, m.A, m.meta["gamma"], int(m.meta["rule"] == "min"),
                                 _ptr(m.rowptr, _lp), _ptr(m.cols, _ip), _ptr(m.vals, _dp),
                                 _ptr(m.rewards, _dp), eps, max_iter,
                                 _ptr(values, _dp), _ptr(policy, _ip), ctypes.byref(it))
        return t, it.value, values, policy


@contextlib.contextmanager
def captured_stdout():
    """Sends file descriptor 1 to a temporary file for the block; yields a
    list that receives the captured text afterwards."""
    import sys
    sys.stdout.flush()
    out = []
    saved = os.dup(1)
    with tempfile.TemporaryFile(mode="w+b") as tmp:
        os.dup2(tmp.fileno(), 1)
        try:
            yield out
        finally:
            try:
                ctypes.CDLL(None).fflush(None)
            except OSError:
                pass
            sys.stdout.flush()
            os.dup2(saved, 1)
            os.close(saved)
            tmp.seek(0)
            out.append(tmp.read().decode(errors="replace"))


def python_build(m, chunk_states=20000):
    """Seconds to build our model through the SWIG module from Python: the
    sets, one sparseMatrix per action filled with setEntry, the reward
    matrix and the model. The numpy arrays are turned into Python lists a
    chunk of states at a time inside the timed loop, as a user holding
    numpy data would. Returns (seconds, objects) so that the caller can
    solve the model built or let it go."""
    import pyZelvaneMDP as z
    n, A = m.n, m.A
    t0 = time.perf_counter()
    box = m.meta.get("box")
    if box:
        sizes = z.new_intTab(2)
        z.intTab_setitem(sizes, 0, box[0])
        z.intTab_setitem(sizes, 1, box[1])
        states = z.zelvaneBox(2, sizes)
        z.delete_intTab(sizes)
    else:
        states = z.zelvaneInterval(0, n - 1)
    actions = z.zelvaneInterval(0, A - 1)
    P = [z.sparseMatrix(n) for _ in range(A)]
    R = z.sparseMatrix(n, A)
    put = [p.setEntry for p in P]
    put_r = R.setEntry
    rowptr, cols, vals, rew = m.rowptr, m.cols, m.vals, m.rewards
    for lo in range(0, n, chunk_states):
        hi = min(n, lo + chunk_states)
        base = int(rowptr[lo * A])
        rp = (rowptr[lo * A:hi * A + 1] - base).tolist()
        cl = cols[base:int(rowptr[hi * A])].tolist()
        vl = vals[base:int(rowptr[hi * A])].tolist()
        rl = rew[lo * A:hi * A].tolist()
        e = 0
        row = 0
        for s in range(lo, hi):
            for a in range(A):
                p = put[a]
                end = rp[row + 1]
                while e < end:
                    p(s, cl[e], vl[e])
                    e += 1
                put_r(s, a, rl[row])
                row += 1
    model = z.discountedMDP(m.meta["rule"], states, actions, P, R, m.meta["gamma"])
    t = time.perf_counter() - t0
    return t, (model, states, actions, P, R)


def python_values(objects, n, eps, max_iter):
    """Value iteration on a model built from Python, values and policy read
    back through the binding (used to check that both builds agree)."""
    model = objects[0]
    with captured_stdout():
        sol = model.valueIteration(eps, max_iter)
    sol.this.acquire()
    values = np.array([sol.getValueIndex(s) for s in range(n)])
    policy = np.array([sol.getActionIndex(s) for s in range(n)], dtype=np.int32)
    return values, policy


# ------------------------------------------------------------------ SciPy

def per_action_csr(m):
    """One scipy CSR matrix per action, entries in the stored order."""
    import scipy.sparse as sp
    n, A = m.n, m.A
    lens = np.diff(m.rowptr).reshape(n, A)
    starts = m.rowptr[:-1].reshape(n, A)
    mats = []
    for a in range(A):
        la = lens[:, a]
        indptr = np.zeros(n + 1, dtype=np.int64)
        np.cumsum(la, out=indptr[1:])
        total = int(indptr[-1])
        idx = np.arange(total, dtype=np.int64)
        idx += np.repeat(starts[:, a] - indptr[:-1], la)
        mat = sp.csr_matrix((m.vals[idx], m.cols[idx], indptr), shape=(n, n))
        mat.has_canonical_format  # noqa: B018 (no sorting or summing: keep the order)
        mats.append(mat)
        del idx
    return mats


def zelvane_tasks(m, mats):
    """Three timed tasks for the zelvane package on model m, given its
    per-action CSR matrices: building the discounted model with
    zelvane.discounted (end to end), SciPy building those CSR matrices
    from COO triples (the triples made beforehand), and reading values and
    policy of a solution of m.n states."""
    import scipy.sparse as sp
    import zelvane
    n, A = m.n, m.A
    rewards = m.rewards.reshape(n, A)
    triples = []
    for mat in mats:
        coo = mat.tocoo()
        triples.append((coo.row, coo.col, coo.data))

    def build():
        t0 = time.perf_counter()
        model = zelvane.discounted(mats, rewards, m.meta["gamma"], sense=m.meta["rule"])
        t = time.perf_counter() - t0
        del model
        return dict(t=t)

    def from_coo():
        t0 = time.perf_counter()
        out = [sp.coo_matrix((d, (r, c)), shape=(n, n)).tocsr() for r, c, d in triples]
        t = time.perf_counter() - t0
        del out
        return dict(t=t)

    sol = zelvane.solution(np.arange(n, dtype=np.float64), np.zeros(n, dtype=np.int64))

    def read():
        t0 = time.perf_counter()
        zelvane.values(sol)
        zelvane.policy(sol)
        return dict(t=time.perf_counter() - t0)

    return build, from_coo, read


def reward_columns(m, sign=1.0):
    R = m.rewards.reshape(m.n, m.A)
    return [np.ascontiguousarray(R[:, a]) * sign for a in range(m.A)]


def scipy_vi(mats, rcols, gamma, minimise, eps, max_iter):
    """Value iteration written the SciPy way: one CSR product per action,
    then the best action per state; the same stopping rule as ours.
    Returns (seconds, iterations, values, policy)."""
    A = len(mats)
    n = mats[0].shape[0]
    theta = ((1.0 - gamma) * eps) / (gamma + gamma)
    V = np.zeros(n)
    Q = np.empty((A, n))
    k = 0
    t0 = time.perf_counter()
    while True:
        k += 1
        for a in range(A):
            np.multiply(mats[a] @ V, gamma, out=Q[a])
            Q[a] += rcols[a]
        Vn = Q.min(axis=0) if minimise else Q.max(axis=0)
        d = np.abs(Vn - V).max()
        V = Vn
        if not (d > theta and k < max_iter):
            break
    t = time.perf_counter() - t0
    policy = (Q.argmin(axis=0) if minimise else Q.argmax(axis=0)).astype(np.int32)
    return t, k, V, policy


# ----------------------------------------------------------- pymdptoolbox

def pymdptoolbox_run(kind, mats, R, gamma, eps):
    """(construction seconds, run seconds, iterations, values, policy) of a
    pymdptoolbox solver; R is the states x actions reward table (the
    toolbox maximises: costs come negated)."""
    import warnings
    import mdptoolbox.mdp as M
    cls = {"vi": M.ValueIteration, "mpi": M.PolicyIterationModified, "gs": M.ValueIterationGS}[kind]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        t0 = time.perf_counter()
        solver = cls(mats, R, gamma, epsilon=eps)
        t1 = time.perf_counter()
        solver.run()
        t2 = time.perf_counter()
    return t1 - t0, t2 - t1, int(solver.iter), np.asarray(solver.V, dtype=float), \
        np.asarray(solver.policy, dtype=np.int32)


# --------------------------------------------------------------- mdpsolver

def mdpsolver_lists(m):
    """mdpsolver's sparse input: per state, per action, the probabilities
    and the columns as Python lists. Returns (seconds, probs, columns)."""
    n, A = m.n, m.A
    t0 = time.perf_counter()
    lens = np.diff(m.rowptr)
    if lens.size and (lens == lens[0]).all():
        K = int(lens[0])
        probs = m.vals.reshape(n, A, K).tolist()
        columns = m.cols.reshape(n, A, K).tolist()
    else:
        rp = m.rowptr.tolist()
        vl = m.vals.tolist()
        cl = m.cols.tolist()
        probs = [[vl[rp[s * A + a]:rp[s * A + a + 1]] for a in range(A)] for s in range(n)]
        columns = [[cl[rp[s * A + a]:rp[s * A + a + 1]] for a in range(A)] for s in range(n)]
        del vl, cl, rp
    return time.perf_counter() - t0, probs, columns


def mdpsolver_model(m, probs, columns, sign):
    """(seconds, model): mdpsolver's model object made from the lists."""
    import mdpsolver
    rewards = (m.rewards.reshape(m.n, m.A) * sign).tolist()
    t0 = time.perf_counter()
    mdl = mdpsolver.model()
    mdl.mdp(discount=m.meta["gamma"], rewards=rewards, tranMatProbs=probs, tranMatColumns=columns)
    t = time.perf_counter() - t0
    del rewards
    gc.collect()
    return t, mdl




def mdpsolver_solve(mdl, algorithm, eps, n):
    """(seconds, iterations or None, values, policy). The model object
    remembers its last solution and starts from it, so every solve is given
    zero values and policy 0 (a cold start, as ours). Verbose output is
    captured to read the iteration count."""
    zeros = [0.0] * n
    first = [0] * n
    with captured_stdout() as out:
        t0 = time.perf_counter()
        mdl.solve(algorithm=algorithm, tolerance=eps, update="standard", verbose=True,
                  initValueVector=zeros, initPolicy=first)
        t = time.perf_counter() - t0
    text = out[0]
    iters = None
    hit = re.search(r"Solution found in (\d+) iterations", text)
    if hit:
        iters = int(hit.group(1))
    values = np.asarray(mdl.getValueVector(), dtype=float)
    policy = np.asarray(mdl.getPolicy(), dtype=np.int32)
    return t, iters, values, policy
