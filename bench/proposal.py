"""What a change of loop structure in the solvers would gain.

    python proposal.py --build DIR [model ...]      (default: all quick models)

Times, per sweep, the library's value iteration, the sweep of
cpp/zbench.cpp's zb_proposed_vi (the same operations in the same order,
written for sets that walk in index order, with the rule's comparison fixed
at compile time) and the fused reference loop, on the library's own model;
checks that the proposal gives the library's values and policy bit for bit.
"""
import argparse
import ctypes
import os
import statistics
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import contenders as C  # noqa: E402
import models  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True)
    ap.add_argument("--cache", default=os.path.join(HERE, ".cache"))
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("models", nargs="*", default=["forest-1e6", "random-1e5", "queues-1000x1000", "random-1e6"])
    args = ap.parse_args()
    known = {models.spec_name(f, s): (f, s) for f in ("forest", "random") for s in (10**4, 10**5, 10**6)}
    known.update({models.spec_name("queues", s): ("queues", s) for s in (300, 1000)})
    o = C.Ours(os.path.join(os.path.abspath(args.build), "bench", "libzbench.so"))
    lib = o.lib
    lib.zb_proposed_vi.restype = ctypes.c_double
    lib.zb_proposed_vi.argtypes = [ctypes.c_void_p, ctypes.c_double, ctypes.c_int, ctypes.c_double,
                                   ctypes.c_int, C._dp, C._ip, C._ip]
    print(f"{'model':>18} {'library':>10} {'proposal':>10} {'fused':>10} {'lib/fused':>9} {'prop/fused':>10}  same bits")
    for name in args.models:
        m = models.load_or_make(args.cache, *known[name])
        h, _ = o.build(m)
        mn = int(m.meta["rule"] == "min")
        gamma, eps = m.meta["gamma"], m.meta["epsilon"]

        def prop(e, mi):
            it = ctypes.c_int()
            V = np.empty(m.n)
            p = np.empty(m.n, dtype=np.int32)
            t = lib.zb_proposed_vi(h, gamma, mn, e, mi, C._ptr(V, C._dp), C._ptr(p, C._ip), ctypes.byref(it))
            return t, it.value, V, p

        _, _, V1, p1 = o.solve(h, m.n, C.VI, eps, 100000, keep=True)
        _, _, V2, p2 = prop(eps, 100000)
        same = np.array_equal(V1.view(np.int64), V2.view(np.int64)) and np.array_equal(p1, p2)
        t2, _, _, _ = o.fused(m, 0.0, 2)
        K = int(min(200, max(3, 0.8 / max(t2, 1e-6))))
        runs = {"lib": [], "prop": [], "fused": []}
        for _ in range(args.reps):
            a = o.solve(h, m.n, C.VI, 0.0, 2)[0]
            b = o.solve(h, m.n, C.VI, 0.0, 2 + K)[0]
            runs["lib"].append((b - a) / K)
            a, b = prop(0.0, 2)[0], prop(0.0, 2 + K)[0]
            runs["prop"].append((b - a) / K)
            a, b = o.fused(m, 0.0, 2)[0], o.fused(m, 0.0, 2 + K)[0]
            runs["fused"].append((b - a) / K)
        med = {k: statistics.median(v) for k, v in runs.items()}
        print(f"{name:>18} {med['lib'] * 1e3:8.2f}ms {med['prop'] * 1e3:8.2f}ms {med['fused'] * 1e3:8.2f}ms "
              f"{med['lib'] / med['fused']:9.2f} {med['prop'] / med['fused']:10.2f}  {'yes' if same else 'NO'}",
              flush=True)
        o.free(h)
        del m


if __name__ == "__main__":
    main()
