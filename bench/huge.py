"""A queue-like model of about 10^9 stored entries (or --entries), built
from a function block by block, saved, opened memory-mapped in a new
process and solved to a certified epsilon on two threads; the answer
checked by a second certified method in another process; then exported to
PETSc's format from the saved arrays and solved by the distributed solver
on two ranks.

    python bench/huge.py [--entries 1e9] [--dir DIR] [--skip-petsc] [--keep]

Each step runs in a process of its own, which reports its time and its
peak resident memory (VmHWM of /proc/self/status: the mapped model's pages
count as they are read). The model and the export are deleted at the end
unless --keep. The summary goes to bench/results/huge.md (or
huge-<entries>.md below 10^9 entries; --results names another folder).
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
# A cost horizon of about ten steps. The chain is a slowly mixing walk, so
# value iteration's bounds close at the discount's own rate (about 150
# sweeps to 1e-6); inexact policy iteration evaluates each policy by
# BiCGSTAB and needs about 20 sweeps, most of them reading one action per
# state. "auto" picks value iteration up to a discount of 0.9: a user who
# knows the chain mixes slowly asks for "ipi".
DISCOUNT, EPSILON, METHOD = 0.9, 1e-6, "ipi"
CHECK_METHOD = "mpi-bounds"   # the second method, on the same mapped model
DISTRIBUTED_METHOD = "ipi"    # GMRES on the policy's system, on 2 ranks
SAMPLE = 1000
# PETSc's MatLoad holds a rank's rows twice while it loads them (the read
# buffers and the AIJ matrix, 12 bytes per entry and 12 per row in each
# block) and inexact policy iteration adds the policy's rows: the two ranks
# together reached 2.9 times the export's size at 10^8 entries.
RANKS_NEED = 3.0


def available_mb():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) / 1024.0
    return float("inf")


def model_mb(entries):
    """Size on disk of the queue model of about `entries` entries."""
    S = entries // (A * K)
    return (S * A * K * 12 + (S * A + 1) * 8 + S * A * 8) / 2**20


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


def memory_mb():
    """(peak resident, resident file pages, resident anonymous) in MiB."""
    fields = {}
    with open("/proc/self/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmHWM", "RssFile", "RssAnon"):
                fields[key] = int(value.split()[0]) / 1024.0
    return fields["VmHWM"], fields["RssFile"], fields["RssAnon"]


def sample_states(S):
    import numpy as np

    return np.random.default_rng(0).integers(0, S, size=SAMPLE)


def step_build(args):
    import zelvane

    S = int(args.entries) // (A * K)
    t0 = time.perf_counter()
    model = zelvane.build(S, A, queue_fn(S), DISCOUNT, sense="min", threads=2, progress=False)
    t1 = time.perf_counter()
    built_peak = memory_mb()[0]
    zelvane.save(model, args.dir)
    t2 = time.perf_counter()
    return dict(states=S, entries=model.n_entries, build_s=t1 - t0, save_s=t2 - t1,
                model_mb=model.nbytes / 2**20, build_peak_mb=built_peak, peak_mb=memory_mb()[0])


def step_solve(args):
    import numpy as np
    import zelvane

    t0 = time.perf_counter()
    model = zelvane.load(args.dir)
    t1 = time.perf_counter()
    r = zelvane.solve(model, method=METHOD, epsilon=EPSILON, threads=2)
    t2 = time.perf_counter()
    peak, file_mb, anon_mb = memory_mb()
    np.save(os.path.join(os.path.dirname(args.dir), "huge-values.npy"),
            r.values[sample_states(model.n_states)])
    return dict(load_s=t1 - t0, solve_s=t2 - t1, method=r.method, certified=bool(r.certified),
                iterations=r.iterations, peak_mb=peak, file_mb=file_mb,
                anon_mb=anon_mb, v0=float(r.values[0]))


def step_check(args):
    import numpy as np
    import zelvane

    model = zelvane.load(args.dir)
    t0 = time.perf_counter()
    check = zelvane.solve(model, method=CHECK_METHOD, epsilon=EPSILON, threads=2)
    t1 = time.perf_counter()
    ours = np.load(os.path.join(os.path.dirname(args.dir), "huge-values.npy"))
    diff = float(np.max(np.abs(check.values[sample_states(model.n_states)] - ours)))
    return dict(check_method=check.method, check_s=t1 - t0, certified=bool(check.certified),
                iterations=check.iterations, max_diff=diff, peak_mb=memory_mb()[0])


def step_export(args):
    import zelvane

    t0 = time.perf_counter()
    model = zelvane.load(args.dir)
    summary = zelvane.export_petsc(model, args.dir + "-petsc-")
    t1 = time.perf_counter()
    size = sum(os.path.getsize(f) for f in summary.files) / 2**20
    return dict(export_s=t1 - t0, entries=summary.entries, export_mb=size, peak_mb=memory_mb()[0])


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


# Each rank runs the solver's module and prints its own peak memory last.
RANK = ("import resource, runpy, sys\n"
        "sys.argv = sys.argv[1:]\n"
        "try:\n"
        "    runpy.run_path(sys.argv[0], run_name='__main__')\n"
        "finally:\n"
        "    sys.stderr.write('peak-kib %d\\n' % resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)\n")


def distributed(args):
    import numpy as np
    import zelvane
    import zelvane.distributed as d

    mpirun = shutil.which("mpirun")
    if mpirun is None:
        return dict(skipped="mpirun is not installed")
    export_mb = sum(os.path.getsize(args.dir + "-petsc-" + n) for n in ("P.bin", "g.bin")) / 2**20
    if RANKS_NEED * export_mb > available_mb():
        return dict(skipped=f"not run: PETSc's two ranks would need about {RANKS_NEED * export_mb:.0f} "
                            f"MiB ({RANKS_NEED} x the export), {available_mb():.0f} MiB are available")
    cmd = [mpirun, "-n", "2", "--oversubscribe", "--bind-to", "none"]
    if os.geteuid() == 0:
        cmd.append("--allow-run-as-root")
    cmd += ["/usr/bin/python3", "-c", RANK, d.__file__, args.dir + "-petsc-",
            "--epsilon", str(EPSILON), "--method", DISTRIBUTED_METHOD, "--quiet"]
    t0 = time.perf_counter()
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    proc = subprocess.run(cmd, capture_output=True, text=True, env=env)
    out = dict(distributed_s=time.perf_counter() - t0, code=proc.returncode,
               rank_peak_mb=[int(line.split()[1]) / 1024.0 for line in proc.stderr.splitlines()
                             if line.startswith("peak-kib ")])
    if proc.returncode != 0:
        out["error"] = proc.stderr[-800:]
        return out
    r = zelvane.load_petsc_solution(args.dir + "-petsc-")
    ours = np.load(os.path.join(os.path.dirname(args.dir), "huge-values.npy"))
    out.update(method=r.method, iterations=r.iterations, solve_s=r.seconds,
               max_diff_vs_ours=float(np.max(np.abs(r.values[sample_states(r.values.size)] - ours))))
    return out


def remove(args):
    shutil.rmtree(args.dir, ignore_errors=True)
    values = os.path.join(os.path.dirname(args.dir), "huge-values.npy")
    if os.path.exists(values):
        os.remove(values)
    for name in ("P.bin", "g.bin", "meta.json", "V.bin", "policy.bin", "solve.json"):
        path = args.dir + "-petsc-" + name
        if os.path.exists(path):
            os.remove(path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--entries", type=float, default=1e9)
    ap.add_argument("--dir", default=os.path.join(HERE, ".cache", "huge", "model"))
    ap.add_argument("--results", default=os.path.join(HERE, "results"))
    ap.add_argument("--skip-petsc", action="store_true")
    ap.add_argument("--keep", action="store_true", help="keep the model and the export")
    ap.add_argument("--step")
    args = ap.parse_args()
    args.entries = int(args.entries)
    args.dir = os.path.abspath(args.dir)
    if args.step:
        print(json.dumps(globals()["step_" + args.step](args)))
        return
    os.makedirs(os.path.dirname(args.dir), exist_ok=True)
    need = 1.3 * model_mb(args.entries)
    if available_mb() < need:
        raise SystemExit(f"{available_mb():.0f} MiB of memory available, the model needs about "
                         f"{need:.0f}: try again when the machine is quieter")
    import zelvane

    load = os.getloadavg()
    started = datetime.datetime.now(datetime.timezone.utc)
    try:
        built = in_new_process("build", args)
        disk = du_mb(args.dir)
        solved = in_new_process("solve", args)
        checked = in_new_process("check", args)
        petsc = {}
        if not args.skip_petsc:
            petsc = in_new_process("export", args)
            petsc.update(distributed(args))
    finally:
        if not args.keep:
            remove(args)
    load_after = os.getloadavg()

    def ratio(peak):
        return f"{peak / disk:.3f}"

    scale = f"{args.entries:.0e}".replace("e+0", "e").replace("e+", "e")
    total = built["build_s"] + built["save_s"] + solved["load_s"] + solved["solve_s"]
    lines = [
        f"# {scale} entries on one machine",
        "",
        f"Run {started:%Y-%m-%d %H:%M} UTC, `python bench/huge.py --entries {scale}`, "
        f"{os.cpu_count()} cores, {platform.machine()}, zelvane {getattr(zelvane, '__version__', '')}; "
        f"load average {load[0]:.1f} at the start, {load_after[0]:.1f} at the end.",
        f"Queue of {built['states']} lengths x {A} actions x {K} successors, discount {DISCOUNT}, "
        f"certified epsilon {EPSILON}, two threads. Each step in a process of its own; peak "
        f"resident memory is the process's VmHWM (the mapped model's pages count once read).",
        "",
        f"| step | seconds | peak resident MiB | peak / size on disk ({disk:.0f} MiB) |",
        "|---|---|---|---|",
        f"| build (build(fn), 2 threads) | {built['build_s']:.1f} | {built['build_peak_mb']:.0f} "
        f"| {ratio(built['build_peak_mb'])} |",
        f"| save (.npy folder) | {built['save_s']:.1f} | {built['peak_mb']:.0f} (same process) "
        f"| {ratio(built['peak_mb'])} |",
        f"| load (memory-mapped, new process) | {solved['load_s']:.3f} | | |",
        f"| solve ({solved['method']}, {solved['iterations']} improvements, "
        f"certified {solved['certified']}) | {solved['solve_s']:.1f} | {solved['peak_mb']:.0f} "
        f"| {ratio(solved['peak_mb'])} |",
        f"| check ({checked['check_method']}, new process, {checked['iterations']} improvements; "
        f"{SAMPLE} sampled states: max difference {checked['max_diff']:.2e}, "
        f"{'within' if checked['max_diff'] <= 2 * EPSILON else 'NOT within'} 2 epsilon) "
        f"| {checked['check_s']:.1f} | {checked['peak_mb']:.0f} | {ratio(checked['peak_mb'])} |",
    ]
    if petsc:
        lines.append(f"| export to PETSc's format (from the mapped arrays, {petsc['export_mb']:.0f} MiB "
                     f"written) | {petsc['export_s']:.1f} | {petsc['peak_mb']:.0f} "
                     f"| {ratio(petsc['peak_mb'])} |")
        if "skipped" in petsc:
            lines.append(f"| distributed solver, 2 ranks: {petsc['skipped']} | | | |")
        elif "error" in petsc:
            lines.append(f"| distributed solver, 2 ranks: failed ({petsc['error']!r}) "
                         f"| {petsc['distributed_s']:.1f} | | |")
        else:
            peaks = ", ".join(f"{p:.0f}" for p in petsc["rank_peak_mb"])
            lines.append(f"| distributed solver, 2 ranks ({petsc['method']}, {petsc['iterations']} "
                         f"improvements; load + solve, of which solve {petsc['solve_s']:.1f} s; "
                         f"max difference to ours {petsc['max_diff_vs_ours']:.2e}) "
                         f"| {petsc['distributed_s']:.1f} | {peaks} (per rank) | |")
    lines += ["", f"Build + save + load + solve: {total:.1f} s."]
    text = "\n".join(lines) + "\n"
    print(text)
    os.makedirs(args.results, exist_ok=True)
    name = "huge.md" if args.entries >= 10**9 else f"huge-{scale}.md"
    with open(os.path.join(args.results, name), "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
