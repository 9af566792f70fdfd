"""Builds, solves, copies and loads that cannot get their memory raise
MemoryError, give back what they took, and leave the interpreter and every
other object usable.

A child interpreter runs each operation under an address-space limit a
megabyte above what it already uses (RLIMIT_AS), lifts the limit, and
reports; the parent checks the reports."""
import json

import pytest

from conftest import run_python, skip_if_sanitized

CHILD = r'''
import ctypes, gc, json, resource, tempfile
# Blocks above 128 KiB always come from the system and go back to it when
# freed (glibc's threshold otherwise grows, and freed vectors would serve
# the next operation without asking for memory).
ctypes.CDLL(None).mallopt(-3, 1 << 17)  # M_MMAP_THRESHOLD
import pyZelvaneMDP, zelvane
import numpy as np, scipy.sparse as sp

def used(key="VmSize"):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) * 1024

def limited(f, extra=1 << 20, tries=3):
    """f() under a limit `extra` bytes above the current use: "MemoryError:
    <message>" at the first failure, else "done". What a try that went
    through returned is kept meanwhile: memory the heap had left over from
    earlier work may serve one try, not all of them."""
    kept = []
    try:
        for _ in range(tries):
            resource.setrlimit(resource.RLIMIT_AS, (used() + extra, resource.RLIM_INFINITY))
            try:
                kept.append(f())
            finally:
                resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY,) * 2)
        return "done"
    except MemoryError as e:
        return "MemoryError: " + str(e)
    except Exception as e:
        return type(e).__name__ + ": " + str(e)

S = 4 * 10**6
shift = sp.csr_matrix((np.ones(S), (np.arange(S), (np.arange(S) + 1) % S)), shape=(S, S))
R = np.ones((S, 2))
model = zelvane.discounted([shift, shift], R, 0.9)
average = zelvane.average([shift, shift], R)
horizon = zelvane.finite_horizon([shift, shift], R, 3)
mdp = model.to_mdp()  # the library's per-action model, for its own operations
before = zelvane.solve(model, max_iter=3)
prefix = tempfile.mkdtemp() + "/m-"
from zelvane.petsc import IS_FILE_CLASSID, VEC_FILE_CLASSID
with open(prefix + "V.bin", "wb") as f:
    f.write(np.array([VEC_FILE_CLASSID, S], ">i4").tobytes() + before.values.astype(">f8").tobytes())
with open(prefix + "policy.bin", "wb") as f:
    f.write(np.array([IS_FILE_CLASSID, S], ">i4").tobytes() + before.policy.astype(">i4").tobytes())
policy = zelvane.solution(np.zeros(S))
report = {}

R6 = np.ones((S, 6))
# Builds of six actions, each filling more than the limit leaves; the
# memory of a failed build comes back (three failures in a row cost no
# more than one), and the threads of the fills, whose stacks do not fit
# under the tightest limit, give way to one after another.
rss = []
for extra in (1 << 20, 1 << 20, 64 << 20):
    report.setdefault("build", []).append(
        limited(lambda: zelvane.discounted([shift] * 6, R6, 0.9), extra, tries=1))
    gc.collect()
    rss.append(used("VmRSS"))
report["build rss growth"] = rss[-1] - rss[0]

# The state-major model: built from a function of blocks (its offsets and
# rewards alone exceed the limit; 64 MiB leave room for the thread that
# calls fn), loaded into memory from its folder, solved.
def ring(first, stop):
    s = np.arange(first, stop)
    return (np.arange(2 * len(s) + 1), np.stack([s, (s + 1) % S], axis=1).reshape(-1),
            np.ones(2 * len(s)), np.ones((len(s), 2)))
report["build(fn)"] = limited(lambda: zelvane.build(S, 2, ring, 0.9, progress=False), 64 << 20,
                              tries=1)
sm = zelvane.build(S, 2, ring, 0.9, progress=False)
folder = tempfile.mkdtemp() + "/sm"
zelvane.save(sm, folder)
sm_before = zelvane.solve(sm, max_iter=3)
for name, f in {
    "vi": lambda: zelvane.solve(model, max_iter=3),
    "vi per-action": lambda: zelvane.solve(mdp, max_iter=3),
    "mpi": lambda: zelvane.solve(model, method="mpi", max_iter=3),
    "ipi": lambda: zelvane.solve(model, method="ipi", max_iter=3),
    "vi-bounds threads": lambda: zelvane.solve(model, method="vi-bounds", threads=2, max_iter=3),
    "rvi": lambda: zelvane.solve(average, max_iter=3),
    "backward": lambda: zelvane.solve(horizon),
    "flat valueIteration": lambda: mdp.valueIteration(1e-3, 3),
    "policyCost": lambda: mdp.policyCost(policy, 1e-3, 3),
    "getChain": lambda: mdp.getChain(policy),
    "copy": lambda: mdp.transitions[0].copy(),
    "to_scipy": lambda: zelvane.to_scipy(mdp.transitions[0]),
    "load_petsc_solution": lambda: zelvane.load_petsc_solution(prefix, model),
    "load": lambda: zelvane.load(folder, mmap=False),
    "state-major vi": lambda: zelvane.solve(sm, max_iter=3),
    "state-major ipi": lambda: zelvane.solve(sm, method="ipi", max_iter=3),
}.items():
    report[name] = limited(f)
after = zelvane.solve(model, max_iter=3)
sm_after = zelvane.solve(zelvane.load(folder), max_iter=3)
report["same after"] = all(a.values.tobytes() == b.values.tobytes()
                           and a.policy.tobytes() == b.policy.tobytes()
                           for a, b in ((after, before), (sm_after, sm_before)))
print(json.dumps(report))
'''


@skip_if_sanitized
def test_exhausted_memory_raises_memory_error_and_leaves_everything_usable(tmp_path):
    proc = run_python(CHILD)
    assert proc.returncode == 0, proc.stderr[-3000:]
    report = json.loads(proc.stdout.strip().splitlines()[-1])
    builds = report.pop("build")
    assert all(b.startswith("MemoryError") for b in builds), builds
    assert report.pop("build rss growth") < 32 << 20
    assert report.pop("same after") is True
    for name, outcome in report.items():
        assert outcome.startswith("MemoryError"), (name, outcome)
