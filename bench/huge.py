"""A queue-like model of about 10^9 stored entries (or --entries), built
from a function block by block, saved, opened memory-mapped in a new
process and solved to a certified epsilon on two threads; then exported to
PETSc's format and solved by the distributed solver on two ranks.

    python bench/huge.py [--entries 1e9] [--dir DIR] [--skip-petsc]

Each step runs in a process of its own, which reports its time and its
peak resident memory (ru_maxrss). The answer is checked against a second
certified method on a sample of states. The summary goes to
bench/results/huge.md (or --results).
"""
import argparse
import datetime
import json
import os
import platform
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
A, K = 4, 5           # actions, successors per (state, action)
DISCOUNT, EPSILON = 0.9, 1e-6


def queue_fn(S):
    """fn(first, stop) of a queue of S lengths: per step the length moves
    by -2 .. +2 (clipped at 0 and S - 1), action a serves faster (at a
    higher cost). Five entries per (state, action)."""
    import numpy as np

    moves = np.arange(-2, 3)
    probs = []
    for a in range(A):
        up = 0.5 - 0.1 * a                       # faster service: fewer steps up
        w = np.array([(1 - up) ** 2 / 2, (1 - up) / 2, 0.1, up / 2 + 0.05, up ** 2])
        probs.append(w / w.sum())
    probs = np.array(probs)                      # (A, K)
    cost = 0.5 * np.arange(A)

    def fn(first, stop):
        s = np.arange(first, stop, dtype=np.int64)
        n = s.size
        cols = np.clip(s[:, None, None] + moves[None, None, :], 0, S - 1)
        cols = np.broadcast_to(cols, (n, A, K)).astype(np.int32).reshape(-1)
        data = np.broadcast_to(probs[None], (n, A, K)).reshape(-1)
        indptr = np.arange(0, n * A * K + 1, K, dtype=np.int64)
        rewards = s[:, None] / S + cost[None, :]
        return indptr, cols, data, rewards
    return fn


def peak_mb():
    import resource

    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def step_build(args):
    import zelvane

    S = int(args.entries) // (A * K)
    t0 = time.perf_counter()
    model = zelvane.build(S, A, queue_fn(S), DISCOUNT, sense="min", threads=2, progress=False)
    t1 = time.perf_counter()
    zelvane.save(model, args.dir)
    t2 = time.perf_counter()
    return dict(states=S, entries=model.n_entries, build_s=t1 - t0, save_s=t2 - t1,
                model_mb=model.nbytes / 2**20, peak_mb=peak_mb())


def step_solve(args):
    import numpy as np
    import zelvane

    t0 = time.perf_counter()
    model = zelvane.load(args.dir)
    t1 = time.perf_counter()
    r = zelvane.solve(model, method="auto", epsilon=EPSILON, threads=2)
    t2 = time.perf_counter()
    out = dict(load_s=t1 - t0, solve_s=t2 - t1, method=r.method, certified=bool(r.certified),
               iterations=r.iterations, peak_mb=peak_mb())
    # A second method on a sample of states: both within epsilon of V*.
    check = zelvane.solve(model, method="mpi-bounds" if r.method == "vi-bounds" else "vi-bounds",
                          epsilon=EPSILON, threads=2)
    sample = np.random.default_rng(0).integers(0, model.n_states, size=1000)
    out.update(check_method=check.method, check_s=time.perf_counter() - t2,
               check_max_diff=float(np.max(np.abs(r.values[sample] - check.values[sample]))),
               v0=float(r.values[0]))
    np.save(os.path.join(args.dir, "..", "huge-values.npy"), r.values[sample])
    return out


def step_export(args):
    import zelvane

    t0 = time.perf_counter()
    model = zelvane.load(args.dir)
    zelvane.export_petsc(model, args.dir + "-petsc-")
    return dict(export_s=time.perf_counter() - t0, peak_mb=peak_mb())


def in_new_process(step, args):
    cmd = [sys.executable, __file__, "--step", step, "--entries", str(args.entries), "--dir", args.dir]
    proc = subprocess.run(cmd, capture_output=True, text=True)
    if proc.returncode != 0:
        raise SystemExit(f"step {step} failed:\n{proc.stderr}")
    result = json.loads(proc.stdout.strip().splitlines()[-1])
    print(step, result, flush=True)
    return result


def du_mb(path):
    return sum(os.path.getsize(os.path.join(path, f)) for f in os.listdir(path)) / 2**20


def distributed(args):
    import zelvane
    import zelvane.distributed as d

    mpirun = shutil.which("mpirun")
    if mpirun is None:
        return dict(skipped="mpirun is not installed")
    cmd = [mpirun, "-n", "2", "--oversubscribe", "--bind-to", "none"]
    if os.geteuid() == 0:
        cmd.append("--allow-run-as-root")
    cmd += ["/usr/bin/python3", d.__file__, args.dir + "-petsc-", "--epsilon", str(EPSILON),
            "--method", "vi-bounds", "--quiet"]
    t0 = time.perf_counter()
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    proc = subprocess.run(cmd, capture_output=True, text=True, env=env)
    out = dict(distributed_s=time.perf_counter() - t0, code=proc.returncode)
    if proc.returncode != 0:
        out["error"] = proc.stderr[-500:]
        return out
    import numpy as np

    r = zelvane.load_petsc_solution(args.dir + "-petsc-")
    sample = np.random.default_rng(0).integers(0, r.values.size, size=1000)
    ours = np.load(os.path.join(args.dir, "..", "huge-values.npy"))
    out["max_diff_vs_ours"] = float(np.max(np.abs(r.values[sample] - ours)))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--entries", type=float, default=1e9)
    ap.add_argument("--dir", default=os.path.join(HERE, ".cache", "huge", "model"))
    ap.add_argument("--results", default=os.path.join(HERE, "results"))
    ap.add_argument("--skip-petsc", action="store_true")
    ap.add_argument("--step")
    args = ap.parse_args()
    args.entries = int(args.entries)
    if args.step:
        print(json.dumps(globals()["step_" + args.step](args)))
        return
    os.makedirs(os.path.dirname(args.dir), exist_ok=True)
    import zelvane

    built = in_new_process("build", args)
    disk = du_mb(args.dir)
    solved = in_new_process("solve", args)
    petsc = {}
    if not args.skip_petsc:
        petsc = in_new_process("export", args)
        petsc.update(distributed(args))
    within = lambda peak: 100.0 * (peak / disk - 1)  # noqa: E731
    lines = [
        f"# {built['entries']:.2e} entries on one machine",
        "",
        f"Run {datetime.datetime.utcnow():%Y-%m-%d %H:%M} UTC, `python bench/huge.py --entries {args.entries:.0e}`, "
        f"{os.cpu_count()} cores, {platform.machine()}, zelvane {getattr(zelvane, '__version__', '')}.",
        f"Queue of {built['states']} lengths x {A} actions x {K} successors, discount {DISCOUNT}, "
        f"certified epsilon {EPSILON}, two threads. Each step in a process of its own.",
        "",
        "| step | seconds | peak resident MiB | peak / size on disk |",
        "|---|---|---|---|",
        f"| build (build(fn), 2 threads) | {built['build_s']:.1f} | {built['peak_mb']:.0f} | {within(built['peak_mb']):+.0f} % |",
        f"| save (.npy folder, {disk:.0f} MiB) | {built['save_s']:.1f} | (same process) | |",
        f"| load (memory-mapped, new process) | {solved['load_s']:.3f} | | |",
        f"| solve ({solved['method']}, {solved['iterations']} improvements, certified {solved['certified']}) "
        f"| {solved['solve_s']:.1f} | {solved['peak_mb']:.0f} | {within(solved['peak_mb']):+.0f} % |",
        f"| check ({solved['check_method']}, 1000 sampled states: max difference {solved['check_max_diff']:.2e}) "
        f"| {solved['check_s']:.1f} | | |",
        "",
        f"Build + save + solve: {built['build_s'] + built['save_s'] + solved['load_s'] + solved['solve_s']:.1f} s.",
    ]
    if petsc:
        lines += ["", f"PETSc: export {petsc.get('export_s', 0):.1f} s (peak {petsc.get('peak_mb', 0):.0f} MiB, "
                  f"through the per-action form); distributed solver on 2 ranks (vi-bounds): "
                  f"{json.dumps({k: v for k, v in petsc.items() if k not in ('export_s', 'peak_mb')})}"]
    text = "\n".join(lines) + "\n"
    print(text)
    os.makedirs(args.results, exist_ok=True)
    name = "huge.md" if args.entries >= 10**9 else f"huge-{args.entries:.0e}.md".replace("+", "")
    with open(os.path.join(args.results, name), "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
