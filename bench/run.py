"""ZelvaneMDP against its peers, side by side on the same models.

    python run.py --build DIR [--quick] [--reps N] [--only NAME ...]

DIR is a CMake build of the repository with ZELVANE_BUILD_BENCH=ON (it
holds bench/libzbench.so, bench/zbench_mem and python/ with our module);
`make -C bench run` makes it and calls this script. Every contender runs in
this one process on the same arrays, in rounds: each round runs every
contender once, and the tables report the median over the rounds.
"""
import argparse
import datetime
import gc
import json
import os
import platform
import statistics
import subprocess
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import contenders as C  # noqa: E402
import models  # noqa: E402
import report  # noqa: E402

FULL = [("forest", 10**4), ("forest", 10**5), ("forest", 10**6),
        ("random", 10**5), ("random", 10**6), ("shortrows", 10**5), ("queues", 1000)]
QUICK = [("forest", 10**4), ("forest", 10**5), ("random", 10**5), ("shortrows", 10**5), ("queues", 300)]

# A run whose first round takes longer than this is not repeated, and one
# longer than a fifth of it runs at most twice: medians of many rounds are
# for the cheap measurements, the long runs to epsilon are timed once.
LONG_RUN = 10.0
MPI_INNER = 20  # sweeps of policy evaluation per improvement (ours)


def log(*args):
    print(*args, file=sys.stderr, flush=True)


class Rounds:
    """Interleaved repetitions: tasks run in rounds, one run of each per
    round, at most `reps` rounds each (fewer for long tasks)."""

    def __init__(self, reps):
        self.reps = reps
        self.tasks = []

    def add(self, name, fn, reps=None, steady=False, least=2, rotate=False):
        """steady: a short timing that always runs every round, after one
        untimed warm-up run (the first sweeps after a model is built or a
        large array is touched run measurably slower here). least: the
        rounds kept for a task whose first run is long but under LONG_RUN.
        rotate: the tasks added with it take turns at running first among
        them (round r starts with the r-th), so that none of them is always
        the one that runs on caches the tasks before it left cold."""
        self.tasks.append(dict(name=name, fn=fn, reps=reps or self.reps, runs=[], skip=None,
                               steady=steady, warm=not steady, least=least, rotate=rotate))

    def order(self, r):
        """The tasks in the order of round r."""
        tasks = list(self.tasks)
        at = [i for i, t in enumerate(tasks) if t["rotate"]]
        if at:
            k = r % len(at)
            for i, j in zip(at, at[k:] + at[:k]):
                tasks[i] = self.tasks[j]
        return tasks

    def run(self):
        for r in range(max(t["reps"] for t in self.tasks) if self.tasks else 0):
            for t in self.order(r):
                if t["skip"] or r >= t["reps"]:
                    continue
                t0 = time.perf_counter()
                try:
                    if not t["warm"]:
                        t["fn"]()
                        t["warm"] = True
                    out = t["fn"]()
                except MemoryError as e:
                    t["skip"] = f"out of memory ({e})"
                    continue
                except Exception as e:  # a peer that fails is recorded, not fatal
                    t["skip"] = f"{type(e).__name__}: {str(e).splitlines()[0][:120] if str(e) else ''}"
                    continue
                wall = time.perf_counter() - t0
                if out is None:
                    continue
                t["runs"].append(out)
                if r == 0 and not t["steady"]:
                    if wall > LONG_RUN:
                        t["reps"] = 1
                    elif wall > LONG_RUN / 5:
                        t["reps"] = min(t["reps"], t["least"])
            gc.collect()
        results = {}
        for t in self.tasks:
            if t["skip"] and not t["runs"]:
                results[t["name"]] = dict(skip=t["skip"])
                continue
            keys = t["runs"][0].keys() if t["runs"] else []
            med = {}
            for k in keys:
                vals = [run[k] for run in t["runs"] if isinstance(run.get(k), (int, float)) and run.get(k) is not None]
                if vals:
                    med[k] = statistics.median(vals)
            med["reps"] = len(t["runs"])
            results[t["name"]] = med
        return results


def bits_equal(a, b):
    return a is not None and b is not None and a.shape == b.shape and \
        np.array_equal(a.view(np.int64), b.view(np.int64))


def bench_model(args, ours, family, size):
    log(f"== {family} {size}")
    t0 = time.perf_counter()
    m = models.load_or_make(args.cache, family, size)
    log(f"   model {m.name}: {m.n} states, {m.A} actions, {m.nnz} entries ({time.perf_counter() - t0:.1f} s)")
    meta = m.meta
    n, nnz = m.n, m.nnz
    gamma, eps = meta["gamma"], meta["epsilon"]
    minimise = meta["rule"] == "min"
    sign = -1.0 if minimise else 1.0  # the peers maximise
    theta = ((1.0 - gamma) * eps) / (gamma + gamma)
    out = dict(model=m.name, family=family, n=n, A=m.A, nnz=nnz, gamma=gamma, epsilon=eps,
               rule=meta["rule"], notes=[])
    skip = set(args.skip or [])

    # Our model, built once for the solver runs (more builds are timed below).
    # The first solve lays the matrices out for the sweeps (pack); it is
    # timed apart so that the rounds measure the solvers themselves.
    h, _ = ours.build(m)
    out["storage_built"] = ours.storage_bytes(h)
    first, _, _, _ = ours.solve(h, n, C.VI, 0.0, 1)
    again, _, _, _ = ours.solve(h, n, C.VI, 0.0, 1)
    out["first_solve_extra"] = first - again
    out["storage_bytes"] = ours.storage_bytes(h)
    checks = {}
    ref = {}

    # Sweeps per timing: enough to take a good fraction of a second.
    t2, _, _, _ = ours.fused(m, 0.0, 2)
    K = int(min(200, max(3, 0.8 / max(t2, 1e-6))))
    out["sweeps_per_timing"] = K

    R = Rounds(args.reps)

    def build_cpp():
        hh, t = ours.build(m)
        ours.free(hh)
        return dict(t=t)

    def build_py():
        t, objs = C.python_build(m)
        if "py_same" not in checks and nnz <= 2 * 10**7:
            V, p = C.python_values(objs, n, eps, 100000)
            checks["py_same"] = bits_equal(V, ref.get("vi_values")) and np.array_equal(p, ref.get("vi_policy"))
        del objs
        gc.collect()
        return dict(t=t)

    # Time per sweep: (time of 2 + K sweeps - time of 2 sweeps) / K, for ours,
    # the fused loop and SciPy alike. The difference leaves out the per-call
    # set-up (ours: checks and reward table; reported apart) and the first
    # sweep, which reads an all-zero value vector: fresh zeroed pages all
    # map to one physical page, so its gathers never miss the cache and it
    # runs much faster than the sweeps that follow.
    def sweep_ours():
        ta, ka, _, _ = ours.solve(h, n, C.VI, 0.0, 2)
        tb, kb, _, _ = ours.solve(h, n, C.VI, 0.0, 2 + K)
        per = (tb - ta) / (kb - ka)
        return dict(t=per, setup=ta - ka * per)

    def sweep_fused():
        ta, ka, _, _ = ours.fused(m, 0.0, 2)
        tb, kb, _, _ = ours.fused(m, 0.0, 2 + K)
        return dict(t=(tb - ta) / (kb - ka))

    R.add("ours.sweep", sweep_ours, steady=True)
    R.add("fused.sweep", sweep_fused, steady=True)

    def solve_ours(kind, key):
        def f():
            t, k, V, p = ours.solve(h, n, kind, eps, 100000, theta, MPI_INNER, keep=True)
            ref.setdefault(key + "_values", V)
            ref.setdefault(key + "_policy", p)
            return dict(t=t, iters=k)
        return f

    R.add("ours.vi", solve_ours(C.VI, "vi"))
    R.add("ours.gs", solve_ours(C.GS, "gs"))
    R.add("ours.mpi", solve_ours(C.MPI, "mpi"))

    def solve_fused():
        t, k, V, p = ours.fused(m, eps, 100000)
        checks["fused_same"] = bits_equal(V, ref.get("vi_values")) and np.array_equal(p, ref.get("vi_policy"))
        return dict(t=t, iters=k)
    R.add("fused.vi", solve_fused)

    # SciPy: one CSR matrix per action, built from the same arrays.
    mats = None
    if "scipy" not in skip or "pymdptoolbox" not in skip or "zelvane" not in skip:
        t0 = time.perf_counter()
        mats = C.per_action_csr(m)
        out["csr_build"] = time.perf_counter() - t0
        rcols = C.reward_columns(m)
    if "scipy" not in skip:
        def sweep_scipy():
            ta, ka, _, _ = C.scipy_vi(mats, rcols, gamma, minimise, 0.0, 2)
            tb, kb, _, _ = C.scipy_vi(mats, rcols, gamma, minimise, 0.0, 2 + K)
            return dict(t=(tb - ta) / (kb - ka))

        def solve_scipy():
            t, k, V, p = C.scipy_vi(mats, rcols, gamma, minimise, eps, 100000)
            checks["scipy_same"] = bits_equal(V, ref.get("vi_values"))
            ref.setdefault("scipy_values", V)
            return dict(t=t, iters=k)
        R.add("scipy.sweep", sweep_scipy, steady=True)
        R.add("scipy.vi", solve_scipy)

    if "pymdptoolbox" not in skip:
        Rtab = m.rewards.reshape(n, m.A) * sign

        def tool(kind):
            def f():
                tc, tr, k, V, p = C.pymdptoolbox_run(kind, mats, Rtab, gamma, eps)
                ref.setdefault("tool_" + kind, (sign * V, p))
                return dict(construct=tc, run=tr, t=tc + tr, iters=k, sweep=tr / max(k, 1))
            return f
        R.add("pymdptoolbox.vi", tool("vi"))
        R.add("pymdptoolbox.mpi", tool("mpi"))
        if nnz <= 10**6:
            R.add("pymdptoolbox.gs", tool("gs"))
        else:
            out["notes"].append("pymdptoolbox ValueIterationGS: run on the small models only "
                                "(one Python-level row product per state and action)")

    mdl = None
    if "mdpsolver" not in skip:
        try:
            log("   mdpsolver input lists ...")
            tl, probs, columns = C.mdpsolver_lists(m)
            tm, mdl = C.mdpsolver_model(m, probs, columns, sign)
            del probs, columns
            gc.collect()
            out["mdpsolver_lists"] = tl
            out["mdpsolver_model"] = tm
        except MemoryError:
            out["notes"].append("mdpsolver: out of memory building its input lists")
            mdl = None

    if mdl is not None:
        def msolve(alg):
            def f():
                t, k, V, p = C.mdpsolver_solve(mdl, alg, eps, n)
                ref.setdefault("msolver_" + alg, (sign * V, p))
                return dict(t=t, iters=k if k is not None else float("nan"),
                            sweep=t / k if k else float("nan"))
            return f
        R.add("mdpsolver.vi", msolve("vi"))
        R.add("mdpsolver.mpi", msolve("mpi"))

    # The zelvane package: the whole model from those CSR matrices in one
    # call (checks of every entry included), against SciPy making the same
    # CSR matrices from COO triples; and the arrays of a solution read back.
    if "zelvane" not in skip and mats is not None:
        zelvane_build, scipy_coo, zelvane_read = C.zelvane_tasks(m, mats)
        R.add("zelvane.read", zelvane_read, steady=True)

    # The builds come last in a round: right after a large model is freed,
    # sweeps of the model kept run measurably slower for a while (up to a
    # quarter at 10^8 entries here), which would bias whatever ran next.
    # The first build after the solves can run at half its usual rate
    # (caches and freed memory gone cold), so the three fill orders take
    # turns at going first, and each runs at least three rounds (a build of
    # the largest models takes a few seconds): the median is then neither
    # always such a round nor the mean of one and another.
    R.add("ours.build.cpp", build_cpp, least=3, rotate=True)
    # The same build in the other fill orders: every matrix row by row, one
    # matrix after the other, and out of turn (entry k of every row, then
    # entry k + 1).
    for order, name in ((1, "byaction"), (2, "outofturn")):
        R.add(f"ours.build.cpp.{name}", lambda order=order: dict(t=ours.build_time(m, order)), least=3,
              rotate=True)
    R.add("ours.build.py", build_py, reps=args.reps if nnz <= 2 * 10**6 else 1)
    if "zelvane" not in skip and mats is not None:
        R.add("zelvane.build", zelvane_build)
        R.add("scipy.build.coo", scipy_coo)

    log(f"   rounds: up to {args.reps}, {K} sweeps per sweep timing")
    t0 = time.perf_counter()
    res = R.run()
    log(f"   measured in {time.perf_counter() - t0:.1f} s")
    out["results"] = res

    # Accuracy of every contender's values against our tightest solution.
    tref, kref, Vref, _ = ours.solve(h, n, C.MPI, eps / 1000.0, 100000, theta / 1000.0, MPI_INNER, keep=True)
    errs = {}
    for key, V in (("ours.vi", ref.get("vi_values")), ("ours.gs", ref.get("gs_values")),
                   ("ours.mpi", ref.get("mpi_values")), ("scipy.vi", ref.get("scipy_values"))):
        if V is not None:
            errs[key] = float(np.abs(V - Vref).max())
    for key, name in (("tool_vi", "pymdptoolbox.vi"), ("tool_mpi", "pymdptoolbox.mpi"),
                      ("tool_gs", "pymdptoolbox.gs"), ("msolver_vi", "mdpsolver.vi"),
                      ("msolver_mpi", "mdpsolver.mpi")):
        if key in ref:
            errs[name] = float(np.abs(ref[key][0] - Vref).max())
    out["value_error"] = errs
    out["checks"] = checks
    ours.free(h)
    del mdl, mats
    gc.collect()

    # Peak memory of our solves, each in a fresh process, run to the model's epsilon.
    out["memory"] = {}
    if not args.no_memory:
        mdir = models.model_dir(args.cache, family, size)
        box = meta.get("box") or [0, 0]
        for solver in ("vi", "gs", "mpi"):
            cmd = [os.path.join(args.build, "bench", "zbench_mem"), mdir, str(n), str(m.A), repr(gamma),
                   str(int(minimise)), str(box[0]), str(box[1]), solver, repr(eps), "100000", repr(theta), str(MPI_INNER)]
            p = subprocess.run(cmd, capture_output=True, text=True)
            line = [ln for ln in p.stdout.splitlines() if ln.startswith("MEMPROBE ")]
            if p.returncode != 0 or not line:
                out["memory"][solver] = dict(error=p.stderr.strip()[:200])
                continue
            mem = json.loads(line[0][len("MEMPROBE "):])
            out["memory"][solver] = mem
    del m
    gc.collect()
    return out


def source_revision(build):
    """The revision of the sources the build was made from: the file
    .source-rev of an exported tree, or git's description of a checkout."""
    src = HERE + "/.."
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("zelvanemdp_SOURCE_DIR:"):
                    src = line.split("=", 1)[1].strip()
    except OSError:
        pass
    try:
        with open(os.path.join(src, ".source-rev")) as f:
            return f.read().strip()
    except OSError:
        pass
    try:
        return subprocess.run(["git", "-C", src, "describe", "--always", "--dirty"],
                              capture_output=True, text=True).stdout.strip()
    except OSError:
        return "?"


def machine_info(build):
    info = {}
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    info["cpu"] = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    info["cores"] = os.cpu_count()
    try:
        with open("/proc/meminfo") as f:
            info["memory_gib"] = round(int(f.readline().split()[1]) / 2**20, 1)
    except OSError:
        pass
    try:
        lscpu = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
        for line in lscpu.splitlines():
            if line.strip().startswith(("L2 cache", "L3 cache")):
                k, v = line.split(":", 1)
                info[k.strip()] = v.strip()
    except OSError:
        pass
    info["os"] = platform.platform()
    info["python"] = platform.python_version()
    try:
        info["compiler"] = subprocess.run(["c++", "--version"], capture_output=True, text=True).stdout.splitlines()[0]
    except (OSError, IndexError):
        pass
    versions = {}
    for mod in ("numpy", "scipy", "matplotlib"):
        try:
            versions[mod] = __import__(mod).__version__
        except ImportError:
            pass
    try:
        from importlib.metadata import version
        for dist in ("pymdptoolbox", "mdpsolver"):
            versions[dist] = version(dist)
    except Exception:
        pass
    versions["zelvanemdp"] = source_revision(build)
    info["versions"] = versions
    try:
        from threadpoolctl import threadpool_info
        info["blas"] = ", ".join(f"{p.get('internal_api')} {p.get('version')} ({p.get('num_threads')} threads)"
                                 for p in threadpool_info())
    except Exception:
        pass
    return info


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True, help="CMake build directory (ZELVANE_BUILD_BENCH=ON)")
    ap.add_argument("--quick", action="store_true", help="small models only, fewer rounds")
    ap.add_argument("--reps", type=int, default=None, help="rounds of interleaved repetitions")
    ap.add_argument("--only", nargs="*", help="model names to run, e.g. random-1e6 queues-1000x1000")
    ap.add_argument("--skip", nargs="*", choices=["scipy", "pymdptoolbox", "mdpsolver", "zelvane"],
                    help="peers (or the zelvane package's rows) to leave out")
    ap.add_argument("--no-memory", action="store_true", help="skip the memory probes")
    ap.add_argument("--cache", default=os.path.join(HERE, ".cache"), help="where generated models are kept")
    ap.add_argument("--results", default=os.path.join(HERE, "results"))
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    if args.reps is None:
        args.reps = 3 if args.quick else 5
    sys.path.insert(0, os.path.join(args.build, "python"))

    ours = C.Ours(os.path.join(args.build, "bench", "libzbench.so"))
    plan = QUICK if args.quick else FULL
    if args.only:
        plan = [p for p in plan if models.spec_name(*p) in args.only]
    started = time.perf_counter()
    runs = []
    for family, size in plan:
        runs.append(bench_model(args, ours, family, size))
    mode = "quick" if args.quick else "full"
    record = dict(mode=mode, date=datetime.datetime.now().strftime("%Y-%m-%d %H:%M"),
                  reps=args.reps, machine=machine_info(args.build), runs=runs,
                  seconds=time.perf_counter() - started)
    os.makedirs(args.results, exist_ok=True)
    tag = mode if not args.only else mode + "-" + "-".join(args.only)
    with open(os.path.join(args.results, f"{tag}.json"), "w") as f:
        json.dump(record, f, indent=1, default=float)
    print(report.ratio_table(record))
    md = report.markdown(record, plot_name=f"{tag}-sweep.png")
    with open(os.path.join(args.results, f"{tag}.md"), "w") as f:
        f.write(md)
    report.plot(record, os.path.join(args.results, f"{tag}-sweep.png"))
    log(f"results: {os.path.join(args.results, tag)}.md (+ .json, -sweep.png); total {record['seconds']:.0f} s")


if __name__ == "__main__":
    main()
