"""The benchmark models, generated with numpy and cached on disk.

Every model is stored state-major: the entries of (state s, action a) are
entries rowptr[s*A + a] .. rowptr[s*A + a + 1] - 1 of `cols` / `vals`, so
all actions of a state are contiguous (the layout of the fused reference
loop). Rewards are a dense states x actions table. Every contender reads
the same arrays: our library receives them entry by entry through
setEntry, the peers get them converted to their own input formats.

Files of a model directory: meta.json, rowptr.i64, cols.i32, vals.f64,
rewards.f64 (raw little-endian arrays, read back with numpy.fromfile or
streamed by the C++ memory probe).
"""
import json
import os

import numpy as np

CACHE_VERSION = 1


class Model:
    """A model held in memory: meta data and the four arrays."""

    def __init__(self, meta, rowptr, cols, vals, rewards):
        self.meta = meta
        self.rowptr = rowptr
        self.cols = cols
        self.vals = vals
        self.rewards = rewards

    @property
    def name(self):
        return self.meta["name"]

    @property
    def n(self):
        return self.meta["n"]

    @property
    def A(self):
        return self.meta["A"]

    @property
    def nnz(self):
        return int(self.rowptr[-1])


# ----------------------------------------------------------------- models

def forest(S, p=0.1, r1=4.0, r2=2.0, gamma=0.96):
    """Forest management: the age of a stand, wait (0) or cut (1).

    Waiting lets the stand age by one class (the oldest stays oldest) with
    probability 1 - p, a fire sends it back to class 0 with probability p;
    cutting always sends it back to class 0. Waiting earns r1 in the oldest
    class, cutting earns 1 in the middle classes and r2 in the oldest one.
    """
    A = 2
    s = np.arange(S, dtype=np.int64)
    # wait: (next class, 1 - p), (0, p); cut: (0, 1)
    lens = np.tile(np.array([2, 1], dtype=np.int64), S)
    rowptr = np.zeros(S * A + 1, dtype=np.int64)
    np.cumsum(lens, out=rowptr[1:])
    cols = np.empty(3 * S, dtype=np.int32)
    vals = np.empty(3 * S, dtype=np.float64)
    cols[0::3] = np.minimum(s + 1, S - 1)
    cols[1::3] = 0
    cols[2::3] = 0
    vals[0::3] = 1.0 - p
    vals[1::3] = p
    vals[2::3] = 1.0
    rewards = np.zeros((S, A))
    rewards[S - 1, 0] = r1
    rewards[1:, 1] = 1.0
    rewards[S - 1, 1] = r2
    rewards[0, 1] = 0.0
    meta = dict(family="forest", n=S, A=A, gamma=gamma, rule="max", epsilon=0.01,
                params=dict(p=p, r1=r1, r2=r2), box=None)
    return meta, rowptr, cols, vals, rewards.ravel()


def random_sparse(n, A=5, K=20, gamma=0.9, seed=12345):
    """K distinct random successors per (state, action), weights drawn from
    an exponential law and normalised, rewards from a standard normal law.
    Columns are sorted within each row (canonical CSR)."""
    rng = np.random.default_rng(seed)
    rows = n * A
    cols = np.empty((rows, K), dtype=np.int32)
    chunk = 1 << 18
    for lo in range(0, rows, chunk):
        hi = min(rows, lo + chunk)
        c = rng.integers(0, n, size=(hi - lo, K), dtype=np.int32)
        c.sort(axis=1)
        # Redraw the rows that hold a repeated successor until none does.
        while True:
            dup = (c[:, 1:] == c[:, :-1]).any(axis=1)
            if not dup.any():
                break
            idx = np.nonzero(dup)[0]
            redraw = rng.integers(0, n, size=(idx.size, K), dtype=np.int32)
            redraw.sort(axis=1)
            c[idx] = redraw
        cols[lo:hi] = c
    w = rng.exponential(size=(rows, K))
    w /= w.sum(axis=1, keepdims=True)
    rowptr = np.arange(0, rows * K + 1, K, dtype=np.int64)
    rewards = rng.standard_normal(size=rows)
    meta = dict(family="random", n=n, A=A, gamma=gamma, rule="max", epsilon=0.01,
                params=dict(K=K, seed=seed), box=None)
    return meta, rowptr, cols.ravel(), w.ravel(), rewards


def short_rows(n, A=4, K=5, gamma=0.9, seed=12345):
    """The random model with short rows: K = 5 distinct random successors
    per (state, action) and 4 actions, so that the cost per (state, action)
    pair, not per entry, decides the time of a sweep."""
    meta, rowptr, cols, vals, rewards = random_sparse(n, A, K, gamma, seed)
    meta["family"] = "shortrows"
    return meta, rowptr, cols, vals, rewards


def queues(N=1000, lam=(0.2, 0.15), mu=(0.3, 0.45), nu=0.05,
           hold=(1.0, 2.0), fast_cost=10.0, gamma=0.99):
    """Two queues of capacity N - 1 in a 2-D box (state (x1, x2), linear
    index x1 * N + x2, the box's own order). One server serves queue 1 or 2
    at slow or fast speed (4 actions); a background server drains the other
    queue. Per step: an arrival at queue 1 (lam1) or 2 (lam2), a service at
    the chosen queue (mu[speed]), a background departure at the other queue
    (nu), or nothing. Moves blocked at the box's edges stay put; at most 5
    distinct successors. Cost per step: holding cost plus the fast speed's
    price; the rule is "min"."""
    A = 4
    x1, x2 = np.divmod(np.arange(N * N, dtype=np.int64), N)
    idx = lambda a, b: a * N + b  # noqa: E731
    per_action = []
    for a in range(A):
        served, speed = divmod(a, 2)  # served queue (0 or 1), speed (0 slow, 1 fast)
        moves = []  # (target, probability, allowed mask)
        moves.append((idx(np.minimum(x1 + 1, N - 1), x2), lam[0], x1 < N - 1))
        moves.append((idx(x1, np.minimum(x2 + 1, N - 1)), lam[1], x2 < N - 1))
        if served == 0:
            moves.append((idx(np.maximum(x1 - 1, 0), x2), mu[speed], x1 > 0))
            moves.append((idx(x1, np.maximum(x2 - 1, 0)), nu, x2 > 0))
        else:
            moves.append((idx(x1, np.maximum(x2 - 1, 0)), mu[speed], x2 > 0))
            moves.append((idx(np.maximum(x1 - 1, 0), x2), nu, x1 > 0))
        # Probability of leaving, summed in the moves' fixed order.
        out = np.zeros(N * N)
        for _, p, ok in moves:
            out = out + np.where(ok, p, 0.0)
        stay = 1.0 - out
        per_action.append((moves, stay))
    # Count and lay out the entries: allowed moves in order, then the state
    # itself (always present: every probability above leaves room for it).
    lens = np.zeros((N * N, A), dtype=np.int64)
    for a, (moves, _) in enumerate(per_action):
        lens[:, a] = 1 + sum(ok.astype(np.int64) for _, _, ok in moves)
    rowptr = np.zeros(N * N * A + 1, dtype=np.int64)
    np.cumsum(lens.ravel(), out=rowptr[1:])
    nnz = int(rowptr[-1])
    cols = np.empty(nnz, dtype=np.int32)
    vals = np.empty(nnz, dtype=np.float64)
    self_idx = np.arange(N * N, dtype=np.int64)
    for a, (moves, stay) in enumerate(per_action):
        pos = rowptr[a:-1:A].copy()  # write position of each (s, a) row
        for target, p, ok in moves:
            where = np.nonzero(ok)[0]
            cols[pos[where]] = target[where]
            vals[pos[where]] = p
            pos[where] += 1
        cols[pos] = self_idx
        vals[pos] = stay
    rewards = np.empty((N * N, A))
    holding = hold[0] * x1 + hold[1] * x2
    for a in range(A):
        rewards[:, a] = holding + (fast_cost if a % 2 == 1 else 0.0)
    meta = dict(family="queues", n=N * N, A=A, gamma=gamma, rule="min", epsilon=1.0,
                params=dict(N=N, lam=lam, mu=mu, nu=nu, hold=hold, fast_cost=fast_cost),
                box=[N, N])
    return meta, rowptr, cols, vals, rewards.ravel()


FAMILIES = {"forest": forest, "random": random_sparse, "shortrows": short_rows, "queues": queues}


def spec_name(family, size):
    if family == "queues":
        return f"queues-{size}x{size}"
    return f"{family}-{size:.0e}".replace("+0", "").replace("+", "")


# ------------------------------------------------------------------ cache

def _files(d):
    return {k: os.path.join(d, k) for k in ("meta.json", "rowptr.i64", "cols.i32", "vals.f64", "rewards.f64")}


def load_or_make(cache_dir, family, size):
    """The model `family` at `size` (states, or box side for queues), from
    the cache when it is there, generated and written otherwise."""
    name = spec_name(family, size)
    d = os.path.join(cache_dir, name)
    f = _files(d)
    if os.path.exists(f["meta.json"]):
        with open(f["meta.json"]) as fh:
            meta = json.load(fh)
        if meta.get("cache_version") == CACHE_VERSION:
            return read(d)
    os.makedirs(d, exist_ok=True)
    meta, rowptr, cols, vals, rewards = FAMILIES[family](size)
    meta["name"] = name
    meta["nnz"] = int(rowptr[-1])
    meta["cache_version"] = CACHE_VERSION
    rowptr.astype("<i8").tofile(f["rowptr.i64"])
    cols.astype("<i4").tofile(f["cols.i32"])
    vals.astype("<f8").tofile(f["vals.f64"])
    rewards.astype("<f8").tofile(f["rewards.f64"])
    with open(f["meta.json"], "w") as fh:  # written last: marks a complete model
        json.dump(meta, fh)
    return Model(meta, rowptr, cols, vals, rewards)


def read(d):
    f = _files(d)
    with open(f["meta.json"]) as fh:
        meta = json.load(fh)
    return Model(meta,
                 np.fromfile(f["rowptr.i64"], dtype="<i8"),
                 np.fromfile(f["cols.i32"], dtype="<i4"),
                 np.fromfile(f["vals.f64"], dtype="<f8"),
                 np.fromfile(f["rewards.f64"], dtype="<f8"))


def model_dir(cache_dir, family, size):
    return os.path.join(cache_dir, spec_name(family, size))
