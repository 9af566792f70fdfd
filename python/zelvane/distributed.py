"""Solve an exported discounted model on MPI ranks with PETSc.

Run as::

    mpirun -n 4 python3 -m zelvane.distributed <prefix> --epsilon 1e-6 \\
        [--method vi|vi-bounds|ipi] [--out <prefix>V.bin]

``<prefix>`` names the files written by :func:`zelvane.export_petsc`:
``<prefix>P.bin`` (the transitions stacked as an (S*A) x S matrix, row
s*A + a for state s and action a), ``<prefix>g.bin`` (the S x A rewards) and
``<prefix>meta.json``. The states are split into contiguous blocks, one per
rank, and each rank loads the rows of its own states (all actions of a state
stay on one rank), so one sweep is one PETSc MatMult followed by the choice
of the best action of every state on the rank that owns it.

Methods:

``vi``
    Value iteration from zero with the library's stopping rule: stop when
    the largest change of a sweep is at most ((1 - b) * eps) / (b + b), b
    the discount. On one rank the values and the policy are bit for bit
    those of ``valueIteration`` whenever every stored row of the model has
    strictly increasing columns (no duplicate column, in column order; stored
    zeros allowed): MatMult then adds the products of a row in the order
    ``evaluateValueState`` adds them. On several ranks each row is summed
    in two parts (the columns a rank owns, then the others), which moves
    results by a few units in the last place.
``vi-bounds``
    Value iteration stopped by the span bounds of MacQueen and Porteus:
    with d = TV - V, V* lies between TV + c*min(d) and TV + c*max(d),
    c = b / (1 - b). The run stops when these bounds are within 2*eps and
    returns their midpoint, so the values are within eps of V* in every
    state.
``ipi``
    Inexact policy iteration: the greedy policy of the current values is
    evaluated by a GMRES solve of (I - b*P_pi) v = g_pi, started from TV and
    stopped when its residual has shrunk by --krylov-rtol (so the accuracy
    follows the progress of the outer loop). It stops with the same
    certificate as vi-bounds.

Outputs, written by PETSc in its binary format: the values as a vector of
float64 (``--out``, by default ``<prefix>V.bin``), the policy as an index
set of PETSc integers (int32 unless PETSc uses 64-bit indices) beside it in
``...policy.bin``, and a summary of the run in ``...solve.json``
(``<stem>V.bin`` gives ``<stem>policy.bin`` and ``<stem>solve.json``).
:func:`zelvane.load_petsc_solution` reads them back.

Options that argparse does not know are handed to PETSc (e.g. ``-log_view``).

This module imports only numpy, mpi4py and petsc4py, so it also runs under
an interpreter that has these (e.g. Debian's python3 with
python3-petsc4py-real and python3-mpi4py) but not the rest of the package; it can
be run as a script by its path as well.
"""
import argparse
import glob
import json
import os
import sys
import time
import zlib

import numpy as np

MAT_FILE_CLASSID = 1211216
DBL_MAX = np.finfo(np.float64).max


class ExportError(Exception):
    """The exported files are missing, inconsistent or damaged."""


# ------------------------------------------------------------ file checks

def file_crc32(path, chunk=16 << 20):
    """The CRC-32 (zlib's) of a file, read in chunks: the checksums that
    solve.json and the package's saved models keep of their files. It finds
    every flipped bit and every burst of up to 32 bits (damage, not someone
    who rewrites a file and its sum on purpose)."""
    crc = 0
    buf = bytearray(chunk)
    view = memoryview(buf)
    with open(path, "rb", buffering=0) as f:
        while True:
            n = f.readinto(buf)
            if not n:
                return crc
            crc = zlib.crc32(view[:n], crc)


def _read_json(path):
    try:
        with open(path) as f:
            return json.load(f)
    except OSError as e:
        raise ExportError(f"cannot read {path}: {e.strerror}") from None
    except ValueError as e:
        raise ExportError(f"{path} is not valid JSON: {e}") from None


def _matrix_header(path, wide, rows, cols):
    """Check the header and the size of a PETSc binary matrix file.

    Returns the number of stored entries. Raises ExportError for a missing
    file, a wrong class id or shape, or a size that does not match the
    header (a truncated or padded file).
    """
    width = 8 if wide else 4
    itype = np.dtype(">i8" if wide else ">i4")
    try:
        size = os.path.getsize(path)
        header = np.fromfile(path, dtype=itype, count=4)
    except OSError as e:
        raise ExportError(f"cannot read {path}: {e.strerror}") from None
    if header.size < 4:
        raise ExportError(f"{path} is truncated: {size} bytes, shorter than its header")
    classid, r, c, nnz = (int(x) for x in header)
    if classid != MAT_FILE_CLASSID:
        raise ExportError(
            f"{path} is not a PETSc binary matrix with {8 * width}-bit indices "
            f"(class id {classid}, expected {MAT_FILE_CLASSID})")
    if (r, c) != (rows, cols):
        raise ExportError(f"{path} is {r} x {c}, the description says {rows} x {cols}")
    if nnz < 0:
        raise ExportError(f"{path} declares {nnz} stored entries")
    expected = 4 * width + rows * width + nnz * (width + 8)
    if size != expected:
        state = "truncated" if size < expected else "longer than its header says"
        raise ExportError(f"{path} is {state}: {size} bytes, {expected} expected")
    return nnz


def _row_lengths(path, wide, first_row, nrows, cols):
    """(sum, number outside [0, cols]) of the lengths of rows
    first_row .. first_row + nrows - 1."""
    width = 8 if wide else 4
    lengths = np.fromfile(path, dtype=">i8" if wide else ">i4", count=nrows,
                          offset=4 * width + first_row * width)
    bad = int(np.count_nonzero((lengths < 0) | (lengths > cols)))
    return int(lengths.sum(dtype=np.int64)), bad


def _load_description(prefix):
    meta = _read_json(prefix + "meta.json")
    for key in ("criterion", "sense", "discount", "states", "actions"):
        if key not in meta:
            raise ExportError(f"{prefix}meta.json has no '{key}'")
    if meta["criterion"] != "discounted":
        raise ExportError(
            f"the exported model's criterion is {meta['criterion']!r}; "
            "only discounted models are solved here")
    if meta["discount"] is None:
        raise ExportError(f"{prefix}meta.json gives no discount factor")
    return meta


# ------------------------------------------------------------------ PETSc

def _import_petsc(wide, petsc_args):
    """Import and initialise petsc4py with the integer width of the files.

    Debian installs petsc4py under /usr/lib/petscdir/<build>/lib/python3/
    dist-packages, one build per integer width (petsc64-* for 64 bits), and
    points /usr/lib/petsc at the default one. PETSC_DIR, when set, is
    tried first; then /usr/lib/petsc when its build has the files' width;
    then the installed builds of that width.
    """
    wanted = 8 if wide else 4
    package = "python3-petsc4py-64-real" if wide else "python3-petsc4py-real"
    if "petsc4py" not in sys.modules:
        candidates = [os.environ["PETSC_DIR"]] if os.environ.get("PETSC_DIR") else []
        if ("petsc64" in os.path.realpath("/usr/lib/petsc")) == wide:
            candidates.append("/usr/lib/petsc")
        pattern = "petsc64-*" if wide else "petsc3*"
        candidates += sorted(glob.glob(f"/usr/lib/petscdir/{pattern}/*-real"), reverse=True)
        for petsc_dir in candidates:
            site = os.path.join(petsc_dir, "lib", "python3", "dist-packages")
            if not os.path.isdir(os.path.join(site, "petsc4py")):
                continue
            os.environ["PETSC_DIR"] = petsc_dir
            if site not in sys.path:
                sys.path.insert(0, site)
            break
    try:
        import petsc4py
    except ImportError:
        raise ExportError(
            f"petsc4py with {8 * wanted}-bit indices is not installed for this interpreter "
            f"(Debian: apt-get install {package} python3-mpi4py openmpi-bin)") from None
    # Products of a row are added in column order only without inode
    # kernels, which add them in pairs.
    petsc4py.init([sys.argv[0], "-mat_no_inode"] + petsc_args)
    from petsc4py import PETSc
    if np.dtype(PETSc.IntType).itemsize != wanted:
        raise ExportError(
            f"the files use {8 * wanted}-bit indices but this petsc4py is built with "
            f"{8 * np.dtype(PETSc.IntType).itemsize}-bit ones (Debian: apt-get install {package})")
    return PETSc


def state_block(nstates, size, rank):
    """First state and number of states of `rank` among `size` ranks."""
    base, extra = divmod(nstates, size)
    count = base + (1 if rank < extra else 0)
    first = rank * base + min(rank, extra)
    return first, count


class DistributedModel:
    """The exported model, distributed by whole states over a communicator."""

    def __init__(self, PETSc, comm, prefix, meta):
        self.PETSc = PETSc
        self.comm = comm
        self.mpi = comm.tompi4py()
        S, A = int(meta["states"]), int(meta["actions"])
        wide = bool(meta.get("index64", False))
        self.S, self.A = S, A
        self.beta = float(meta["discount"])
        self.minimise = meta["sense"] == "min"
        self.first, self.count = state_block(S, comm.getSize(), comm.getRank())

        # Every rank checks the headers and its own row lengths before
        # any collective PETSc call, so a damaged file stops every rank
        # with the same message instead of leaving some of them waiting.
        pfile, gfile = prefix + "P.bin", prefix + "g.bin"
        nnz = _matrix_header(pfile, wide, S * A, S)
        _matrix_header(gfile, wide, S, A)
        # Each rank reads only its own lengths: the verdict is reduced so
        # that every rank raises, or none does.
        total, bad = self.mpi.allreduce(
            np.array(_row_lengths(pfile, wide, self.first * A, self.count * A, S)))
        if bad:
            raise ExportError(f"{pfile} holds {bad} row length(s) outside [0, {S}]")
        if total != nnz:
            raise ExportError(f"{pfile}: the row lengths do not add up to its {nnz} entries")

        self.P = self._load(pfile, (self.count * A, S * A), (self.count, S))
        self.P.setOption(PETSc.Mat.Option.USE_INODES, False)
        g = self._load(gfile, (self.count, S), (PETSc.DECIDE, A))
        indptr, indices, values = g.getValuesCSR()
        self.G = np.zeros((self.count, A))
        rows = np.repeat(np.arange(self.count), np.diff(indptr))
        self.G[rows, indices] = values
        g.destroy()

    def _load(self, path, rows, cols):
        PETSc = self.PETSc
        viewer = PETSc.Viewer().createBinary(path, "r", comm=self.comm)
        mat = PETSc.Mat().create(comm=self.comm)
        mat.setSizes((rows, cols))
        mat.setType(PETSc.Mat.Type.AIJ)
        mat.load(viewer)
        viewer.destroy()
        return mat


class Greedy:
    """The best-action rule over the rank's states, without allocation.

    Values are compared strictly against a running best that starts at the
    largest finite double (or its negative when maximising), so the first
    action wins ties and a NaN never wins. The chosen-action variable is
    carried from state to state and from sweep to sweep: a state where no
    action beats the starting value keeps the action chosen last (0 before
    any choice). On several ranks the carry runs within each rank.
    """

    def __init__(self, model):
        n, A = model.count, model.A
        self.model = model
        self.Q = np.empty((n, A))
        self.valid = np.empty((n, A), dtype=bool)
        self.any_valid = np.empty(n, dtype=bool)
        self.action = np.zeros(n, dtype=np.int64)
        self.flat = np.empty(n, dtype=np.int64)
        self.row_base = np.arange(n, dtype=np.int64) * A
        self.carry = 0

    def __call__(self, y, out):
        """Sets out to the best of y*beta + g per state; returns the actions."""
        m = self.model
        Q = self.Q
        np.multiply(y.reshape(Q.shape), m.beta, out=Q)
        np.add(Q, m.G, out=Q)
        if m.minimise:
            np.less(Q, DBL_MAX, out=self.valid)
        else:
            np.greater(Q, -DBL_MAX, out=self.valid)
        every_value_valid = self.valid.all()
        if not every_value_valid:
            Q[~self.valid] = np.inf if m.minimise else -np.inf
        if m.minimise:
            np.argmin(Q, axis=1, out=self.action)
        else:
            np.argmax(Q, axis=1, out=self.action)
        np.add(self.row_base, self.action, out=self.flat)
        np.take(Q, self.flat, out=out)
        if not every_value_valid:
            np.any(self.valid, axis=1, out=self.any_valid)
            if not self.any_valid.all():
                self._keep_last_choice(out)
        if self.action.size:
            self.carry = int(self.action[-1])
        return self.action

    def _keep_last_choice(self, out):
        # Rare: states where every value is NaN or beyond the extremes.
        none = ~self.any_valid
        out[none] = DBL_MAX if self.model.minimise else -DBL_MAX
        position = np.where(self.any_valid, np.arange(self.action.size), -1)
        np.maximum.accumulate(position, out=position)
        carried = np.where(position >= 0, self.action[np.maximum(position, 0)], self.carry)
        self.action[none] = carried[none]


class Solver:
    def __init__(self, model, epsilon, max_iter, krylov_rtol):
        PETSc = model.PETSc
        self.m = model
        self.epsilon = epsilon
        self.max_iter = max_iter
        self.krylov_rtol = krylov_rtol
        self.y = model.P.createVecLeft()
        self.prev = model.P.createVecRight()
        self.next = model.P.createVecRight()
        self.prev.set(0.0)
        self.greedy = Greedy(model)
        self.diff = np.empty(model.count)
        self.bounds = np.empty(2)
        self.PETSc = PETSc

    def sweep(self):
        """next = T(prev); returns the local actions."""
        self.m.P.mult(self.prev, self.y)
        with self.y as y, self.next as out:
            return self.greedy(y, out)

    def largest_change(self):
        with self.next as a, self.prev as b:
            np.subtract(a, b, out=self.diff)
        np.abs(self.diff, out=self.diff)
        local = np.fmax.reduce(self.diff, initial=0.0)
        return self.m.mpi.allreduce(local, op=_mpi().MAX)

    def span_bounds(self):
        """(min, max) over all states of next - prev, NaN ignored."""
        with self.next as a, self.prev as b:
            np.subtract(a, b, out=self.diff)
        self.bounds[0] = -np.fmin.reduce(self.diff, initial=np.inf)
        self.bounds[1] = np.fmax.reduce(self.diff, initial=-np.inf)
        self.m.mpi.Allreduce(_mpi().IN_PLACE, self.bounds, op=_mpi().MAX)
        return -self.bounds[0], self.bounds[1]

    def swap(self):
        self.prev, self.next = self.next, self.prev

    # ------------------------------------------------------------ methods

    def value_iteration(self):
        beta = np.float64(self.m.beta)
        # A zero discount gives an infinite threshold (one sweep), as in C.
        with np.errstate(divide="ignore", invalid="ignore"):
            theta = ((1.0 - beta) * self.epsilon) / (beta + beta)
        k = 0
        while True:
            k += 1
            action = self.sweep()
            d = self.largest_change()
            if d > theta and k < self.max_iter:
                self.swap()
            else:
                break
        return self.next, action, k, d, {}

    def _certified(self, low, high):
        """Midpoint of the bounds on V*, written into next; half their width."""
        c = self.m.beta / (1.0 - self.m.beta)
        with self.next as out:
            out += c * (low + high) / 2.0
        return c * (high - low) / 2.0

    def bounded_value_iteration(self):
        c = self.m.beta / (1.0 - self.m.beta)
        k = 0
        while True:
            k += 1
            action = self.sweep()
            low, high = self.span_bounds()
            if c * (high - low) <= 2.0 * self.epsilon or k >= self.max_iter:
                break
            self.swap()
        half = self._certified(low, high)
        return self.next, action, k, half, {"certified": bool(half <= self.epsilon)}

    def inexact_policy_iteration(self):
        PETSc = self.PETSc
        m = self.m
        c = m.beta / (1.0 - m.beta)
        A = m.A
        rows = np.empty(m.count, dtype=PETSc.IntType)
        base = (np.arange(m.count, dtype=np.int64) + m.first) * A
        cols = PETSc.IS().createStride(m.count, m.first, 1, comm=m.comm)
        ksp = PETSc.KSP().create(comm=m.comm)
        ksp.setType(PETSc.KSP.Type.GMRES)
        ksp.getPC().setType(PETSc.PC.Type.NONE)
        ksp.setInitialGuessNonzero(True)
        ksp.setTolerances(rtol=self.krylov_rtol, atol=0.1 * (1.0 - m.beta) * self.epsilon,
                          max_it=10000)
        # Residuals are measured against the evaluation's starting residual,
        # not against the rewards, so every evaluation does real work.
        options = PETSc.Options()
        if not options.hasName("ksp_converged_use_initial_residual_norm"):
            options.setValue("ksp_converged_use_initial_residual_norm", True)
        ksp.setFromOptions()
        operator = PETSc.Mat().create(comm=m.comm)
        evaluation = _PolicyOperator(m.beta)
        rhs = m.P.createVecRight()
        gpi = np.empty(m.count)
        last = None
        Ppi = None
        k = krylov = 0
        while True:
            k += 1
            action = self.sweep()
            low, high = self.span_bounds()
            if c * (high - low) <= 2.0 * self.epsilon or k >= self.max_iter:
                break
            changed = last is None or not np.array_equal(action, last)
            if m.mpi.allreduce(bool(changed), op=_mpi().LOR):
                if Ppi is not None:
                    Ppi.destroy()
                np.add(base, action, out=rows, casting="unsafe")
                picked = PETSc.IS().createGeneral(rows, comm=m.comm)
                Ppi = m.P.createSubMatrix(picked, cols)
                picked.destroy()
                evaluation.policy_matrix = Ppi
                operator.destroy()
                operator = PETSc.Mat().createPython(
                    ((m.count, m.S), (m.count, m.S)), evaluation, comm=m.comm)
                operator.setUp()
                ksp.setOperators(operator)
                last = action.copy()
                np.take(m.G.reshape(-1), rows.astype(np.int64) - m.first * A, out=gpi)
                with rhs as b:
                    b[:] = gpi
            # Evaluate the policy from its one-step lookahead TV.
            ksp.solve(rhs, self.next)
            krylov += ksp.getIterationNumber()
            self.swap()
        half = self._certified(low, high)
        if Ppi is not None:
            Ppi.destroy()
        for obj in (operator, ksp, cols, rhs):
            obj.destroy()
        return self.next, action, k, half, {"certified": bool(half <= self.epsilon),
                                            "krylov_iterations": krylov}


class _PolicyOperator:
    """y = x - beta * P_pi x, the matrix of the policy's evaluation."""

    def __init__(self, beta):
        self.beta = beta
        self.policy_matrix = None

    def mult(self, mat, x, y):
        self.policy_matrix.mult(x, y)
        y.aypx(-self.beta, x)


def _mpi():
    from mpi4py import MPI
    return MPI


def _write_outputs(PETSc, model, values, action, out):
    comm = model.comm
    stem = out[:-len("V.bin")] if out.endswith("V.bin") else out + "."
    policy_path = stem + "policy.bin"
    viewer = PETSc.Viewer().createBinary(out, "w", comm=comm)
    values.view(viewer)
    viewer.destroy()
    policy = PETSc.IS().createGeneral(action.astype(PETSc.IntType), comm=comm)
    viewer = PETSc.Viewer().createBinary(policy_path, "w", comm=comm)
    policy.view(viewer)
    viewer.destroy()
    policy.destroy()
    comm.barrier()
    if comm.getRank() == 0:
        # PETSc leaves an options file beside each binary file.
        for path in (out + ".info", policy_path + ".info"):
            if os.path.exists(path):
                os.remove(path)
    return stem


def solve(argv=None):
    parser = argparse.ArgumentParser(
        prog="python -m zelvane.distributed",
        description="Solve an exported discounted model on MPI ranks with PETSc.")
    parser.add_argument("prefix", help="prefix of the exported files (<prefix>P.bin, ...)")
    parser.add_argument("--epsilon", type=float, required=True,
                        help="tolerance: the stopping rule of vi, the certified error of the others")
    parser.add_argument("--method", choices=("vi", "vi-bounds", "ipi"), default="vi")
    parser.add_argument("--out", help="values file (default <prefix>V.bin); the policy and "
                        "summary go beside it")
    parser.add_argument("--max-iter", type=int, default=1000000,
                        help="largest number of sweeps (of improvements for ipi)")
    parser.add_argument("--krylov-rtol", type=float, default=1e-2,
                        help="residual reduction of each GMRES evaluation (ipi)")
    parser.add_argument("--quiet", action="store_true", help="print nothing on success")
    args, petsc_args = parser.parse_known_args(argv)
    if not args.epsilon > 0:
        parser.error(f"--epsilon must be positive, not {args.epsilon}")
    if args.max_iter < 1:
        parser.error(f"--max-iter must be at least 1, not {args.max_iter}")

    meta = _load_description(args.prefix)
    beta = float(meta["discount"])
    if args.method != "vi" and not 0.0 <= beta < 1.0:
        raise ExportError(f"--method {args.method} needs a discount in [0, 1), not {beta}")
    out = args.out or args.prefix + "V.bin"
    if not os.path.isdir(os.path.dirname(os.path.abspath(out))):
        raise ExportError(f"the directory of {out} does not exist")
    PETSc = _import_petsc(bool(meta.get("index64", False)), petsc_args)
    comm = PETSc.COMM_WORLD
    start = time.perf_counter()
    model = DistributedModel(PETSc, comm, args.prefix, meta)
    loaded = time.perf_counter()
    solver = Solver(model, args.epsilon, args.max_iter, args.krylov_rtol)
    run = {"vi": solver.value_iteration, "vi-bounds": solver.bounded_value_iteration,
           "ipi": solver.inexact_policy_iteration}[args.method]
    values, action, k, distance, extra = run()
    solved = time.perf_counter()
    stem = _write_outputs(PETSc, model, values, action, out)
    summary = dict(method=args.method, epsilon=args.epsilon, iterations=k, distance=float(distance),
                   ranks=comm.getSize(), states=model.S, actions=model.A,
                   load_seconds=loaded - start, solve_seconds=solved - loaded, **extra)
    if comm.getRank() == 0:
        summary["crc32"] = {name: file_crc32(path) for name, path in
                            (("V.bin", out), ("policy.bin", stem + "policy.bin"))}
        with open(stem + "solve.json", "w") as f:
            json.dump(summary, f, indent=2)
        if not args.quiet:
            print(f"# {args.method} on {comm.getSize()} rank(s): {k} iterations, "
                  f"final distance {distance:e}, solve {solved - loaded:.3f} s", flush=True)
    return summary


def main(argv=None):
    """Command-line entry: exit status 2 and one message for a bad export."""
    try:
        solve(argv)
    except ExportError as e:
        if _rank() == 0:
            print(f"zelvane.distributed: error: {e}", file=sys.stderr, flush=True)
        sys.exit(2)
    except Exception:
        # Some ranks may be inside a collective call: take them all down
        # rather than leave them waiting.
        import traceback
        traceback.print_exc()
        sys.stderr.flush()
        _mpi().COMM_WORLD.Abort(1)


def _rank():
    try:
        return _mpi().COMM_WORLD.Get_rank()
    except ImportError:
        return 0


if __name__ == "__main__":
    # Run by its path, the package's directory comes first on sys.path;
    # its modules must not stand in for others of the same name.
    if sys.path and os.path.abspath(sys.path[0]) == os.path.dirname(os.path.abspath(__file__)):
        del sys.path[0]
    main()
