"""One Jacobi value-iteration sweep, side by side in one run:

- ours on the state-major model (``zelvane.solve(model, method="vi")``);
- ours on the library's per-action model of the same entries
  (``pyZelvaneMDP.discountedMDP``, after its first solve: its state-major
  copy is then kept);
- a fused C loop over the same state-major arrays (the memory-bound limit;
  cpp/fusedSweep.c, -O2 -ffp-contract=off);
- SciPy's per-action loop (one CSR product per action, then the best
  action).

The time of a sweep of ours is the difference between solves of 1 + n and
1 sweeps (epsilon 0), divided by n, so that what a solve does once (the
view, the arrays) is left out; the others time n sweeps directly. Every
contender runs on one thread, interleaved, and the median of --reps
repetitions is reported as ratios.

    python bench/state_major.py [--reps 5] [--only NAME] [--results bench/results]
"""
import argparse
import ctypes
import datetime
import os
import platform
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np
import scipy.sparse as sp

import zelvane
from zelvane.models import per_action as per_action_model

HERE = os.path.dirname(os.path.abspath(__file__))
BETA = 0.9

MODELS = {
    "random-1e5x4x5": (10**5, 4, 5, None),
    "random-1e5x10x20": (10**5, 10, 20, None),
    "random-1e6x4x5": (10**6, 4, 5, None),
    "local-1e6x4x5": (10**6, 4, 5, 50),
}


def make_model(S, A, k, spread, seed=1):
    """State-major arrays: k distinct-ish successors per (state, action),
    random anywhere or within +-spread of the state; exponential weights."""
    rng = np.random.default_rng(seed)
    rows = S * A
    if spread is None:
        indices = rng.integers(0, S, size=(rows, k), dtype=np.int64)
    else:
        base = np.repeat(np.arange(S), A)[:, None]
        indices = (base + rng.integers(-spread, spread + 1, size=(rows, k))) % S
    indices = np.sort(indices, axis=1).astype(np.int32).reshape(-1)
    data = rng.exponential(size=(rows, k))
    data /= data.sum(axis=1, keepdims=True)
    indptr = np.arange(0, rows * k + 1, k, dtype=np.int64)
    rewards = rng.normal(size=(S, A))
    return indptr, indices, data.reshape(-1), rewards


def fused_library():
    src = os.path.join(HERE, "cpp", "fusedSweep.c")
    out = os.path.join(tempfile.gettempdir(), f"zelvane-fused-{os.getpid()}.so")
    subprocess.run(["cc", "-O2", "-ffp-contract=off", "-shared", "-fPIC", "-o", out, src], check=True)
    lib = ctypes.CDLL(out)
    os.unlink(out)
    p = ctypes.c_void_p
    lib.fused_sweep.argtypes = [ctypes.c_int64, ctypes.c_int, p, p, p, p, ctypes.c_double, p, p, p,
                                ctypes.c_int]
    return lib


def ours_per_sweep(model, n):
    """Seconds per sweep of zelvane.solve's value iteration."""
    one = zelvane.solve(model, method="vi", epsilon=0.0, max_iter=1).seconds
    many = zelvane.solve(model, method="vi", epsilon=0.0, max_iter=1 + n).seconds
    return max(many - one, 0.0) / n


def run(name, S, A, k, spread, reps, n, lib):
    indptr, indices, data, rewards = make_model(S, A, k, spread)
    P = sp.csr_matrix((data, indices, indptr), shape=(S * A, S))
    sm = zelvane.state_major(P, rewards, BETA)
    per_action = [P[a::A].tocsr() for a in range(A)]
    mdp = per_action_model("discounted", per_action, rewards, BETA)
    zelvane.solve(mdp, method="vi", epsilon=0.0, max_iter=1)  # lays out its copy
    V = np.zeros(S)
    out = np.empty(S)
    pol = np.empty(S, dtype=np.int32)
    R = np.ascontiguousarray(rewards.reshape(-1))
    addr = lambda a: a.ctypes.data  # noqa: E731

    def fused():
        t0 = time.perf_counter()
        for _ in range(n):
            lib.fused_sweep(S, A, addr(indptr), addr(indices), addr(data), addr(R), BETA,
                            addr(V), addr(out), addr(pol), 0)
        return (time.perf_counter() - t0) / n

    cols = [np.ascontiguousarray(rewards[:, a]) for a in range(A)]

    def scipy_loop():
        t0 = time.perf_counter()
        for _ in range(n):
            Q = np.stack([cols[a] + BETA * (per_action[a] @ V) for a in range(A)])
            Q.max(axis=0)
            Q.argmax(axis=0)
        return (time.perf_counter() - t0) / n

    times = {"state-major": [], "per-action": [], "fused": [], "scipy": []}
    for _ in range(reps):
        times["fused"].append(fused())
        times["state-major"].append(ours_per_sweep(sm, n))
        times["scipy"].append(scipy_loop())
        times["per-action"].append(ours_per_sweep(mdp, n))
    # The same values: our first sweep against the fused loop's.
    lib.fused_sweep(S, A, addr(indptr), addr(indices), addr(data), addr(R), BETA, addr(V),
                    addr(out), addr(pol), 0)
    ours = zelvane.solve(sm, method="vi", epsilon=0.0, max_iter=1)
    assert ours.values.tobytes() == out.tobytes(), f"{name}: the sweeps differ"
    med = {key: float(np.median(v)) for key, v in times.items()}
    return dict(name=name, entries=int(indptr[-1]), **med)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--sweeps", type=int, default=10, help="sweeps per timing")
    ap.add_argument("--only", action="append")
    ap.add_argument("--results", default=os.path.join(HERE, "results"))
    args = ap.parse_args()
    # Every solve here stops at max_iter on purpose (epsilon 0).
    warnings.simplefilter("ignore", zelvane.ConvergenceWarning)
    lib = fused_library()
    rows = []
    for name, spec in MODELS.items():
        if args.only and name not in args.only:
            continue
        r = run(name, *spec, args.reps, args.sweeps, lib)
        rows.append(r)
        print(f"{name}: state-major {r['state-major'] * 1e3:.2f} ms, per-action {r['per-action'] * 1e3:.2f} ms, "
              f"fused {r['fused'] * 1e3:.2f} ms, scipy {r['scipy'] * 1e3:.2f} ms", flush=True)
    load = " / ".join(f"{x:.1f}" for x in os.getloadavg())
    command = " ".join(["python", "bench/state_major.py"] + sys.argv[1:])
    lines = [
        "# One Jacobi sweep: state-major model against the fused loop and SciPy",
        "",
        f"Run {datetime.datetime.utcnow():%Y-%m-%d %H:%M} UTC on {platform.processor() or platform.machine()}, "
        f"{os.cpu_count()} cores, load average {load} (1 / 5 / 15 min) when it ended, "
        f"Python {platform.python_version()}, NumPy {np.__version__}; `{command}`; one thread each, "
        "interleaved, medians. Targets: state-major ≤ 1.15 × fused, ≤ 0.7 × SciPy. "
        "The last column is the bound the fused loop itself sets on the SciPy target.",
        "",
        "| model | entries | state-major | per-action (after its first solve) | fused C | SciPy per action "
        "| state-major / fused | state-major / SciPy | per-action / fused | fused / SciPy |",
        "|---|---|---|---|---|---|---|---|---|---|",
    ]
    for r in rows:
        lines.append(
            f"| {r['name']} | {r['entries']:.2e} | {r['state-major'] * 1e3:.2f} ms | {r['per-action'] * 1e3:.2f} ms "
            f"| {r['fused'] * 1e3:.2f} ms | {r['scipy'] * 1e3:.2f} ms | {r['state-major'] / r['fused']:.2f} "
            f"| {r['state-major'] / r['scipy']:.2f} | {r['per-action'] / r['fused']:.2f} "
            f"| {r['fused'] / r['scipy']:.2f} |")
    text = "\n".join(lines) + "\n"
    print(text)
    os.makedirs(args.results, exist_ok=True)
    with open(os.path.join(args.results, "state-major-sweep.md"), "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
