"""zelvane.mdptoolbox against pymdptoolbox on its forest model.

    python toolbox.py [--build DIR] [--states N ...] [--reps R] [--results DIR]

Each class (ValueIteration, PolicyIteration) is timed end to end, as a
pymdptoolbox user runs it: the constructor (checks, reward vectors, for
ours the model's matrices) and run(). Both get the same P and R from
pymdptoolbox's example.forest, dense and sparse (is_sparse=True), in
rounds that alternate the two; the table reports the medians and checks
that V, policy and iter agree. DIR is a CMake build with the Python
module (its python/ directory is imported); without it the installed
zelvane is used. Writes DIR/toolbox.md (default results/).
"""
import argparse
import datetime
import os
import platform
import statistics
import sys
import time

import numpy as np


def timed(fn):
    """(wall seconds, CPU seconds of this process, fn())."""
    t0, c0 = time.perf_counter(), time.process_time()
    out = fn()
    return time.perf_counter() - t0, time.process_time() - c0, out


def run_class(module, name, P, R, discount):
    def go():
        solver = getattr(module, name)(P, R, discount)
        solver.run()
        return solver
    return go


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", help="CMake build directory with the Python module")
    ap.add_argument("--states", type=int, nargs="+", default=[10**4])
    ap.add_argument("--reps", type=int, default=1)
    ap.add_argument("--results", default=os.path.join(os.path.dirname(__file__), "results"))
    ap.add_argument("--kinds", nargs="+", default=["dense", "sparse"], choices=["dense", "sparse"])
    ap.add_argument("--classes", nargs="+", default=["ValueIteration", "PolicyIteration"],
                    choices=["ValueIteration", "PolicyIteration"])
    args = ap.parse_args()
    if args.build:
        sys.path.insert(0, os.path.join(os.path.abspath(args.build), "python"))
    import mdptoolbox
    import mdptoolbox.example as ref_example
    import mdptoolbox.mdp as ref_mdp

    from zelvane.mdptoolbox import mdp as our_mdp

    rows = []
    for S in args.states:
        for sparse in [kind == "sparse" for kind in args.kinds]:
            P, R = ref_example.forest(S=S, is_sparse=sparse)
            for name in args.classes:
                times = {"ours": [], "pymdptoolbox": []}
                cpu = {"ours": [], "pymdptoolbox": []}
                results = {}
                for _ in range(args.reps):
                    for label, module in (("pymdptoolbox", ref_mdp), ("ours", our_mdp)):
                        t, c, solver = timed(run_class(module, name, P, R, 0.96))
                        times[label].append(t)
                        cpu[label].append(c)
                        results[label] = solver
                ours, theirs = results["ours"], results["pymdptoolbox"]
                V, W = np.asarray(ours.V), np.asarray(theirs.V)
                agree = (ours.policy == theirs.policy and ours.iter == theirs.iter
                         and np.allclose(V, W, rtol=1e-12, atol=0))
                t_ours = statistics.median(times["ours"])
                t_theirs = statistics.median(times["pymdptoolbox"])
                c_ours = statistics.median(cpu["ours"])
                c_theirs = statistics.median(cpu["pymdptoolbox"])
                row = (S, "sparse" if sparse else "dense", name, theirs.iter, t_theirs, t_ours,
                       t_theirs / t_ours, c_theirs / c_ours, agree)
                print("%8d %-6s %-16s iter %4d  pymdptoolbox %8.3f s  ours %8.4f s  x%7.1f "
                      "(CPU time x%7.1f)  %s" % (row[:8] + ("agree" if agree else "DIFFER",)),
                      flush=True)
                rows.append(row)
                write(args, rows, mdptoolbox)


def write(args, rows, mdptoolbox):
    """The table of the rows measured so far (rewritten after each row: the
    pymdptoolbox runs of PolicyIteration take many minutes)."""
    os.makedirs(args.results, exist_ok=True)
    path = os.path.join(args.results, "toolbox.md")
    with open(path, "w") as f:
        f.write("# zelvane.mdptoolbox against pymdptoolbox\n\n")
        f.write(f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M UTC}, "
                f"{platform.processor() or platform.machine()}, {os.cpu_count()} cores, "
                f"Python {platform.python_version()}, numpy {np.__version__}, "
                f"pymdptoolbox {getattr(mdptoolbox, '__version__', '4.0b3')}; "
                f"load average {os.getloadavg()[0]:.1f} at the end (a shared machine); "
                f"median of {args.reps} rounds, `python bench/toolbox.py`.\n\n")
        f.write("Forest model of pymdptoolbox's example.forest (γ = 0.96), each class end to end "
                "(constructor and run()); target: ours ≥ 20× faster at 10^4 states.\n\n")
        f.write("| states | P | class | iter | pymdptoolbox | ours | ratio | ratio of CPU times "
                "| V, policy, iter |\n")
        f.write("|---|---|---|---|---|---|---|---|---|\n")
        for S, kind, name, it, tt, to, ratio, cratio, agree in rows:
            f.write(f"| {S} | {kind} | {name} | {it} | {tt:.3f} s | {to:.4f} s | {ratio:.0f}× | "
                    f"{cratio:.0f}× | {'equal' if agree else 'DIFFER'} |\n")


if __name__ == "__main__":
    main()
