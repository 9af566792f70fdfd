"""Tables and plot of a benchmark record (the dictionary run.py builds)."""
import math

TARGET_MODEL = "random-1e6"


def _get(run, task, key="t"):
    r = run["results"].get(task, {})
    v = r.get(key)
    return v if isinstance(v, (int, float)) and not (isinstance(v, float) and math.isnan(v)) else None


def _skip(run, task):
    return run["results"].get(task, {}).get("skip")


def _ratio(a, b):
    return a / b if a is not None and b else None


def _fmt_t(t):
    if t is None:
        return "–"
    if t >= 100:
        return f"{t:.0f} s"
    if t >= 1:
        return f"{t:.2f} s"
    if t >= 1e-3:
        return f"{t * 1e3:.3g} ms"
    return f"{t * 1e6:.3g} µs"


def _fmt_r(r):
    return "–" if r is None else f"{r:.2f}"


def _fmt_n(x):
    return f"{x:.3g}" if x < 1e4 else f"{x:.2e}".replace("e+0", "e").replace("e+", "e")


def best_ours(run):
    """(name, seconds) of our fastest solver to epsilon."""
    cands = [(k, _get(run, "ours." + k)) for k in ("vi", "gs", "mpi")]
    cands = [c for c in cands if c[1] is not None]
    return min(cands, key=lambda c: c[1]) if cands else (None, None)


def tool_total(run, kind):
    return _get(run, f"pymdptoolbox.{kind}", "t")


def best_tool(run):
    cands = [(k, tool_total(run, k)) for k in ("vi", "mpi", "gs")]
    cands = [c for c in cands if c[1] is not None]
    return min(cands, key=lambda c: c[1]) if cands else (None, None)


def best_msolver(run):
    cands = [(k, _get(run, f"mdpsolver.{k}")) for k in ("vi", "mpi")]
    cands = [c for c in cands if c[1] is not None]
    return min(cands, key=lambda c: c[1]) if cands else (None, None)


def peak_per_entry(run, solver):
    mem = run.get("memory", {}).get(solver, {})
    if "peak" not in mem:
        return None
    return (mem["peak"] - mem["base"]) / mem["nnz"]


def build_rate(run, task):
    t = _get(run, task)
    return run["nnz"] / t if t else None


def _other_orders(run):
    """The build rates in the other fill orders, when measured."""
    rates = [(name, build_rate(run, f"ours.build.cpp.{key}"))
             for name, key in (("by action", "byaction"), ("out of turn", "outofturn"))]
    rates = [f"{name} {r / 1e6:.0f}" for name, r in rates if r is not None]
    return f"; {', '.join(rates)} M/s" if rates else ""


def ratio_table(record):
    """The ratios, as plain text for the terminal."""
    head = ["model", "entries", "sweep/fused", "sweep/scipy", "sweep/toolbox", "sweep/mdpsolver*",
            "to-eps/scipy", "to-eps/toolbox", "to-eps/mdpsolver*", "B/entry", "build C++ M/s", "build Py M/s"]
    rows = []
    for run in record["runs"]:
        so = _get(run, "ours.sweep")
        _, bo = best_ours(run)
        _, bt = best_tool(run)
        _, bm = best_msolver(run)
        peak = peak_per_entry(run, "vi")
        rc = build_rate(run, "ours.build.cpp")
        rp = build_rate(run, "ours.build.py")
        rows.append([run["model"], _fmt_n(run["nnz"]),
                     _fmt_r(_ratio(so, _get(run, "fused.sweep"))),
                     _fmt_r(_ratio(so, _get(run, "scipy.sweep"))),
                     _fmt_r(_ratio(so, _get(run, "pymdptoolbox.vi", "sweep"))),
                     _fmt_r(_ratio(so, _get(run, "mdpsolver.vi", "sweep"))),
                     _fmt_r(_ratio(bo, _get(run, "scipy.vi"))),
                     _fmt_r(_ratio(bo, bt)),
                     _fmt_r(_ratio(bo, bm)),
                     "–" if peak is None else f"{peak:.1f}",
                     "–" if rc is None else f"{rc / 1e6:.0f}",
                     "–" if rp is None else f"{rp / 1e6:.1f}"])
    widths = [max(len(h), *(len(r[i]) for r in rows)) for i, h in enumerate(head)]
    lines = ["Ratios ours / peer (below 1: ours is faster or smaller). "
             "to-eps: our fastest solver against the peer's fastest, construction included; "
             "* mdpsolver runs on every core.",
             "  ".join(h.rjust(w) for h, w in zip(head, widths))]
    lines += ["  ".join(c.rjust(w) for c, w in zip(r, widths)) for r in rows]
    return "\n".join(lines)


def _table(head, rows):
    out = ["| " + " | ".join(head) + " |", "|" + "|".join("---" for _ in head) + "|"]
    out += ["| " + " | ".join(str(c) for c in r) + " |" for r in rows]
    return "\n".join(out)


def _with_iters(run, task):
    t = _get(run, task)
    if t is None:
        s = _skip(run, task)
        return "skipped" if s else "–"
    k = _get(run, task, "iters")
    return f"{_fmt_t(t)} ({k:.0f})" if k is not None else _fmt_t(t)


def markdown(record, plot_name):
    m = record["machine"]
    v = m.get("versions", {})
    lines = [f"# Benchmark run ({record['mode']}), {record['date']}", ""]
    lines.append(f"Machine: {m.get('cpu', '?')}, {m.get('cores')} cores, {m.get('memory_gib')} GiB, "
                 f"L2 {m.get('L2 cache', '?')}, L3 {m.get('L3 cache', '?')}; {m.get('os', '')}.  ")
    lines.append(f"Software: {m.get('compiler', '')}; Python {m.get('python')}; "
                 + ", ".join(f"{k} {val}" for k, val in v.items()) + ".  ")
    if m.get("blas"):
        lines.append(f"BLAS: {m['blas']}.  ")
    lines.append(f"Medians of up to {record['reps']} interleaved rounds (runs longer than 10 s once); "
                 f"whole run {record['seconds']:.0f} s. Single-threaded except mdpsolver (all cores); "
                 "our builds hand page requests to a second thread, and a large matrix filled out of "
                 "turn is packed on two.")
    lines.append("")

    lines.append("## Per sweep, memory and model build")
    lines.append("")
    lines.append("Sweep: one value-iteration sweep over every state and action, steady state (ours: per-call "
                 "set-up left out, shown apart). Peak: resident bytes of a fresh process while solving (model "
                 "included, input streamed from disk) per stored transition entry, for value iteration / "
                 "Gauss-Seidel / modified policy iteration. Model: bytes held by the transition and reward "
                 "matrices after the first solve. Build: sets, matrices filled with setEntry, reward, model; state by "
                 "state (all actions of a state), then the same build action by action and out of turn (entry k "
                 "of every row, then entry k + 1).")
    lines.append("")
    head = ["model", "states", "entries", "ours", "fused C++", "ours/fused", "SciPy", "ours/SciPy",
            "toolbox VI", "mdpsolver VI*", "set-up/call", "peak B/entry", "model B/entry", "build C++",
            "build Python"]
    rows = []
    for run in record["runs"]:
        so = _get(run, "ours.sweep")
        sf = _get(run, "fused.sweep")
        ss = _get(run, "scipy.sweep")
        peaks = [peak_per_entry(run, s) for s in ("vi", "gs", "mpi")]
        rc = build_rate(run, "ours.build.cpp")
        rp = build_rate(run, "ours.build.py")
        rows.append([run["model"], _fmt_n(run["n"]), _fmt_n(run["nnz"]), _fmt_t(so), _fmt_t(sf),
                     _fmt_r(_ratio(so, sf)), _fmt_t(ss), _fmt_r(_ratio(so, ss)),
                     _fmt_t(_get(run, "pymdptoolbox.vi", "sweep")),
                     _fmt_t(_get(run, "mdpsolver.vi", "sweep")),
                     _fmt_t(_get(run, "ours.sweep", "setup")),
                     " / ".join("–" if p is None else f"{p:.1f}" for p in peaks),
                     f"{run['storage_bytes'] / run['nnz']:.1f}" if run.get("storage_bytes") else "–",
                     "–" if rc is None else f"{_fmt_t(_get(run, 'ours.build.cpp'))} ({rc / 1e6:.0f} M/s)"
                     + _other_orders(run),
                     "–" if rp is None else f"{_fmt_t(_get(run, 'ours.build.py'))} ({rp / 1e6:.1f} M/s)"])
    lines.append(_table(head, rows))
    lines.append("")

    zruns = [run for run in record["runs"] if _get(run, "zelvane.build") is not None]
    if zruns:
        lines.append("## Models from arrays (zelvane)")
        lines.append("")
        lines.append("zelvane.discounted: the whole model (checks of every entry, matrices, rewards, sets) "
                     "from one SciPy CSR matrix per action, end to end. SciPy: the same CSR matrices made "
                     "from COO triples. values + policy: zelvane.values and zelvane.policy of a solution "
                     "covering every state.")
        lines.append("")
        head = ["model", "states", "entries", "SciPy COO → CSR", "zelvane.discounted", "zelvane / SciPy",
                "values + policy"]
        rows = []
        for run in zruns:
            zb, sc = _get(run, "zelvane.build"), _get(run, "scipy.build.coo")
            rz = build_rate(run, "zelvane.build")
            rows.append([run["model"], _fmt_n(run["n"]), _fmt_n(run["nnz"]), _fmt_t(sc),
                         f"{_fmt_t(zb)} ({rz / 1e6:.0f} M/s)", _fmt_r(_ratio(zb, sc)),
                         _fmt_t(_get(run, "zelvane.read"))])
        lines.append(_table(head, rows))
        lines.append("")

    lines.append("## Time to epsilon")
    lines.append("")
    lines.append("Seconds (iterations). Ours and SciPy/fused stop when the sweep distance is at most "
                 "(1-γ)ε/(2γ); the peers use their own rules with the same ε. toolbox = pymdptoolbox: "
                 "construction + run(); mdpsolver: solve() on a model made beforehand (making its input "
                 "lists and model shown apart). Best ours / best peer includes the peer's construction.")
    lines.append("")
    head = ["model", "γ", "ε", "ours VI", "ours GS", "ours MPI", "fused VI", "SciPy VI",
            "toolbox VI (constr.)", "toolbox MPI (constr.)", "mdpsolver VI*", "mdpsolver MPI*",
            "mdpsolver input + model", "best ours / toolbox", "best ours / mdpsolver*"]
    rows = []
    for run in record["runs"]:
        bo_name, bo = best_ours(run)
        _, bt = best_tool(run)
        _, bm = best_msolver(run)

        def tool(kind):
            t = _get(run, f"pymdptoolbox.{kind}")
            if t is None:
                return "skipped" if _skip(run, f"pymdptoolbox.{kind}") else "–"
            return f"{_fmt_t(t)} ({_get(run, f'pymdptoolbox.{kind}', 'iters'):.0f}; " \
                   f"{_fmt_t(_get(run, f'pymdptoolbox.{kind}', 'construct'))})"
        ml = run.get("mdpsolver_lists")
        mm = run.get("mdpsolver_model")
        rows.append([run["model"], run["gamma"], run["epsilon"],
                     _with_iters(run, "ours.vi"), _with_iters(run, "ours.gs"), _with_iters(run, "ours.mpi"),
                     _with_iters(run, "fused.vi"), _with_iters(run, "scipy.vi"), tool("vi"), tool("mpi"),
                     _with_iters(run, "mdpsolver.vi"), _with_iters(run, "mdpsolver.mpi"),
                     "–" if ml is None else f"{_fmt_t(ml)} + {_fmt_t(mm)}",
                     f"{_fmt_r(_ratio(bo, bt))} ({bo_name})" if bo_name else "–",
                     _fmt_r(_ratio(bo, bm))])
    lines.append(_table(head, rows))
    lines.append("")

    tgt = [r for r in record["runs"] if r["model"] == TARGET_MODEL]
    if tgt:
        run = tgt[0]
        so, sf, ss = _get(run, "ours.sweep"), _get(run, "fused.sweep"), _get(run, "scipy.sweep")
        bo_name, bo = best_ours(run)
        _, bt = best_tool(run)
        _, bm = best_msolver(run)
        peak = max((p for p in (peak_per_entry(run, s) for s in ("vi", "gs", "mpi")) if p is not None), default=None)
        rc = build_rate(run, "ours.build.cpp")

        def ok(c):
            return "met" if c else "**missed**"
        lines.append(f"## Targets on {TARGET_MODEL} (single-threaded)")
        lines.append("")
        rows = [
            ["sweep ≤ 1.2 × fused loop", _fmt_r(_ratio(so, sf)), ok(so and sf and so <= 1.2 * sf)],
            ["sweep ≤ SciPy per-action loop", _fmt_r(_ratio(so, ss)), ok(so and ss and so <= ss)],
            [f"fastest ours ({bo_name}) ahead of pymdptoolbox, construction included", _fmt_r(_ratio(bo, bt)),
             ok(bo and bt and bo < bt) if bt is not None or not _skip(run, "pymdptoolbox.vi")
             else "met: pymdptoolbox does not run at this size (" + _skip(run, "pymdptoolbox.vi") + ")"],
            ["ratio to mdpsolver (both cores), as measured", _fmt_r(_ratio(bo, bm)), "reported"],
            ["peak ≤ 16 bytes per stored entry while solving", "–" if peak is None else f"{peak:.1f} B",
             ok(peak is not None and peak <= 16)],
            ["build from C++ ≥ 50 M entries/s", "–" if rc is None else f"{rc / 1e6:.0f} M/s",
             ok(rc is not None and rc >= 50e6)],
        ]
        zb, sc, zr = _get(run, "zelvane.build"), _get(run, "scipy.build.coo"), _get(run, "zelvane.read")
        if zb is not None:
            rz = build_rate(run, "zelvane.build")
            rows += [
                ["zelvane.discounted from SciPy CSR ≥ 50 M entries/s", f"{rz / 1e6:.0f} M/s", ok(rz >= 50e6)],
                ["zelvane.discounted ≤ 2 × SciPy COO → CSR", _fmt_r(_ratio(zb, sc)),
                 ok(sc is not None and zb <= 2 * sc)],
                ["zelvane values + policy of every state < 10 ms", _fmt_t(zr), ok(zr is not None and zr < 0.01)],
            ]
        lines.append(_table(["target", "measured", ""], rows))
        lines.append("")

    lines.append("## Checks and notes")
    lines.append("")
    lines.append("Iteration counts differ by design: our solvers and the SciPy loop stop on the largest change "
                 "of a sweep, at (1-γ)ε/(2γ); pymdptoolbox and mdpsolver stop on the span of the change and "
                 "mdpsolver then corrects its values (Puterman, eq. 6.6.12), which needs far fewer sweeps on "
                 "fast-mixing models. The value errors below show what each stopping rule delivered. "
                 "mdpsolver is given zero values and policy 0 at every solve (its model object otherwise "
                 "starts from its previous solution).")
    lines.append("")
    for run in record["runs"]:
        ch = run.get("checks", {})
        parts = []
        for key, text in (("fused_same", "fused loop = our value iteration bit for bit"),
                          ("scipy_same", "SciPy values = ours bit for bit"),
                          ("py_same", "model built from Python solves bit for bit like the C++ one")):
            if key in ch:
                parts.append(f"{text}: {'yes' if ch[key] else '**no**'}")
        err = run.get("value_error", {})
        if err:
            parts.append("largest value error against a tight reference: "
                         + ", ".join(f"{k} {e:.2g}" for k, e in err.items()))
        skips = [f"{k}: {r['skip']}" for k, r in run["results"].items() if "skip" in r]
        if skips:
            parts.append("skipped: " + "; ".join(skips))
        parts += run.get("notes", [])
        lines.append(f"- {run['model']}: " + "; ".join(parts) + ".")
    lines.append("")
    lines.append(f"![time per sweep against stored entries]({plot_name})")
    lines.append("")
    return "\n".join(lines)


def plot(record, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    series = [("ours", "ours.sweep", "t"), ("fused C++ loop", "fused.sweep", "t"),
              ("SciPy per-action CSR", "scipy.sweep", "t"), ("pymdptoolbox VI", "pymdptoolbox.vi", "sweep"),
              ("mdpsolver VI (all cores)", "mdpsolver.vi", "sweep")]
    markers = {"forest": "o", "random": "s", "shortrows": "D", "queues": "^"}
    fig, ax = plt.subplots(figsize=(7.5, 5.5))
    for label, task, key in series:
        pts = sorted((run["nnz"], _get(run, task, key), run["family"]) for run in record["runs"]
                     if _get(run, task, key) is not None)
        if not pts:
            continue
        line, = ax.plot([p[0] for p in pts], [p[1] for p in pts], "-", alpha=0.5, label=label)
        for x, y, fam in pts:
            ax.plot([x], [y], markers.get(fam, "o"), color=line.get_color())
    for fam, mk in markers.items():
        ax.plot([], [], mk, color="gray", label=f"model: {fam}")
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("stored transition entries")
    ax.set_ylabel("time per value-iteration sweep (s)")
    ax.set_title(f"Time per sweep ({record['mode']} run, {record['date']})")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
