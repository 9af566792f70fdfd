"""Every certified method, `auto` included, on the bench models and on the
shapes that once made them go wrong (tests/python/hard_models.py): time,
answer checked against a reference, and auto's time against the fastest
correct method.

    python certified_hard.py [--quick] [--eps 1e-6] [--reps 3] [--out FILE]

Run with the Python that has `zelvane` installed (the worktree's .venv).
The references: policy iteration with sparse LU (hard_models.exact) for the
hard shapes; for the bench models, whose LU factors would not fit, vi-bounds
certified to eps / 1000 (its bounds hold whatever the other methods do). A
method is correct when its values are within eps of the reference in every
state (the maze: every free cell; no method can certify it) and it says
whether it certified. Times are the median of `reps` runs, one thread.
"""
import argparse
import datetime
import os
import platform
import statistics
import subprocess
import sys
import time
import warnings

import numpy as np
import scipy.sparse as sp

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "python"))

import hard_models  # noqa: E402
import models  # noqa: E402
import zelvane  # noqa: E402

METHODS = ["vi-bounds", "gs-bounds", "mpi-bounds", "ipi", "auto"]


def from_bench(m):
    """(P list, R, beta, sense) of a state-major bench model."""
    n, A = m.n, m.A
    R = m.rewards.reshape(n, A)
    P = []
    for a in range(A):
        starts, ends = m.rowptr[a:n * A:A], m.rowptr[a + 1:n * A + 1:A]
        indptr = np.concatenate(([0], np.cumsum(ends - starts)))
        take = np.repeat(starts - indptr[:-1], ends - starts) + np.arange(indptr[-1])
        P.append(sp.csr_matrix((m.vals[take], m.cols[take], indptr), shape=(n, n)))
    return P, R, m.meta["gamma"], m.meta["rule"]


def shapes(quick, cache):
    """(name, P, R, beta, sense, reference values or None, mask of checked states)."""
    out = []
    pend = [("pendulum-clipped-41x41x5", dict(n=41, A=5)),
            ("pendulum-clipped-101x101x11", dict(n=101, A=11)),
            ("pendulum-clipped-151x151x9", dict(n=151, A=9))]
    swing = [("pendulum-swingup-51x51x5", 51, 5)]
    if quick:
        pend, swing = pend[:1], swing
    for name, c in pend:
        P, R = hard_models.pendulum(c["n"], c["n"], c["A"], dt=0.1, max_torque=1.0,
                                    speed_weight=1.0, max_speed=4.0, wrap=False)
        out.append((name, P, R, 0.999, "min", None))
    for name, k, A in swing:
        P, R = hard_models.pendulum(k, k, A, dt=0.05, max_torque=0.5)
        out.append((name, P, R, 0.999, "min", None))
    P, R, walls = hard_models.maze(25)
    out.append(("maze-25x25-walls-1e20", P, R, 0.99, "max", ~walls))
    bench = [("forest", 10**4), ("random", 10**4), ("queues", 100)] if quick else \
        [("forest", 10**5), ("random", 10**5), ("queues", 300)]
    for family, size in bench:
        m = models.load_or_make(cache, family, size)
        P, R, beta, rule = from_bench(m)
        out.append((m.name, P, R, beta, rule, "bench"))
    return out


def solve(model, method, eps):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", zelvane.ConvergenceWarning)
        r = zelvane.solve(model, method, epsilon=eps, max_iter=200000)
    return r, len(caught) > 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--eps", type=float, default=1e-6)
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--cache", default=os.path.join(HERE, ".cache"))
    ap.add_argument("--out", default=None)
    args = ap.parse_args()
    eps = args.eps
    started = time.time()
    summary, rows = [], []
    for name, P, R, beta, sense, ref in shapes(args.quick, args.cache):
        print(name, file=sys.stderr, flush=True)
        model = zelvane.discounted(P, R, beta, sense=sense)
        mask = np.ones(R.shape[0], dtype=bool)
        if ref is None or isinstance(ref, np.ndarray):
            if isinstance(ref, np.ndarray):
                mask = ref
            vstar, _ = hard_models.exact(P, R, beta, sense == "min")
        else:
            vstar = solve(model, "vi-bounds", eps / 1000)[0].values
        times = {}
        for method in METHODS:
            runs = []
            for _ in range(args.reps):
                r, warned = solve(model, method, eps)
                runs.append(r.seconds)
            err = float(np.abs(r.values - vstar)[mask].max())
            ok = err <= eps and (r.certified or warned)
            times[method] = (statistics.median(runs), ok)
            rows.append((name, method, r.method, r.certified, warned, r.iterations,
                         statistics.median(runs), err, ok))
        correct = {m: t for m, (t, ok) in times.items() if ok and m != "auto"}
        best = min(correct, key=correct.get)
        auto_t, auto_ok = times["auto"]
        summary.append((name, R.shape[0], R.shape[1], beta, best, correct[best], auto_t, auto_ok,
                        auto_t / correct[best]))
    lines = []
    head = subprocess.run(["git", "-C", HERE, "rev-parse", "--short", "HEAD"],
                          capture_output=True, text=True).stdout.strip()
    lines.append(f"# Certified methods on the bench models and the hard shapes "
                 f"({datetime.datetime.utcnow():%Y-%m-%d %H:%M} UTC, {head})\n")
    lines.append(f"Machine: {platform.processor() or platform.machine()}, {os.cpu_count()} cores "
                 f"(shared: runs vary by +-10 % or more); one thread; epsilon {eps:g}; median of "
                 f"{args.reps} runs; whole run {time.time() - started:.0f} s. Made by "
                 f"`bench/certified_hard.py{' --quick' if args.quick else ''}`.\n")
    lines.append("References: policy iteration with sparse LU for the pendulums and the maze, "
                 "vi-bounds to eps/1000 for the bench models. Correct: values within epsilon of "
                 "the reference in every state (the maze: every free cell, uncertified with a "
                 "ConvergenceWarning, since the walls' values of 1e22 leave doubles no room).\n")
    lines.append("| model | states | actions | beta | fastest correct | its time (s) | auto (s) "
                 "| auto correct | auto / fastest |")
    lines.append("|---|---|---|---|---|---|---|---|---|")
    for s in summary:
        lines.append(f"| {s[0]} | {s[1]} | {s[2]} | {s[3]} | {s[4]} | {s[5]:.4f} | {s[6]:.4f} | "
                     f"{'yes' if s[7] else 'NO'} | {s[8]:.2f} |")
    lines.append("\n## All rows\n")
    lines.append("| model | method | ran | certified | warned | iterations | time (s) "
                 "| largest error | correct |")
    lines.append("|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        lines.append(f"| {r[0]} | {r[1]} | {r[2]} | {r[3]} | {r[4]} | {r[5]} | {r[6]:.4f} | "
                     f"{r[7]:.2e} | {'yes' if r[8] else 'NO'} |")
    text = "\n".join(lines) + "\n"
    print(text)
    if args.out:
        with open(args.out, "w") as fh:
            fh.write(text)


if __name__ == "__main__":
    main()
