"""Speed-up of zelvane.solve(..., threads=2) over one thread, on the bench
models, for the model's own value iteration and modified policy iteration
and for the certified methods.

    python threads.py [--only random-1e5 ...] [--reps 3] [--sweeps 30]

Runs in an environment where the `zelvane` package is installed (the
repository's .venv after `make install`); the models come from the bench
cache (bench/.cache, made by run.py or certified.py). Value iteration and
modified policy iteration run a fixed number of iterations (epsilon 0), so
that both thread counts do the same work; the certified methods run to
epsilon 1e-8. Every pair is checked to be bit for bit equal. One-thread and
two-thread runs alternate, and the median of the rounds is reported; on a
shared machine the ratio is only as good as the quiet of the other cores.
"""
import argparse
import os
import statistics
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import contenders as C  # noqa: E402
import models  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--only", nargs="*", default=["random-1e5"])
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--sweeps", type=int, default=30)
    ap.add_argument("--cache", default=os.path.join(HERE, ".cache"))
    ap.add_argument("--results", default=os.path.join(HERE, "results"))
    args = ap.parse_args()
    import zelvane

    load_before = os.getloadavg()
    lines = ["| model | method | 1 thread (s) | 2 threads (s) | speed-up | same bits |",
             "|---|---|---|---|---|---|"]
    for name in args.only:
        family, size = name.split("-", 1)
        size = int(float(size)) if family != "queues" else int(size.split("x")[0])
        m = models.load_or_make(args.cache, family, size)
        P = C.per_action_csr(m)
        R = m.rewards.reshape(m.n, m.A)
        model = zelvane.discounted(P, R, m.meta["gamma"], sense=m.meta["rule"], check=False)
        del P
        cases = [("vi", dict(epsilon=0.0, max_iter=args.sweeps)),
                 ("mpi", dict(epsilon=0.0, max_iter=max(2, args.sweeps // 10), max_inner=10)),
                 ("vi-bounds", dict(epsilon=1e-8)),
                 ("ipi", dict(epsilon=1e-8))]
        for method, kw in cases:
            times = {1: [], 2: []}
            results = {}
            for _ in range(args.reps):
                for threads in (1, 2):
                    t0 = time.perf_counter()
                    r = zelvane.solve(model, method, threads=threads, **kw)
                    times[threads].append(time.perf_counter() - t0)
                    results.setdefault(threads, r)
            same = results[1].values.tobytes() == results[2].values.tobytes() and \
                np.array_equal(results[1].policy, results[2].policy)
            t1, t2 = statistics.median(times[1]), statistics.median(times[2])
            lines.append(f"| {name} | {method} | {t1:.3f} | {t2:.3f} | {t1 / t2:.2f} | {'yes' if same else 'NO'} |")
            print(lines[-1], flush=True)
    os.makedirs(args.results, exist_ok=True)
    with open(os.path.join(args.results, "threads.md"), "w") as f:
        f.write("# Two threads against one (zelvane.solve, threads=2)\n\n"
                f"Median of {args.reps} alternating rounds; 2-core virtual machine, load average "
                f"{load_before[0]:.2f} at the start and {os.getloadavg()[0]:.2f} at the end (other "
                "jobs make the ratios lower bounds of what a quiet machine gives).\n\n"
                + "\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
