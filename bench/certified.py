"""Time to a certified epsilon: our solvers with bounds against Storm and
mdpsolver, on the bench models.

    python certified.py --build DIR [--quick] [--only NAME ...] [--eps 1e-4 1e-8]

Every contender must return values within epsilon of the optimum in every
state (sup norm). Ours certify that themselves (bounds on the optimal
values); the peers' own stopping rules are converted to one that implies
it:

- Storm (stormpy, discounted total reward "R=? [ Cdiscount=g ]", its value
  iteration and its policy iteration, absolute termination criterion): it
  stops on the largest change between two sweeps, so it is given the
  precision eps (1 - g) / (2 g), which bounds the error by eps / 2 for the
  usual sup-norm rule; its policy iteration is given the same precision.
  Both also run with the precision eps itself ("-raw"), which certifies
  nothing but counts wherever the values land within eps.
- mdpsolver (value iteration and modified policy iteration, standard
  updates, with parallel=False and parallel=True): it claims an
  epsilon-optimal answer for the tolerance it is given, so it is given eps.

Whatever the rule, every contender's values are compared with a reference
(our inexact policy iteration certified to eps / 1000) and the largest error
is listed: a contender whose error exceeds eps is marked as failing the
certificate. Times cover the solve only (the models are built once per
contender, outside the timing). Storm runs on one thread; mdpsolver's
parallel mode and ours with threads=2 use both cores.

This machine is a shared virtual machine: single runs vary by +-10 % or
more; the contenders run in interleaved rounds and the median is reported.
"""
import argparse
import ctypes
import datetime
import gc
import json
import os
import statistics
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import contenders as C  # noqa: E402
import models  # noqa: E402

FULL = [("forest", 10**4), ("forest", 10**5), ("forest", 10**6),
        ("random", 10**5), ("random", 10**6), ("queues", 1000)]
QUICK = [("forest", 10**4), ("forest", 10**5), ("random", 10**5), ("queues", 300)]

OURS = {"vi-bounds": 0, "gs-bounds": 1, "mpi-bounds": 2, "ipi": 3}
_dp = ctypes.POINTER(ctypes.c_double)
_ip = ctypes.POINTER(ctypes.c_int)


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def load_ours(build):
    ours = C.Ours(os.path.join(build, "bench", "libzbench.so"))
    f = ours.lib.zb_certified
    f.restype = ctypes.c_double
    f.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_double, ctypes.c_int, ctypes.c_int,
                  _dp, _ip, _dp]
    return ours


def ours_certified(ours, h, n, method, eps, threads):
    values = np.empty(n)
    policy = np.empty(n, dtype=np.int32)
    out = np.zeros(4)
    t = ours.lib.zb_certified(h, OURS[method], eps, threads, 0, values.ctypes.data_as(_dp),
                              policy.ctypes.data_as(_ip), out.ctypes.data_as(_dp))
    if t < 0:
        raise RuntimeError("no solution")
    return dict(t=t, iters=int(out[0]), sweeps=int(out[1]), gap=float(out[2]),
                certified=bool(out[3])), values


# ------------------------------------------------------------------ Storm

def storm_model(m, sign):
    """Storm's sparse MDP from the state-major arrays (rewards per choice,
    negated for a cost model so that both sides maximise)."""
    import stormpy
    n, A = m.n, m.A
    rows = np.repeat(np.arange(n * A, dtype=np.int64), np.diff(m.rowptr))
    b = stormpy.datastructures.SparseMatrixBuilder[float](n * A, n, m.nnz, True, True, n)
    b.add_next_values(rows, m.cols.astype(np.int64), m.vals,
                      np.arange(0, n * A, A, dtype=np.int64))
    del rows
    P = b.build()
    labels = stormpy.models.StateLabeling(n)
    labels.add_label("init")
    labels.add_label_to_state("init", 0)
    reward = stormpy.models.SparseRewardModel[float](
        optional_state_action_reward_vector=(m.rewards * sign).tolist())
    comp = stormpy.models.SparseModelComponents[float](
        transition_matrix=P, state_labeling=labels, reward_models={"r": reward})
    return stormpy.models.SparseMdp[float](comp)


def storm_solve(mdp, gamma, method, precision, n):
    import stormpy
    prop = stormpy.parse_properties(f"Rmax=? [ Cdiscount={gamma!r} ]")[0]
    env = stormpy.Environment()
    solver = env.solver() if callable(env.solver) else env.solver
    mm = solver.min_max() if callable(solver.min_max) else solver.min_max
    mm.method = getattr(stormpy.environments.MinMaxMethod, method)
    mm.precision = stormpy.Rational(precision)
    mm.relative_termination_criterion = False
    t0 = time.perf_counter()
    res = stormpy.model_checking(mdp, prop, only_initial_states=False, environment=env)
    t = time.perf_counter() - t0
    return dict(t=t), np.asarray(res.get_value_vector(), dtype=float)


# ------------------------------------------------------------------ rounds

def interleaved(contenders, reps, long_run=10.0):
    """Runs every contender once per round, for up to `reps` rounds (a run
    longer than long_run is not repeated, one longer than a fifth of it
    runs at most twice). Returns, per contender, the runs' numbers, the
    values of its first run, or the error that stopped it."""
    state = [dict(runs=[], values=None, skip=None, reps=reps) for _ in contenders]
    for r in range(reps):
        for (eps, name, threads, fn), st in zip(contenders, state):
            if st["skip"] or r >= st["reps"]:
                continue
            try:
                out, v = fn()
            except Exception as e:  # a peer that fails is recorded, not fatal
                st["skip"] = f"{type(e).__name__}: {str(e)[:120]}"
                continue
            st["runs"].append(out)
            if st["values"] is None:
                st["values"] = v
            if r == 0 and out["t"] > long_run:
                st["reps"] = 1
            elif r == 0 and out["t"] > long_run / 5:
                st["reps"] = min(reps, 2)
        gc.collect()
    return state


def median_of(runs):
    med = {k: statistics.median([x[k] for x in runs]) for k, v in runs[0].items()
           if isinstance(v, (int, float)) and not isinstance(v, bool)}
    for k, v in runs[0].items():
        if isinstance(v, bool):
            med[k] = all(x[k] for x in runs)
    med["reps"] = len(runs)
    return med


def bench_model(args, ours, family, size):
    m = models.load_or_make(args.cache, family, size)
    log(f"== {m.name}: {m.n} states, {m.A} actions, {m.nnz} entries")
    n, gamma = m.n, m.meta["gamma"]
    minimise = m.meta["rule"] == "min"
    sign = -1.0 if minimise else 1.0
    rec = dict(model=m.name, n=n, A=m.A, nnz=m.nnz, gamma=gamma, rule=m.meta["rule"], rows={})
    h, _ = ours.build(m)
    ours.solve(h, n, C.VI, 0.0, 1)  # lays the matrices out once, outside the timings
    tightest = min(args.eps) / 1000.0
    refrun, ref = ours_certified(ours, h, n, "ipi", tightest, 2)
    # Below a few spacings of doubles at the size of the values, times
    # 1/(1 - gamma), the bounds cannot close: the reference then stops with
    # the smallest gap it reached, which is how far it can be trusted.
    rec["reference"] = (f"ours ipi, certified to {tightest:g}" if refrun["certified"] else
                        f"ours ipi, asked for {tightest:g}, stopped at gap {refrun['gap']:.2g} "
                        "(the rounding floor of its values)")

    contenders = []
    for eps in args.eps:
        for method in args.methods:
            for threads in (1, 2):
                contenders.append((eps, f"ours.{method}", threads,
                                   lambda e=eps, me=method, th=threads: ours_certified(ours, h, n, me, e, th)))
    storm = None
    if "storm" not in args.skip:
        try:
            t0 = time.perf_counter()
            storm = storm_model(m, sign)
            rec["storm_build"] = time.perf_counter() - t0
        except MemoryError:
            rec["storm_note"] = "out of memory building Storm's model"
    if storm is not None:
        for eps in args.eps:
            prec = eps * (1.0 - gamma) / (2.0 * gamma)
            for method, name in (("VALUE_ITERATION", "storm.vi"), ("POLICY_ITERATION", "storm.pi")):
                # Converted precision (certified), and epsilon itself, which
                # counts only where the values happen to land within it.
                for p, suffix in ((prec, ""), (eps, "-raw"))[:1 if args.no_raw else 2]:
                    def run(me=method, p=p):
                        out, v = storm_solve(storm, gamma, me, p, n)
                        return out, sign * v
                    contenders.append((eps, name + suffix, 1, run))
    mdl = None
    if "mdpsolver" not in args.skip:
        try:
            _, probs, columns = C.mdpsolver_lists(m)
            _, mdl = C.mdpsolver_model(m, probs, columns, sign)
            del probs, columns
            gc.collect()
        except MemoryError:
            rec["mdpsolver_note"] = "out of memory building mdpsolver's input lists"
    if mdl is not None:
        for eps in args.eps:
            for alg in args.mdpsolver_algs:
                for threads in (1, 2):
                    def run(e=eps, a=alg, par=threads == 2):
                        zeros, first = [0.0] * n, [0] * n
                        with C.captured_stdout():
                            t0 = time.perf_counter()
                            mdl.solve(algorithm=a, tolerance=e, update="standard",
                                      initValueVector=zeros, initPolicy=first, parallel=par)
                            t = time.perf_counter() - t0
                        return dict(t=t), sign * np.asarray(mdl.getValueVector(), dtype=float)
                    contenders.append((eps, f"mdpsolver.{alg}", threads, run))

    for (eps, name, threads, fn), st in zip(contenders, interleaved(contenders, args.reps)):
        key = f"{name}@{threads}/{eps:g}"
        if not st["runs"]:
            rec["rows"][key] = dict(name=name, threads=threads, eps=eps, skip=st["skip"])
            log(f"   {key}: {st['skip']}")
            continue
        med = median_of(st["runs"])
        err = float(np.abs(st["values"] - ref).max())
        med.update(name=name, threads=threads, eps=eps, error=err, within=err <= eps)
        rec["rows"][key] = med
        log(f"   {key}: {med['t']:.4f} s, error {err:.2e}{'' if err <= eps else '  > eps!'}")
    ours.free(h)
    del storm, mdl
    gc.collect()
    return rec


def auto_method(gamma):
    """The method `auto` runs for the discount factor gamma."""
    return "vi-bounds" if gamma <= 0.9 else "ipi"


def table(record):
    """Markdown: one row per model, epsilon and thread count; our best
    method against every peer's best."""
    lines = ["| model | ε | threads | ours: best (s) | method | auto (s) | Storm best (s) | mdpsolver best (s) | ratio ours/best peer | auto/best peer |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    for run in record["runs"]:
        for eps in record["eps"]:
            for threads in (1, 2):
                rows = [r for r in run["rows"].values()
                        if r.get("eps") == eps and r.get("threads") == threads and "t" in r and r["within"]]
                mine = [r for r in rows if r["name"].startswith("ours.")]
                peers = {p: [r for r in rows if r["name"].startswith(p + ".")] for p in ("storm", "mdpsolver")}
                if threads == 2:
                    # Storm has no parallel mode: its one-thread time stands.
                    peers["storm"] = [r for r in run["rows"].values() if r.get("eps") == eps and
                                      r["name"].startswith("storm.") and "t" in r and r["within"]]
                if not mine:
                    continue
                best = min(mine, key=lambda r: r["t"])
                cells = []
                bp = None
                for p in ("storm", "mdpsolver"):
                    if peers[p]:
                        b = min(peers[p], key=lambda r: r["t"])
                        cells.append(f"{b['t']:.4f} ({b['name'].split('.')[1]})")
                        bp = b["t"] if bp is None else min(bp, b["t"])
                    else:
                        cells.append("–")
                ratio = f"{best['t'] / bp:.2f}" if bp else "–"
                # "auto" runs the method chosen for the discount factor
                # (chooseCertifiedMethod): its time is that method's row.
                picked = [r for r in mine if r["name"] == "ours." + auto_method(run["gamma"])]
                auto = f"{picked[0]['t']:.4f}" if picked else "–"
                auto_ratio = f"{picked[0]['t'] / bp:.2f}" if picked and bp else "–"
                lines.append(f"| {run['model']} | {eps:g} | {threads} | {best['t']:.4f} | "
                             f"{best['name'][5:]} | {auto} | {cells[0]} | {cells[1]} | {ratio} | {auto_ratio} |")
    return "\n".join(lines)


def detail(record):
    lines = ["| model | contender | threads | ε | time (s) | iterations | sweeps | error vs reference | within ε |",
             "|---|---|---|---|---|---|---|---|---|"]
    refs = [f"Reference for {run['model']}: {run['reference']}.  " for run in record["runs"]]
    for run in record["runs"]:
        for key, r in run["rows"].items():
            if "skip" in r:
                lines.append(f"| {run['model']} | {r['name']} | {r['threads']} | {r['eps']:g} | skipped: {r['skip']} | | | | |")
                continue
            lines.append(f"| {run['model']} | {r['name']} | {r['threads']} | {r['eps']:g} | {r['t']:.4f} | "
                         f"{int(r['iters']) if 'iters' in r else ''} | {int(r['sweeps']) if 'sweeps' in r else ''} | "
                         f"{r['error']:.2e} | {'yes' if r['within'] else 'NO'} |")
    return "\n".join(refs + [""] + lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True)
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--only", nargs="*")
    ap.add_argument("--eps", nargs="*", type=float, default=[1e-4, 1e-8])
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--skip", nargs="*", default=[], choices=["storm", "mdpsolver"])
    ap.add_argument("--no-raw", action="store_true",
                    help="time Storm at the converted precision only (no \"-raw\" rows)")
    ap.add_argument("--methods", nargs="*", default=list(OURS), choices=list(OURS),
                    help="our methods to time (default: all)")
    ap.add_argument("--cache", default=os.path.join(HERE, ".cache"))
    ap.add_argument("--results", default=os.path.join(HERE, "results"))
    ap.add_argument("--tag", default=None)
    ap.add_argument("--mdpsolver-algs", nargs="*", default=["vi", "mpi"], choices=["vi", "mpi"],
                    help="mdpsolver's algorithms to run (its vi is far slower on the queues models)")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    ours = load_ours(args.build)
    plan = QUICK if args.quick else FULL
    if args.only:
        plan = [p for p in (FULL + QUICK) if models.spec_name(*p) in args.only]
        plan = list(dict.fromkeys(plan))
    started = time.perf_counter()
    load_before = os.getloadavg()
    runs = [bench_model(args, ours, f, s) for f, s in plan]
    load_after = os.getloadavg()
    tag = args.tag or ("certified-quick" if args.quick else "certified-full")
    record = dict(date=datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), eps=args.eps,
                  reps=args.reps, runs=runs, seconds=time.perf_counter() - started)
    os.makedirs(args.results, exist_ok=True)
    with open(os.path.join(args.results, tag + ".json"), "w") as f:
        json.dump(record, f, indent=1, default=float)
    from run import machine_info
    m = machine_info(args.build)
    versions = dict(m.get("versions", {}))
    try:
        from importlib.metadata import version
        versions["stormpy"] = version("stormpy")
    except Exception:
        pass
    md = [f"# Time to a certified ε ({record['date']}, median of up to {args.reps} interleaved runs)", "",
          f"Machine: {m.get('cpu', '?')}, {m.get('cores')} cores, {m.get('memory_gib')} GiB; "
          f"load average {load_before[0]:.2f} at the start, {load_after[0]:.2f} at the end; "
          f"whole run {record['seconds']:.0f} s.  ",
          "Software: " + ", ".join(f"{k} {val}" for k, val in versions.items()) + ".", "",
          "Every time is for values within ε of the optimum in every state, checked against the reference "
          "(our inexact policy iteration certified to ε/1000, or to the gap it reached where rounding stops it short: see below). Storm is given the precision ε(1−γ)/(2γ) "
          "(absolute change rule; the \"-raw\" rows: ε itself, counted where the values land within ε), "
          "mdpsolver the tolerance ε. Storm runs on one thread; its time also "
          "stands in the two-thread rows. Shared 2-core virtual machine: runs vary by ±10 % or more.", "",
          table(record), "", "## All rows", "", detail(record), ""]
    with open(os.path.join(args.results, tag + ".md"), "w") as f:
        f.write("\n".join(md))
    print(table(record))
    log(f"results: {os.path.join(args.results, tag)}.md; total {record['seconds']:.0f} s")


if __name__ == "__main__":
    main()
