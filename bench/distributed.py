"""Distributed solves with PETSc on MPI ranks against our single-process solvers.

    make bench-distributed                       # from the top directory
    .venv/bin/python bench/distributed.py --states 100000 --rounds 1   # a quick look

Two models of S states, A actions and k successors per (state, action):
"random" (successors anywhere) and "local" (successors within +-50 states).
Every contender stops at the same certified accuracy: its values are within
epsilon of V* in every state.

- ours: the library's single-process solvers through the zelvane package
  (value iteration, Gauss-Seidel, modified policy iteration, run with
  2*epsilon, which their stopping rules turn into a distance of at most
  epsilon to V*; and "vi-bounds" with epsilon when the package has it);
  "ours best" is the fastest of them.
- petsc vi / vi-bounds / ipi: ``zelvane.distributed`` on 1 and 2 ranks
  (vi with 2*epsilon as above), time of the solve without the load.

Contenders run interleaved, round after round. The export's write speed,
the exchange volume of every rank per sweep and the per-rank throughput
are measured too; they feed the projection to larger models and more
ranks printed at the end (see bench/README.md). Results go to
bench/results/distributed.md and distributed.json.
"""
import argparse
import json
import os
import platform
import shutil
import subprocess
import sys
import time

import numpy as np
import scipy.sparse as sp

import zelvane

HERE = os.path.dirname(os.path.abspath(__file__))
SOLVER = os.path.join(os.path.dirname(zelvane.__file__), "distributed.py")


def model_arrays(kind, S, A, k, seed):
    """A list of A row-stochastic CSR matrices (rows in column order) and R."""
    rng = np.random.default_rng(seed)
    rows = np.repeat(np.arange(S), k)
    P = []
    for _ in range(A):
        if kind == "random":
            cols = rng.integers(0, S, S * k)
        else:
            cols = np.clip(rows + rng.integers(-50, 51, S * k), 0, S - 1)
        m = sp.csr_matrix((rng.exponential(size=S * k), (rows, cols)), shape=(S, S))
        m.sum_duplicates()
        m = sp.csr_matrix(sp.diags(1.0 / np.asarray(m.sum(axis=1)).ravel()) @ m)
        m.sort_indices()
        P.append(m)
    return P, rng.normal(size=(S, A))


def ghost_values(P, S, ranks):
    """Values each rank fetches from the others per sweep (largest rank)."""
    base, extra = divmod(S, ranks)
    worst = 0
    first = 0
    for r in range(ranks):
        count = base + (1 if r < extra else 0)
        cols = np.unique(np.concatenate([m.indices[m.indptr[first]:m.indptr[first + count]]
                                         for m in P]))
        worst = max(worst, int(np.count_nonzero((cols < first) | (cols >= first + count))))
        first += count
    return worst


def mpirun(ranks, prefix, method, epsilon, stem):
    # On a machine shared with other jobs, ranks pinned to a core and
    # spinning while they wait lose their time slices to the others: let
    # them move and yield. On dedicated cores these settings cost nothing.
    cmd = ["mpirun", "-n", str(ranks), "--oversubscribe", "--bind-to", "none",
           "--mca", "mpi_yield_when_idle", "1"]
    if os.geteuid() == 0:
        cmd.append("--allow-run-as-root")
    cmd += [os.environ.get("ZELVANE_MPI_PYTHON", "/usr/bin/python3"), SOLVER, prefix,
            "--epsilon", repr(epsilon), "--method", method, "--out", stem + "V.bin", "--quiet"]
    start = time.perf_counter()
    subprocess.run(cmd, check=True)
    wall = time.perf_counter() - start
    summary = json.load(open(stem + "solve.json"))
    values = zelvane.load_petsc_solution(stem).values
    return dict(seconds=summary["solve_seconds"], wall=wall, load=summary["load_seconds"],
                iterations=summary["iterations"], krylov=summary.get("krylov_iterations")), values


def ours(model, method, epsilon):
    r = zelvane.solve(model, method=method, epsilon=epsilon, max_iter=10**7)
    return dict(seconds=r.seconds, iterations=r.iterations), r.values


def run_model(kind, args, work):
    print(f"\n== {kind}: {args.states} states, {args.actions} actions, {args.successors} successors",
          flush=True)
    P, R = model_arrays(kind, args.states, args.actions, args.successors, args.seed)
    model = zelvane.discounted(P, R, args.discount, sense="min")
    nnz = sum(m.nnz for m in P)
    prefix = os.path.join(work, f"{kind}-")
    start = time.perf_counter()
    zelvane.export_petsc(model, prefix)
    write = time.perf_counter() - start
    size = os.path.getsize(prefix + "P.bin") + os.path.getsize(prefix + "g.bin")
    ghosts = ghost_values(P, args.states, 2)
    del P

    eps = args.epsilon
    own = [("vi", 2 * eps), ("gs", 2 * eps), ("mpi", 2 * eps)]
    if "vi-bounds" in zelvane.METHODS["discounted"]:
        own.append(("vi-bounds", eps))
    distributed = [(m, n) for m in ("vi", "vi-bounds", "ipi") for n in (1, 2)]
    times = {}
    values = {}
    for round_ in range(args.rounds):
        for method, e in own:
            rec, values[f"ours {method}"] = ours(model, method, e)
            times.setdefault(f"ours {method}", []).append(rec)
            print(f"  round {round_}: ours {method:9s} {rec['seconds']:8.2f} s", flush=True)
        for method, n in distributed:
            e = 2 * eps if method == "vi" else eps
            name = f"petsc {method} x{n}"
            rec, values[name] = mpirun(n, prefix, method, e, os.path.join(work, f"{kind}-out-"))
            times.setdefault(name, []).append(rec)
            print(f"  round {round_}: {name:17s} {rec['seconds']:8.2f} s "
                  f"(wall {rec['wall']:.2f} s, load {rec['load']:.2f} s)", flush=True)
    reference = values["petsc ipi x1"]
    spread = {name: float(np.max(np.abs(v - reference))) for name, v in values.items()}
    med = {name: float(np.median([r["seconds"] for r in recs])) for name, recs in times.items()}
    best_own = min((n for n in med if n.startswith("ours")), key=med.get)
    return dict(kind=kind, entries=int(nnz), write_seconds=write, write_bytes=size,
                ghosts_2_ranks=ghosts, median=med, runs=times, spread=spread, best_own=best_own)


def projection(results, args):
    """Seconds per sweep and to epsilon for a model of `entries` on `ranks`."""
    out = []
    E, K = args.project_entries, args.project_ranks
    per_rank = E / K
    S = E / (args.actions * args.successors)
    for r in results:
        vi1 = r["runs"]["petsc vi x1"][0]
        rate = r["entries"] * vi1["iterations"] / r["median"]["petsc vi x1"]  # entries/s, one rank
        compute = per_rank / rate
        if r["kind"] == "random":
            # Distinct columns a rank's rows reach outside its own block.
            fetched = S * (1 - np.exp(-per_rank / S)) * (1 - 1 / K)
        else:
            fetched = 2 * 50  # the neighbours of the block's two ends
        exchange = fetched * 8 / (args.link_gbytes * 1e9 / args.ranks_per_node)
        ipi = r["runs"]["petsc ipi x1"][0]
        vb = r["runs"]["petsc vi-bounds x1"][0]
        # Matrix products an ipi run makes: sweeps plus Krylov iterations
        # (each on one action's rows: 1/A of a sweep's entries).
        ipi_products = ipi["iterations"] + ipi["krylov"] / args.actions
        out.append(dict(kind=r["kind"], rate=rate, compute=compute, fetched=fetched,
                        exchange=exchange, sweep=compute + exchange,
                        vi_bounds=vb["iterations"] * (compute + exchange),
                        ipi=ipi_products * compute + (ipi["iterations"] + ipi["krylov"]) * exchange))
    return out


def report(results, proj, args):
    lines = [f"# Distributed solves ({time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())})", "",
             f"Machine: {platform.processor() or platform.machine()}, {os.cpu_count()} cores "
             f"(shared with other jobs while measured: timings are noisy). "
             f"{args.states} states, {args.actions} actions, {args.successors} successors, "
             f"discount {args.discount}, certified epsilon {args.epsilon}, "
             f"{args.rounds} round(s), medians.", ""]
    names = list(results[0]["median"])
    lines.append("| contender | " + " | ".join(r["kind"] for r in results) + " |")
    lines.append("|---|" + "---|" * len(results))
    for n in names:
        cells = []
        for r in results:
            it = r["runs"][n][0]["iterations"]
            cells.append(f"{r['median'][n]:.2f} s ({it} it., max dev {r['spread'][n]:.1e})")
        lines.append(f"| {n} | " + " | ".join(cells) + " |")
    lines.append("")
    for r in results:
        m = r["median"]
        lines.append(
            f"- {r['kind']}: export {r['write_bytes'] / 1e6:.0f} MB in {r['write_seconds']:.2f} s "
            f"({r['write_bytes'] / 1e6 / r['write_seconds']:.0f} MB/s); "
            f"2 ranks fetch {r['ghosts_2_ranks']} values per sweep each; "
            f"ours best {r['best_own']} {m[r['best_own']]:.2f} s; "
            f"vi 1 -> 2 ranks x{m['petsc vi x1'] / m['petsc vi x2']:.2f}, "
            f"vi-bounds x{m['petsc vi-bounds x1'] / m['petsc vi-bounds x2']:.2f}, "
            f"ipi x{m['petsc ipi x1'] / m['petsc ipi x2']:.2f}; "
            f"ipi x2 vs ours best: {m[r['best_own']] / m['petsc ipi x2']:.2f}x")
    lines += ["", f"Projection to {args.project_entries:.0e} entries on {args.project_ranks} ranks "
              f"({args.ranks_per_node} per node, {args.link_gbytes} GB/s per node):", ""]
    for p in proj:
        lines.append(
            f"- {p['kind']}: {p['rate'] / 1e6:.0f} M entries/s per rank, sweep "
            f"{p['compute']:.2f} s compute + {p['exchange']:.3f} s exchange "
            f"({p['fetched'] / 1e6:.2f} M values per rank); vi-bounds {p['vi_bounds']:.0f} s, "
            f"ipi {p['ipi']:.0f} s to epsilon")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--states", type=int, default=10**6)
    parser.add_argument("--actions", type=int, default=4)
    parser.add_argument("--successors", type=int, default=5)
    parser.add_argument("--discount", type=float, default=0.95)
    parser.add_argument("--epsilon", type=float, default=1e-6)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--seed", type=int, default=11)
    parser.add_argument("--models", default="random,local")
    parser.add_argument("--work", default=os.path.join(HERE, ".cache", "distributed"))
    parser.add_argument("--project-entries", type=float, default=1e10)
    parser.add_argument("--project-ranks", type=int, default=64)
    parser.add_argument("--ranks-per-node", type=int, default=16)
    parser.add_argument("--link-gbytes", type=float, default=12.5,
                        help="network bandwidth of a node, GB/s (12.5: 100 Gb/s)")
    args = parser.parse_args()
    if shutil.which("mpirun") is None:
        sys.exit("mpirun is missing: apt-get install openmpi-bin python3-petsc4py-real python3-mpi4py")
    os.makedirs(args.work, exist_ok=True)
    results = [run_model(kind, args, args.work) for kind in args.models.split(",")]
    proj = projection(results, args)
    text = report(results, proj, args)
    print("\n" + text)
    os.makedirs(os.path.join(HERE, "results"), exist_ok=True)
    with open(os.path.join(HERE, "results", "distributed.md"), "w") as f:
        f.write(text)
    with open(os.path.join(HERE, "results", "distributed.json"), "w") as f:
        json.dump(dict(args=vars(args), results=results, projection=proj), f, indent=1)


if __name__ == "__main__":
    main()
