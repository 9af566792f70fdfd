"""Random call sequences over the zelvane package's public functions, with
hostile arguments: builders given arrays of every wrong shape, type and
content (NaN, infinities, rows that are no distributions, sizes of a
million states, non-contiguous and big-endian arrays), solves with every
method and option (callbacks that stop, raise or return nonsense), the
pointer objects (streams, set arrays, freed arrays), PETSc exports and
solutions, saves and loads of models (some damaged on purpose). Run as
`python fuzz_package.py SEED CALLS LOG` by test_fuzz.py, like
fuzz_calls.py (whose logging, child and replay it shares): every call is
written to LOG before it runs, and an exception is a fine answer; only a
signal is a fault.
"""
import re
import sys

import fuzz_calls

# Statements run once before the calls (the replay's head): imports, a
# scratch folder, and helpers the calls use.
HEAD = r'''import io, math, os, tempfile
import numpy as np, scipy.sparse as sp
import pyZelvaneMDP as z, zelvane
nan, inf = math.nan, math.inf
scratch = tempfile.mkdtemp(prefix="zelvane-fuzz-")
def attempt(call):
    try:
        return call()
    except Exception:
        return None
def quietly(f, *args, **kwargs):
    with zelvane.quiet():
        return f(*args, **kwargs)
def captured(f, *args, **kwargs):
    with zelvane.captured() as out:
        f(*args, **kwargs)
    return out.stdout
def write_solution(prefix, result):
    from zelvane.petsc import IS_FILE_CLASSID, VEC_FILE_CLASSID
    v, p = np.ravel(result.values), np.ravel(result.policy)
    with open(prefix + "V.bin", "wb") as f:
        f.write(np.array([VEC_FILE_CLASSID, v.size], ">i4").tobytes() + v.astype(">f8").tobytes())
    with open(prefix + "policy.bin", "wb") as f:
        f.write(np.array([IS_FILE_CLASSID, p.size], ">i4").tobytes() + p.astype(">i4").tobytes())
    return prefix
def spoil(path, offset, value):
    files = sorted(os.listdir(path)) if os.path.isdir(path) else [""]
    name = os.path.join(path, files[offset % len(files)]) if files[0] else path
    raw = bytearray(open(name, "rb").read())
    if raw:
        raw[offset % len(raw)] ^= value
        open(name, "wb").write(bytes(raw[:len(raw) - offset % 3]))
    return path
def ring(n, a, bad=None):
    def fn(first, stop):
        s = np.arange(first, stop)
        k = stop - first
        indices = np.stack([s, (s + 1) % n] * a, axis=1).reshape(-1)[:2 * k * a]
        indptr = np.arange(0, 2 * k * a + 1, 2)
        data = np.full(indices.size, 0.5)
        rewards = np.ones((k, a))
        if bad == "nan":
            data[0] = nan
        elif bad == "column":
            indices[-1] = n
        elif bad == "shape":
            rewards = rewards[:, :1]
        elif bad == "raise":
            raise RuntimeError("fn refuses")
        elif bad == "none":
            return None
        elif bad == "offsets":
            indptr = indptr[::-1].copy()
        return indptr, indices, data, rewards
    return fn
'''

SIZES = [1, 2, 3, 4]
FLOATS = ["0.9", "0.0", "0.5", "1.0", "-0.1", "1.5", "nan", "inf", "-inf", "1e-300", "0.999999999",
          "'0.9'", "None", "True", "2**64", "np.float32(0.5)", "np.array([0.9])"]
EPSILONS = ["1e-8", "1e-3", "0.0", "-1.0", "nan", "inf", "1e-320", "'x'", "None", "10**400"]
ITERS = ["0", "1", "3", "100", "10**4", "-1", "2**31", "2**63", "1.5", "None", "'5'"]
SENSES = ["'max'", "'min'", "'MAX'", "''", "None", "1"]
METHODS = ["'vi'", "'gs'", "'mpi'", "'rvi'", "'mpi-aa'", "'backward'", "'vi-bounds'", "'gs-bounds'",
           "'mpi-bounds'", "'ipi'", "'auto'", "'nope'", "None", "3"]
PATHS = ['os.path.join(scratch, "c.txt")', 'scratch', '"/nonexistent/x"', 'None', '3']
MODES = ['"w"', '"r"', '"a"', '"q"', '""', 'None']
SOLUTION_PREFIXES = ['"e0-"', '"e1-"', '"nothing-"']
SPOILT = ['"m0"', '"m1"', '"e0-P.bin"', '"e1-g.bin"', '"e0-V.bin"', '"e1-policy.bin"']
CALLBACKS = ["None", "lambda *a: False", "lambda *a: True", "lambda *a: 1 / 0", "lambda *a: None",
             "lambda *a: 'x'", "'not callable'", "lambda: 0"]


class PackageFuzzer(fuzz_calls.Fuzzer):
    def fixtures(self):
        for line in HEAD.splitlines():
            self.emit(line)
        exec(HEAD, self.env)

    # ---------------------------------------------------------- values
    def choice(self, seq):
        return self.rng.choice(seq)

    def kind(self, *kinds):
        """A pooled value of one of the kinds, or None."""
        names = [n for n, v in self.pool if type(v).__name__ in kinds]
        return self.choice(names) if names else "None"

    def models(self):
        return [n for n, v in self.pool if type(v).__name__ in
                ("discountedMDP", "averageMDP", "totalRewardMDP", "finiteHorizonMDP",
                 "finiteHorizonDiscountedMDP", "StateMajorModel")]

    def model(self):
        names = self.models()
        return self.choice(names) if names and self.rng.random() < 0.93 else self.choice(
            ["None", "'model'", "np.zeros(3)", self.kind("sparseMatrix")])

    def P(self, S, A):
        """Transitions for S states and A actions, now and then hostile."""
        base = f"np.full(({A}, {S}, {S}), 1.0 / {S})"
        fine = [base, f"[sp.csr_matrix(np.eye({S}))] * {A}", f"np.eye({S})[None].repeat({A}, 0)",
                f"np.roll(np.eye({S}), 1, 1)[None].repeat({A}, 0)"]
        if self.rng.random() < 0.7:
            return self.choice(fine)
        return self.choice([
            f"[np.eye({S}), sp.csr_matrix(np.eye({S}))]",
            f"np.eye({S})",
            f"np.zeros(({A}, {S}, {S} + 1))",
            f"np.zeros(({A}, {S}, {S}, 1))",
            "np.zeros((1, 0, 0))", "[]", "[[]]", "None", "'P'", "3.0",
            f"{base}.astype(np.float32)", f"{base}.astype(np.int64)", f"{base}.astype(bool)",
            f"{base}.astype(complex)", f"{base}.astype(object)", f"{base}.astype('U3')",
            f"{base}.astype('>f8')", f"np.asfortranarray({base})",
            f"np.full(({A}, {2 * S}, {2 * S}), 1.0 / {S})[:, ::2, ::2]",
            f"np.where(np.eye({S}) > 0, nan, 0.0)[None].repeat({A}, 0)",
            f"np.where(np.eye({S}) > 0, inf, 0.0)[None].repeat({A}, 0)",
            f"-{base}", f"2 * {base}",
            f"[sp.csr_matrix(({10**6}, {10**6}))] * {A}",
            f"[sp.identity({10**5}, format='csr')] * {A}",
            f"[sp.csr_matrix(({S}, {S}))] * {A}",
            "[sp.csr_matrix((2**31, 2**31))]",
        ])

    def R(self, S, A):
        if self.rng.random() < 0.7:
            return self.choice([f"np.ones(({S}, {A}))", f"np.arange({S * A}.0).reshape({S}, {A})",
                                f"np.ones({S})", f"np.ones(({A}, {S}, {S}))"])
        return self.choice([
            f"np.full(({S}, {A}), nan)", f"np.full(({S}, {A}), -inf)",
            f"np.ones(({S}, {A}), dtype=complex)", f"np.ones(({S}, {A}), dtype=object)",
            f"sp.csr_matrix(np.ones(({S}, {A})))", f"[np.ones(({S}, {S}))] * {A}", "None", "'R'",
            "np.ones(())", f"np.ones(({S}, {A}))[:, ::-1]", f"np.ones(({S}, {A}), dtype='>f8')",
            f"np.zeros(({10**6}, {A}))", f"np.zeros(({10**5}, {A}))", f"-0.0 * np.ones(({S}, {A}))",
            f"np.ones(({S + 1}, {A}))",
        ])

    def PR(self):
        S, A = self.choice(SIZES), self.choice(SIZES[:3])
        P = self.P(S, A)
        if "10**5" in P or "10**6" in P:
            S = 10**5 if "10**5" in P else 10**6
        return P, self.R(S, A)

    def discount(self):
        return self.choice(["0.9", "0.5", "0.0"]) if self.rng.random() < 0.7 else self.choice(FLOATS)

    def sets(self, which):
        return self.choice(["None", "None", "None", "z.zelvaneInterval(0, 2)", "z.zelvaneInterval(0, 0)",
                            self.kind("zelvaneInterval", "zelvaneBox"), "'set'", "3"])

    def solution(self):
        return self.choice([self.kind("feedbackSolutionMDP", "nonStationarySolutionMDP"), "None",
                            "zelvane.solution(np.zeros(3))", "'sol'"])

    # ------------------------------------------------------ operations
    def op(self):
        r = self.rng
        ops = {
            "discounted": lambda: f"zelvane.discounted({', '.join(self.PR())}, {self.discount()}, "
                                  f"sense={self.choice(SENSES)}, states={self.sets(0)}, "
                                  f"actions={self.sets(1)}, check={self.choice(['True', 'False'])})",
            "average": lambda: f"zelvane.average({', '.join(self.PR())}, check={self.choice(['True', 'False'])})",
            "total": lambda: f"zelvane.total({', '.join(self.PR())}, sense={self.choice(SENSES)})",
            "finite": lambda: f"zelvane.finite_horizon({', '.join(self.PR())}, "
                              f"{self.choice(['1', '3', '0', '-1', '2**31 - 1', '2**31', 'True', '2.5'])}, "
                              f"discount={self.choice(['None', self.discount()])})",
            "state_major": lambda: f"zelvane.state_major({', '.join(self.PR())}, {self.discount()}, "
                                   f"criterion={self.choice(['discounted', 'discounted', 'average', 'total', 'x'])!r}, "
                                   f"check={self.choice(['True', 'False', 'None'])})",
            "build": lambda: f"zelvane.build({self.choice(['4', '4', '4', '0', '-1', '10**5', '2**40', '2.0'])}, "
                             f"{self.choice(['2', '2', '1', '0'])}, ring(4, 2, "
                             f"{self.choice(['None', 'None', 'nan', 'column', 'shape', 'raise', 'none', 'offsets'])!r}), "
                             f"{self.discount()}, threads={self.choice(['0', '1', '3', '-1'])}, "
                             f"block={self.choice(['None', '1', '3', '0', '-5'])}, progress=False)",
            "solve": lambda: self.solve(),
            "solve-quiet": lambda: f"quietly(zelvane.solve, {self.model()}, "
                                   f"method={self.choice(METHODS)}, max_iter=50)",
            "matrix": lambda: f"zelvane.matrix({self.choice([self.PR()[0] + '[0]', self.PR()[1], 'np.eye(3)'])})",
            "to_scipy": lambda: f"zelvane.to_scipy({self.kind('sparseMatrix')})",
            "values": lambda: f"zelvane.values({self.solution()})",
            "policy": lambda: f"zelvane.policy({self.solution()})",
            "solution": lambda: f"zelvane.solution({self.choice(['np.zeros(3)', 'np.full(2, nan)', '[1, 2]', 'np.zeros((2, 2))', 'None', 'np.zeros(0)'])}, "
                                f"{self.choice(['None', 'np.zeros(3, int)', '[0, 1]', 'np.full(3, -1)', 'np.array([2**40] * 3)', 'np.zeros(3)'])})",
            "set_array": lambda: f"zelvane.set_array({self.choice(['[z.zelvaneInterval(0, 1)] * 2', '[]', '[None]', '[1]', 'None', '(z.zelvaneInterval(0, 2),)'])})",
            "cfile": lambda: f"zelvane.cfile({self.choice(PATHS)}, {self.choice(MODES)})",
            "streams": lambda: self.choice(["zelvane.c_stdout()", "zelvane.c_stderr()",
                                            f"captured(zelvane.solve, {self.model()})"]),
            "policyCost": lambda: f"{self.model()}.policyCost({self.solution()}, 1e-3, 10)",
            "to_numpy": lambda: f"zelvane.to_numpy({self.kind('SwigPyObject')}, "
                                f"{self.choice(['1', '0', '-1', '1.5', 'None'])})",
            "free": lambda: f"zelvane.free({self.choice([self.kind('SwigPyObject'), 'None', '3', self.kind('sparseMatrix')])})",
            "export": lambda: f"zelvane.export_petsc({self.model()}, os.path.join(scratch, 'e{r.randrange(3)}-'), "
                              f"index64={self.choice(['True', 'False'])}, check={self.choice(['True', 'False'])})",
            "load_solution": lambda: f"zelvane.load_petsc_solution(os.path.join(scratch, "
                                     f"{self.choice(SOLUTION_PREFIXES)}), {self.choice([self.model(), 'None'])})",
            "save": lambda: f"zelvane.save({self.model()}, os.path.join(scratch, 'm{r.randrange(3)}'))",
            "load": lambda: f"zelvane.load(os.path.join(scratch, 'm{r.randrange(3)}'), "
                            f"mmap={self.choice(['True', 'False'])}, verify={self.choice(['True', 'False'])})",
            "write_solution": lambda: f"write_solution(os.path.join(scratch, {self.choice(SOLUTION_PREFIXES)}), "
                                      f"{self.kind('Result')})",
            "spoil": lambda: f"spoil(os.path.join(scratch, {self.choice(SPOILT)}), "
                             f"{r.randrange(2000)}, {1 << r.randrange(8)})",
            "state-major-ops": lambda: self.choice([
                f"{self.kind('StateMajorModel')}.check(stochastic={self.choice(['True', 'False'])})",
                f"{self.kind('StateMajorModel')}.to_scipy()", f"{self.kind('StateMajorModel')}.to_mdp()",
                f"zelvane.StateMajorModel.from_mdp({self.model()})"]),
            "change": lambda: self.choice([
                f"{self.kind('sparseMatrix')}.setEntry({r.randrange(-1, 4)}, {r.randrange(-1, 4)}, {self.choice(FLOATS[:9])})",
                f"{self.kind('sparseMatrix')}.normalize()",
                f"{self.kind('averageMDP')}.changeIndex({r.randrange(-2, 5)})"]),
            "transitions": lambda: f"{self.model()}.transitions[{r.randrange(-1, 3)}]",
        }
        name = self.choice(sorted(ops))
        return ops[name]()

    # Methods of each kind of model: a solve mostly asks for one that the
    # model has, with sound options, and spoils one argument now and then.
    KIND_METHODS = {
        "discountedMDP": ["vi", "gs", "mpi", "vi-bounds", "gs-bounds", "mpi-bounds", "ipi", "auto"],
        "StateMajorModel": ["vi", "gs", "mpi", "vi-bounds", "ipi", "auto"],
        "averageMDP": ["rvi", "vi", "mpi", "mpi-aa"],
        "totalRewardMDP": ["vi", "mpi"],
        "finiteHorizonMDP": ["backward"],
        "finiteHorizonDiscountedMDP": ["backward"],
    }

    def solve(self):
        model = self.model()
        kind = type(self.env.get(model)).__name__
        args = {
            "method": repr(self.choice(self.KIND_METHODS.get(kind, ["vi"]))),
            "epsilon": self.choice(["1e-8", "1e-4"]),
            "max_iter": self.choice(["100", "1000"]),
            "threads": self.choice(["1", "2"]),
            "history": self.choice(["False", "True"]),
        }
        hostile = {
            "method": METHODS, "epsilon": EPSILONS, "max_iter": ITERS,
            "quiet": ["False", "0", "'x'"],
            "threads": ["0", "-1", "1.5", "True", "'2'", "2**40"],
            "progress": ["True", "io.StringIO()", "3", "open(os.devnull, 'w')"],
            "callback": CALLBACKS, "history": ["'yes'", "None"],
            "delta": ["1e-3", "0.0", "nan", "-1"], "max_inner": ["1", "0", "-3", "None", "10**4"],
            "forcing": ["0.1", "0.0", "2.0", "nan"], "start": [self.solution(), "None", "3"],
            "bogus": ["1"],
        }
        for _ in range(self.rng.choice([0, 1, 1, 2, 3])):
            key = self.choice(sorted(hostile))
            args[key] = self.choice(hostile[key])
        return f"zelvane.solve({model}, " + ", ".join(f"{k}={v}" for k, v in args.items()) + ")"

    def step(self, names=None):
        code = self.op()
        # What holds 10^5 states or more (and what was made from it) runs a
        # few sweeps only, so that a sequence stays short.
        big = "10**5" in code or "10**6" in code or any(v in self.big for v in re.findall(r"\bv\d+\b", code))
        if big:
            code = re.sub(r"max_(iter|inner)=[^,)]+", r"max_\1=3", code)
            code = re.sub(r"captured\(zelvane.solve, (v\d+)\)", r"captured(zelvane.solve, \1, max_iter=3)", code)
        try:
            name = f"v{self.count}"
            self.run(code)
        except Exception:  # a refusal is a fine answer
            pass
        if big:
            self.big.add(name)

    def main(self, calls):
        self.big = set()
        self.env = {}
        self.fixtures()
        for _ in range(calls):
            self.step()
        self.emit("# end")


def run_sequence(seed, calls, log_path, timeout=120):
    return fuzz_calls.run_sequence(seed, calls, log_path, timeout, script=__file__)


if __name__ == "__main__":
    fuzz_calls.child(int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], PackageFuzzer)
