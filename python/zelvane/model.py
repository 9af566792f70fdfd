"""The state-major model: all actions of a state side by side.

A `StateMajorModel` holds S states and A actions as plain arrays:

``indptr`` (int64, S*A + 1)
    row offsets of one compressed-row matrix of S*A rows: row ``s*A + a``
    is the distribution of state s under action a;
``indices`` (int32 when S < 2**31, else int64) and ``data`` (float64)
    the columns (next states) and probabilities of its entries;
``rewards`` (float64, S x A)
    the one-step rewards (costs under sense="min");

plus the criterion, the sense and the discount factor. It is the layout of
the fused sweep loop, of PETSc's stacked (S*A) x S matrix and of the files
`save` writes, and it is solved by `zelvane.solve` through the same engine
as the per-action models, with the same bits. The arrays are adopted
without a copy when they already have these types and are contiguous
(NumPy arrays, memory-mapped files), so a model opened by `load` is solved
straight from the mapped pages; the offsets and columns only when nothing
else can write them (read-only memory: a mapped model file, arrays the
model made), else they are copied, so that no change the caller makes to
its arrays can send a solve outside them.
"""
from __future__ import annotations

import concurrent.futures
import ctypes
import json
import numbers
import os
import shutil
import sys
import time
import uuid
import zlib
from typing import Any, Callable, Optional, TextIO, Tuple, Union

import numpy as np
import scipy.sparse as sp

from . import _zelvane
from ._typing import MDP, Matrices, Path, Set
from .distributed import file_crc32 as _file_crc

__all__ = ["StateMajorModel", "state_major", "build", "save", "load"]

FORMAT = "zelvane-state-major"
# Version 2 adds the checksums (version 1 folders, without them, still load).
FORMAT_VERSION = 2
_READ_VERSIONS = (1, 2)
_CRITERIA = {"discounted": 0, "average": 1, "total": 2}
# A finite-horizon model's native arrays are those of a total-reward model;
# its horizon, discount and terminal reward are kept on the Python model and
# given to each solve.
_NATIVE_CRITERIA = dict(_CRITERIA, finite_horizon=2)
_FILES = {name: name + ".npy" for name in ("indptr", "indices", "data", "rewards")}


class StateMajorModel:
    """A model whose transitions are one (S*A) x S compressed-row matrix.

    Make one with `state_major` (from arrays), `build` (from a function of
    blocks of states), `load` (from a folder written by `save`),
    `from_petsc`, or ``StateMajorModel.from_mdp`` (from a pyZelvaneMDP
    model); solve it with `zelvane.solve`.

    Attributes
    ----------
    n_states, n_actions : int
    criterion : {"discounted", "average", "total", "finite_horizon"}
    sense : {"max", "min"}
    discount : float or None
    horizon : int or None
        The decision steps of a finite-horizon model (`finite_horizon`).
    terminal : numpy.ndarray or None
        A finite-horizon model's reward in the state reached after the
        last step (None: none).
    indptr, indices, data : numpy.ndarray
        The stacked transition matrix in compressed-row form (read-only
        views of the model's memory; do not change them while it lives).
    rewards : numpy.ndarray of shape (n_states, n_actions)
    path : str or None
        The folder the model was loaded from.

    Examples
    --------
    >>> import zelvane, numpy as np
    >>> P = np.array([[[1.0, 0.0], [0.0, 1.0]], [[0.0, 1.0], [1.0, 0.0]]])
    >>> R = np.array([[1.0, 0.0], [0.0, 2.0]])
    >>> model = zelvane.state_major(P, R, 0.9)
    >>> model.indptr, model.indices
    (array([0, 1, 2, 3, 4]), array([0, 1, 1, 0], dtype=int32))
    >>> zelvane.solve(model).policy
    array([0, 1])
    """

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        raise TypeError("make a StateMajorModel with zelvane.state_major, build, load or "
                        "StateMajorModel.from_mdp")

    @classmethod
    def _make(cls, native, arrays, S, A, criterion, sense, discount, files=None, path=None):
        self = object.__new__(cls)
        self._native = native
        self.indptr, self.indices, self.data, rewards = arrays
        self.rewards = rewards.reshape(S, A)
        self.n_states, self.n_actions = S, A
        self.criterion, self.sense, self.discount = criterion, sense, discount
        self.horizon = self.terminal = None  # set by finite_horizon and load
        self.path = path
        # The state and action sets a builder was given (None: intervals).
        self.states = self.actions = None
        # The file of each array, named in the messages of a damaged model.
        self._files = files or {}
        # Whether the caller may still change an array the model reads
        # (adopted without a copy): then every check reads it again.
        self._recheck = False
        return self

    @property
    def n_entries(self) -> int:
        """Stored transition entries."""
        return int(self.indptr[-1])

    @property
    def nbytes(self) -> int:
        """Bytes of the four arrays."""
        return sum(a.nbytes for a in (self.indptr, self.indices, self.data, self.rewards))

    def __repr__(self):
        discount = "" if self.discount is None else f", discount={self.discount!r}"
        if self.horizon is not None:
            discount += f", horizon={self.horizon}"
        return (f"StateMajorModel({self.criterion}, sense={self.sense!r}{discount}, "
                f"states={self.n_states}, actions={self.n_actions}, entries={self.n_entries})")

    def check(self, stochastic: bool = False) -> StateMajorModel:
        """Reads every array once and raises ValueError, naming the array
        (the file, for a loaded model) and the fault, at the first one:
        offsets that do not start at 0 or decrease, columns outside
        [0, n_states), NaN or infinite values or rewards, and with
        ``stochastic`` negative probabilities or a row that does not sum to
        1 within 1e-10. A model that passed is not read again. Returns the
        model."""
        try:
            _zelvane.sm_check(self._native, bool(stochastic), self._recheck)
        except _zelvane.ArrayFault as e:
            raise ValueError(f"{self._files.get(e.array, e.array)}: {e.reason}") from None
        return self

    def to_scipy(self) -> sp.csr_matrix:
        """The stacked (S*A) x S transition matrix as a SciPy CSR matrix
        over the model's arrays (no copy)."""
        S, A = self.n_states, self.n_actions
        return sp.csr_matrix((self.data, self.indices, self.indptr), shape=(S * A, S), copy=False)

    def to_mdp(self, states: Optional[Set] = None, actions: Optional[Set] = None) -> MDP:
        """The library's per-action model of the same data.

        A ``pyZelvaneMDP.discountedMDP`` (``averageMDP``,
        ``totalRewardMDP``; for a finite horizon ``finiteHorizonMDP``, or
        ``finiteHorizonDiscountedMDP`` with a discount, carrying the
        ``horizon``, ``discount`` and ``terminal``) whose action a's matrix holds, in row s, the
        entries of row s*A + a in their order, so its solvers give the same
        bits as solving this model. `states` and `actions` (set proxies)
        default to the model's own ``states`` and ``actions``, then to
        intervals. A new model each call: it holds its own copy of the
        entries.
        """
        from . import models

        self.check()
        S, A = self.n_states, self.n_actions
        lengths = np.diff(self.indptr).reshape(S, A)
        P = []
        for a in range(A):
            starts = self.indptr[a:-1:A]
            counts = lengths[:, a]
            indptr = np.zeros(S + 1, dtype=np.int64)
            np.cumsum(counts, out=indptr[1:])
            picks = np.repeat(starts - indptr[:-1], counts) + np.arange(indptr[-1])
            P.append(sp.csr_matrix((self.data[picks], self.indices[picks], indptr),
                                   shape=(S, S), copy=False))
        R = np.ascontiguousarray(self.rewards)
        states = self.states if states is None else states
        actions = self.actions if actions is None else actions
        mdp = models.per_action(self.criterion, P, R, self.discount, sense=self.sense,
                                states=states, actions=actions, check=False,
                                horizon=self.horizon)
        if self.horizon is not None:
            mdp.terminal = self.terminal
        return mdp

    @classmethod
    def from_mdp(cls, model: MDP) -> StateMajorModel:
        """The state-major copy of a per-action pyZelvaneMDP model
        (discounted, average or total reward): row s*A + a holds the entries
        of row s of action a's matrix in their order, the rewards are those
        its solvers read. States and actions by linear index."""
        import pyZelvaneMDP

        if not isinstance(model, (pyZelvaneMDP.discountedMDP, pyZelvaneMDP.averageMDP,
                                  pyZelvaneMDP.totalRewardMDP)):
            raise TypeError(f"model must be a discounted, average or total pyZelvaneMDP model, "
                            f"not {type(model).__name__}")
        native = _zelvane.sm_from_model(model)
        if native is None:
            raise ValueError("model cannot be laid out state-major (see the message on stderr)")
        code, minimises, discount = _zelvane.sm_meta(native)
        criterion = {v: k for k, v in _CRITERIA.items()}[code]
        return _owned(native, criterion, "min" if minimises else "max",
                      discount if criterion == "discounted" else None)


def _criterion_args(criterion, sense, discount):
    from .models import _discount, _sense

    if criterion not in _CRITERIA:
        raise ValueError(f"criterion must be one of {sorted(_CRITERIA)}, not {criterion!r}")
    sense = _sense(sense)
    if criterion == "discounted":
        if discount is None:
            raise ValueError("a discounted model needs a discount factor")
        discount = _discount(discount)
    elif discount is not None:
        raise ValueError(f"a {criterion} model takes no discount factor")
    return criterion, sense, discount


def _c_array(owner, address, count, dtype):
    """A read-only NumPy array over `count` cells of C memory at `address`,
    which keeps `owner` (the native model holding the memory) alive."""
    dtype = np.dtype(dtype)
    if count == 0:
        return np.zeros(0, dtype)

    class _Block(ctypes.c_char * (count * dtype.itemsize)):
        pass

    block = _Block.from_address(address)
    block.owner = owner
    out = np.frombuffer(block, dtype=dtype)
    out.flags.writeable = False
    return out


def _owned(native, criterion, sense, discount):
    """The Python model over a native model that owns its arrays."""
    S, A, entries, width, off, cols, vals, rew = _zelvane.sm_arrays(native)
    arrays = (_c_array(native, off, S * A + 1, np.int64),
              _c_array(native, cols, entries, np.int32 if width == 4 else np.int64),
              _c_array(native, vals, entries, np.float64),
              _c_array(native, rew, S * A, np.float64))
    return StateMajorModel._make(native, arrays, S, A, criterion, sense, discount)


def _native_view(S, A, indptr, indices, data, rewards, criterion, sense, discount):
    # The native model holds the four arrays (its capsule keeps them): one
    # of the Python model's attributes deleted or replaced while a solve on
    # another thread reads it frees nothing.
    return _zelvane.sm_view(S, A, indptr, indices, data, rewards.reshape(-1),
                            _NATIVE_CRITERIA[criterion],
                            sense == "min", 0.0 if discount is None else discount,
                            (indptr, indices, data, rewards))


def _unchangeable(a):
    """Whether nothing in Python can write a's memory: a read-only array
    that owns its memory, or views read-only memory (a memory map opened
    read-only by `load`, bytes). A read-only view of a writable array or
    buffer is not (the owner still writes it)."""
    while isinstance(a, np.ndarray):
        if a.flags.writeable:
            return False
        if a.base is None:
            return True
        a = a.base
    try:
        return memoryview(a).readonly
    except TypeError:
        return False


def _kept(a):
    """a itself when nobody can change it, else a read-only copy."""
    if _unchangeable(a):
        return a
    out = a.copy()
    out.flags.writeable = False
    return out


def _adopt(a, dtypes, name):
    """a as a contiguous native-order array of one of `dtypes` (the first
    when it must be converted): a itself when it already is one."""
    a = np.asarray(a)
    if np.iscomplexobj(a):
        raise TypeError(f"{name} must hold real numbers, not complex ones")
    for dt in dtypes:
        if a.dtype == dt and a.dtype.isnative and a.flags.c_contiguous:
            return a
    try:
        out = np.ascontiguousarray(a, dtype=dtypes[0])
    except (TypeError, ValueError):
        raise TypeError(f"{name} must hold numbers, not {a.dtype}") from None
    if out is not a and out.base is None:
        out.flags.writeable = False  # our own copy: nobody else can write it
    return out


def _from_csr(S, A, indptr, indices, data, rewards, criterion, sense, discount, check,
              files=None, path=None):
    """The model viewing the given arrays (adopted without a copy when
    they have the right types), checked."""
    # The offsets and the columns say where the solvers read: they are
    # adopted only when nothing can change them (a model file mapped by
    # `load`, arrays only the model holds); the caller's writable ones are
    # copied (12 bytes per entry at most), so that writing them later, even
    # while a solve on another thread reads them, cannot send a solve
    # outside the arrays. The values and the rewards are adopted: a change
    # to them changes results, never where a solve reads.
    indptr = _kept(_adopt(indptr, (np.int64,),
                          files.get("indptr", "indptr") if files else "indptr"))
    wide = S > 2**31 - 1
    index_types = (np.int64,) if wide else (np.int32,)
    indices = _kept(_adopt(indices, index_types, "indices"))
    data = _adopt(data, (np.float64,), "data")
    rewards = _adopt(rewards, (np.float64,), "rewards")
    names = files or {}
    if indptr.shape != (S * A + 1,):
        raise ValueError(f"{names.get('indptr', 'indptr')}: holds {indptr.size} offsets, "
                         f"S*A + 1 = {S * A + 1} expected")
    if indptr[0] != 0:
        raise ValueError(f"{names.get('indptr', 'indptr')}: the first offset is {indptr[0]}, not 0")
    n = int(indptr[-1])
    for key, arr in (("indices", indices), ("data", data)):
        if arr.shape != (n,):
            raise ValueError(f"{names.get(key, key)}: holds {arr.size} entries, the offsets "
                             f"{n} (truncated or mismatched)")
    if rewards.shape not in ((S, A), (S * A,)):
        raise ValueError(f"{names.get('rewards', 'rewards')}: has shape {rewards.shape}, "
                         f"({S}, {A}) expected")
    arrays = [indptr, indices, data, rewards]
    native = _native_view(S, A, *arrays, criterion, sense, discount)
    recheck = False
    for k, arr in enumerate(arrays):
        # The model's attributes are read-only; an adopted array that its
        # owner can still write is checked again before every solve.
        recheck = recheck or arr.flags.writeable
        if arr.flags.writeable:
            arrays[k] = arr.view()
            arrays[k].flags.writeable = False
    model = StateMajorModel._make(native, arrays, S, A, criterion, sense, discount, files, path)
    model._recheck = recheck
    if check is not None:
        model.check(stochastic=check)
    return model


def state_major(P: Matrices, R: Matrices, discount: Optional[float] = None, *,
                criterion: str = "discounted", sense: str = "max",
                check: bool = True) -> StateMajorModel:
    """A `StateMajorModel` from arrays.

    Parameters
    ----------
    P : scipy.sparse matrix of shape (S*A, S), (A, S, S) array_like, or sequence of A (S, S) matrices
        The stacked matrix (row s*A + a: state s under action a; its
        ``data`` is adopted without a copy when float64, its ``indptr``
        (int64) and ``indices`` (int32) only when read-only memory that
        nothing can write, else copied), or pymdptoolbox's
        per-action form (P[a][s, s']), laid out state-major (the entries
        of a row keep their order; a dense matrix gives its non-zero
        cells).
    R : (S, A) or (S,) array_like, or what `zelvane.discounted` takes
        The rewards (costs under sense="min").
    discount : float
        The discount factor in [0, 1) (discounted criterion only).
    criterion : {"discounted", "average", "total"}
    sense : {"max", "min"}
    check : bool
        Refuse probability rows that are negative or do not sum to 1
        (relative tolerance 1e-10). Offsets, columns and NaN or infinite
        values are always checked.

    Returns
    -------
    StateMajorModel

    Raises
    ------
    ValueError
        Shapes that disagree, a bad row or value, a bad discount or sense.

    Examples
    --------
    >>> import zelvane, numpy as np, scipy.sparse as sp
    >>> P = sp.csr_matrix(np.array([[1.0, 0.0], [0.0, 1.0], [0.0, 1.0], [1.0, 0.0]]))
    >>> model = zelvane.state_major(P, np.array([[1.0, 0.0], [0.0, 2.0]]), 0.9)
    >>> zelvane.solve(model).values.round(6)
    array([10., 11.])
    """
    from .models import _state_major

    criterion, sense, discount = _criterion_args(criterion, sense, discount)
    return _state_major(criterion, P, R, sense, None, None, bool(check), discount)


# ------------------------------------------------------------------ build


def _cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


class _Progress:
    """One line on stderr, rewritten at most every quarter second."""

    def __init__(self, show, total, what):
        self.stream = sys.stderr if show is True else show
        self.total, self.what = total, what
        self.t0 = time.perf_counter()
        self.shown = None

    def update(self, done, end=""):
        if not self.stream:
            return
        now = time.perf_counter() - self.t0
        if not end and self.shown is not None and now - self.shown < 0.25:
            return
        self.shown = now
        share = done / self.total if self.total else 1.0
        bar = "#" * int(30 * share)
        self.stream.write(f"\r{self.what}: [{bar:<30}] {100 * share:5.1f}% "
                          f"({done}/{self.total} states, {now:.1f} s){end}")
        self.stream.flush()


def build(n_states: int, n_actions: int, fn: Callable[[int, int], Tuple[Any, Any, Any, Any]],
          discount: Optional[float] = None, *, criterion: str = "discounted", sense: str = "max",
          threads: int = 0, block: Optional[int] = None,
          progress: Union[bool, TextIO, None] = None, _source: str = "fn") -> StateMajorModel:
    """A `StateMajorModel` built block by block from a vectorised function.

    ``fn(first, stop)`` returns the transitions and rewards of the states
    ``first .. stop - 1`` as ``(indptr, indices, data, rewards)``:
    ``indptr`` of ``(stop - first) * n_actions + 1`` offsets starting at 0
    (row ``(s - first) * n_actions + a`` for state s and action a),
    ``indices`` and ``data`` the columns (next states, in [0, n_states))
    and probabilities of its entries, ``rewards`` of shape
    ``(stop - first, n_actions)``. The blocks are asked for on `threads`
    threads (fn should spend its time in NumPy, which releases the
    interpreter lock), appended to the model in order as they come, and
    dropped: at most a few blocks are held besides the model.

    Parameters
    ----------
    n_states, n_actions : int
    fn : callable
    discount : float
        The discount factor in [0, 1) (discounted criterion only).
    criterion : {"discounted", "average", "total"}
    sense : {"max", "min"}
    threads : int
        Threads calling fn (0: one per core).
    block : int, optional
        States per call (by default about 2**18 rows per block).
    progress : bool or file-like, optional
        A progress bar on stderr (or the given stream); by default shown
        when stderr is a terminal.

    Returns
    -------
    StateMajorModel
        Its arrays belong to the model (read-only NumPy views of them).

    Raises
    ------
    ValueError
        A block of the wrong shape, offsets that do not start at 0 or
        decrease, a column out of range, a NaN or infinite value (the
        message names the block); an exception fn raises is raised as is.

    Examples
    --------
    A walk on a ring: action 0 stays, action 1 moves one step on.

    >>> import zelvane, numpy as np
    >>> def ring(first, stop):
    ...     s = np.arange(first, stop)
    ...     indices = np.stack([s, (s + 1) % 4], axis=1).reshape(-1)
    ...     indptr = np.arange(2 * (stop - first) + 1)
    ...     rewards = np.stack([np.zeros(len(s)), (s == 3) * 1.0], axis=1)
    ...     return indptr, indices, np.ones(len(indices)), rewards
    >>> model = zelvane.build(4, 2, ring, 0.5, progress=False)
    >>> zelvane.solve(model).policy
    array([1, 1, 1, 1])
    """
    criterion, sense, discount = _criterion_args(criterion, sense, discount)
    for value, name in ((n_states, "n_states"), (n_actions, "n_actions")):
        if isinstance(value, bool) or not isinstance(value, numbers.Integral):
            raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    S, A = int(n_states), int(n_actions)
    if S < 0 or A < 1:
        raise ValueError(f"n_states must be >= 0 and n_actions >= 1, not {S} and {A}")
    if not callable(fn):
        raise TypeError(f"fn must be callable, not {type(fn).__name__}")
    if isinstance(threads, bool) or int(threads) != threads or threads < 0:
        raise ValueError(f"threads must be an int >= 0, not {threads!r}")
    workers = int(threads) or _cores()
    size = int(block) if block is not None else max(1, (1 << 18) // A)
    if size < 1:
        raise ValueError(f"block must be a positive int, not {block!r}")
    if progress is None:
        progress = sys.stderr.isatty()
    bar = _Progress(progress, S, "build")
    native = _zelvane.sm_new(S, A, _CRITERIA[criterion], sense == "min",
                             0.0 if discount is None else discount)
    wide = S > 2**31 - 1
    starts = range(0, S, size)

    def call(first):
        stop = min(S, first + size)
        return first, stop, _block_arrays(fn(first, stop), first, stop, A, wide, _source)

    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        pending = []
        it = iter(starts)
        # Keep `workers + 1` blocks in flight: each finished one is appended
        # while the others are computed.
        for first in it:
            pending.append(pool.submit(call, first))
            if len(pending) > workers:
                break
        while pending:
            first, stop, arrays = pending.pop(0).result()
            try:
                _zelvane.sm_append(native, stop - first, *arrays)
            except _zelvane.ArrayFault as e:
                for f in pending:
                    f.cancel()
                raise ValueError(f"{_source}({first}, {stop}): {e}") from None
            del arrays
            bar.update(stop)
            nxt = next(it, None)
            if nxt is not None:
                pending.append(pool.submit(call, nxt))
    bar.update(S, end="\n")
    return _owned(native, criterion, sense, discount)


def _block_arrays(out, first, stop, A, wide, source):
    where = f"{source}({first}, {stop})"
    if not isinstance(out, (tuple, list)) or len(out) != 4:
        raise ValueError(f"{where} must return (indptr, indices, data, rewards)")
    indptr, indices, data, rewards = out
    # The offsets of a block are copied (a few per state): fn may still
    # hold them, and the append reads them without the interpreter lock
    # (the columns and values it copies into the model before it checks
    # them).
    indptr = np.array(_adopt(indptr, (np.int64,), f"{where} indptr"))
    indices = _adopt(indices, (np.int64,) if wide else (np.int32, np.int64), f"{where} indices")
    data = _adopt(data, (np.float64,), f"{where} data")
    rewards = _adopt(rewards, (np.float64,), f"{where} rewards")
    rows = (stop - first) * A
    if indptr.shape != (rows + 1,):
        raise ValueError(f"{where}: indptr holds {indptr.size} offsets, {rows + 1} expected")
    if indptr[0] != 0:
        raise ValueError(f"{where}: indptr starts at {indptr[0]}, not 0")
    if indices.shape != (int(indptr[-1]),) or data.shape != indices.shape:
        raise ValueError(f"{where}: indices and data must hold indptr[-1] = {indptr[-1]} entries, "
                         f"not {indices.size} and {data.size}")
    if rewards.shape != (stop - first, A):
        raise ValueError(f"{where}: rewards of shape {rewards.shape}, ({stop - first}, {A}) expected")
    return indptr, indices, data, rewards.reshape(-1)


# ------------------------------------------------------------ save / load


def _as_state_major(model):
    if isinstance(model, StateMajorModel):
        return model
    import pyZelvaneMDP

    if isinstance(model, pyZelvaneMDP.genericMDP):
        return StateMajorModel.from_mdp(model)
    raise TypeError(f"model must be a StateMajorModel or a pyZelvaneMDP model, "
                    f"not {type(model).__name__}")


def _meta(model, checksums):
    meta = {
        "format": FORMAT,
        "version": FORMAT_VERSION,
        "criterion": model.criterion,
        "sense": model.sense,
        "discount": model.discount,
        "n_states": model.n_states,
        "n_actions": model.n_actions,
        "entries": model.n_entries,
        "files": dict(_FILES),
        "dtypes": {"indptr": "int64", "indices": str(model.indices.dtype),
                   "data": "float64", "rewards": "float64"},
        "crc32": checksums,
    }
    if model.horizon is not None:
        # The terminal reward as JSON numbers (repr round-trips every
        # double), one per state.
        meta["horizon"] = model.horizon
        meta["terminal"] = None if model.terminal is None else model.terminal.tolist()
    meta["meta_crc32"] = _meta_crc(meta)
    return meta


# Checksums: CRC-32 (zlib's) of each whole .npy file (distributed's
# file_crc32), and of meta.json's own description.
_CHUNK = 16 << 20


def _meta_crc(meta):
    """The CRC-32 of meta's fields but its own, as canonical JSON."""
    fields = {k: v for k, v in meta.items() if k != "meta_crc32"}
    return zlib.crc32(json.dumps(fields, sort_keys=True).encode())


class _Summing:
    """A file that sums what is written to it (np.save writes through it)."""

    def __init__(self, f):
        self.f, self.crc = f, 0

    def write(self, b):
        self.crc = zlib.crc32(b, self.crc)
        return self.f.write(b)


def _save_array(path, arr):
    """Writes arr as a .npy file and returns the file's CRC-32: the header
    as np.save writes it, then the array's memory in chunks of 16 MiB (no
    copy of the array)."""
    with open(path, "wb") as f:
        out = _Summing(f)
        np.lib.format.write_array_header_1_0(out, np.lib.format.header_data_from_array_1_0(arr))
        flat = arr.reshape(-1).view(np.uint8) if arr.size else np.zeros(0, np.uint8)
        for k in range(0, flat.size, _CHUNK):
            out.write(memoryview(flat[k:k + _CHUNK]))
        f.flush()
        os.fsync(f.fileno())
    return out.crc


def _is_saved_model(path):
    try:
        with open(os.path.join(path, "meta.json")) as f:
            return json.load(f).get("format") == FORMAT
    except (OSError, ValueError, AttributeError):
        return False


def _clear_killed_saves(parent, name):
    """Removes what saves of `name` killed before they ended left beside it:
    the folders named after a process that no longer runs."""
    prefix = f".{name}."
    for entry in os.listdir(parent):
        if not entry.startswith(prefix):
            continue
        kind, _, rest = entry[len(prefix):].partition("-")
        pid = rest.partition("-")[0]
        if kind not in ("saving", "old") or not pid.isdigit():
            continue
        try:
            os.kill(int(pid), 0)
        except ProcessLookupError:
            shutil.rmtree(os.path.join(parent, entry), ignore_errors=True)
        except OSError:
            pass  # another user's running process


def _exchange(a, b):
    """Swaps the folders a and b in one step (Linux's renameat2 with
    RENAME_EXCHANGE), so that a save killed at any moment leaves the old
    model or the new one under the name, never none; False where the
    system cannot (the save then renames twice)."""
    renameat2 = getattr(ctypes.CDLL(None, use_errno=True), "renameat2", None)
    if renameat2 is None:
        return False
    at_fdcwd, rename_exchange = -100, 2
    return renameat2(at_fdcwd, os.fsencode(a), at_fdcwd, os.fsencode(b), rename_exchange) == 0


def save(model: Union[StateMajorModel, MDP], path: Path) -> str:
    """Writes a model to the folder `path`: ``indptr.npy``,
    ``indices.npy``, ``data.npy``, ``rewards.npy`` and ``meta.json``.

    The arrays are plain ``.npy`` files that ``numpy.load`` reads without
    ZelvaneMDP; ``meta.json`` gives the format and its version, the
    criterion, the sense, the discount, the sizes, the types and the
    CRC-32 of each file and of its own fields (`load` verifies them); for a
    finite-horizon model also the horizon and the terminal reward (one
    number per state, or null). The folder
    is written under a temporary name beside `path` and renamed when
    complete, so an interrupted save never leaves a partial model under
    `path`; a model saved there before is replaced in one step (on Linux:
    the name holds the old model or the new one at every moment).

    Parameters
    ----------
    model : StateMajorModel or pyZelvaneMDP model
        A per-action model (discounted, average or total reward) is laid
        out state-major first.
    path : str or path-like

    Raises
    ------
    FileExistsError
        `path` exists and is not a saved model.
    ValueError
        The model fails its check (`StateMajorModel.check`).

    Examples
    --------
    >>> zelvane.save(model, "/data/queue")                  # doctest: +SKIP
    >>> model = zelvane.load("/data/queue")                 # doctest: +SKIP
    """
    model = _as_state_major(model)
    model.check()
    path = os.path.abspath(os.fspath(path))
    if os.path.lexists(path) and not _is_saved_model(path):
        raise FileExistsError(f"{path} exists and is not a saved model: not replaced")
    parent = os.path.dirname(path)
    _clear_killed_saves(parent, os.path.basename(path))
    tmp = os.path.join(parent, f".{os.path.basename(path)}.saving-{os.getpid()}-{uuid.uuid4().hex[:12]}")
    os.mkdir(tmp)
    try:
        arrays = {"indptr": model.indptr, "indices": model.indices, "data": model.data,
                  "rewards": model.rewards}
        checksums = {name: _save_array(os.path.join(tmp, _FILES[name]), np.ascontiguousarray(arr))
                     for name, arr in arrays.items()}
        with open(os.path.join(tmp, "meta.json"), "w") as f:
            json.dump(_meta(model, checksums), f, indent=1)
            f.write("\n")
            f.flush()
            os.fsync(f.fileno())
        if os.path.lexists(path):
            if _exchange(tmp, path):
                # The old model now lies under the temporary name.
                shutil.rmtree(tmp, ignore_errors=True)
            else:
                old = os.path.join(parent, f".{os.path.basename(path)}.old-{os.getpid()}-{uuid.uuid4().hex[:12]}")
                os.rename(path, old)
                os.rename(tmp, path)
                shutil.rmtree(old, ignore_errors=True)
        else:
            os.rename(tmp, path)
    except BaseException:
        shutil.rmtree(tmp, ignore_errors=True)
        raise
    return path


def _count(meta, key):
    """meta[key] as a count: an int, not a float, text or bool."""
    value = meta[key]
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{key} must be an integer, not {value!r}")
    return value


def _horizon_args(meta):
    """(criterion, sense, discount, horizon, terminal) of a saved
    finite-horizon model's description, checked as finite_horizon checks
    its arguments."""
    from .models import _discount, _horizon, _sense, _terminal

    discount = meta.get("discount")
    discount = None if discount is None else _discount(discount, upper_open=False)
    terminal = meta.get("terminal")
    terminal = None if terminal is None else _terminal(terminal)
    return ("finite_horizon", _sense(meta["sense"]), discount, _horizon(meta["horizon"]),
            terminal)


def load(path: Path, mmap: bool = True, verify: Optional[bool] = None) -> StateMajorModel:
    """Opens a model written by `save`.

    Parameters
    ----------
    path : str or path-like
        The folder.
    mmap : bool
        Map the arrays into memory (default): opening takes the same short
        time whatever the size, and the solvers read the mapped pages
        (nothing is copied; the system keeps in memory what it can).
        False reads them into memory.
    verify : bool, optional
        Read every file now: its checksum (a flipped bit anywhere, also in
        the values and rewards, where the model would still look well
        formed) and the arrays' check. Otherwise what costs no reading is
        checked now (format version, sizes, types, truncated files, first
        and last offsets, meta.json's own checksum) and the rest (offsets
        that decrease, columns out of range, NaN or infinite values) before
        the model's first use; the files' checksums are not read. By
        default True when ``mmap`` is False (the files are read anyway)
        and False for a mapped model, which then opens in the same short
        time whatever its size. Folders saved before checksums were
        written (format version 1) have none to verify.

    Returns
    -------
    StateMajorModel

    Raises
    ------
    FileNotFoundError
        A missing folder or file.
    ValueError
        A damaged or mismatched file, named with the fault.

    Examples
    --------
    >>> model = zelvane.load("/data/queue")                 # doctest: +SKIP
    >>> zelvane.solve(model, method="auto", epsilon=1e-6)   # doctest: +SKIP
    """
    path = os.path.abspath(os.fspath(path))
    meta_path = os.path.join(path, "meta.json")
    with open(meta_path) as f:
        try:
            meta = json.load(f)
        except ValueError as e:
            raise ValueError(f"{meta_path}: not valid JSON ({e})") from None
    if not isinstance(meta, dict) or meta.get("format") != FORMAT:
        raise ValueError(f"{meta_path}: not a saved ZelvaneMDP model (format {FORMAT!r} expected)")
    version = meta.get("version")
    if isinstance(version, bool) or version not in _READ_VERSIONS:
        raise ValueError(f"{meta_path}: format version {version!r}, this ZelvaneMDP reads "
                         f"versions {', '.join(map(str, _READ_VERSIONS))}")
    if verify is None:
        verify = not mmap
    try:
        S, A = _count(meta, "n_states"), _count(meta, "n_actions")
        entries = _count(meta, "entries") if "entries" in meta else None
        if meta["criterion"] == "finite_horizon":
            criterion, sense, discount, horizon, terminal = _horizon_args(meta)
        else:
            criterion, sense, discount = _criterion_args(meta["criterion"], meta["sense"],
                                                         meta.get("discount"))
            horizon = terminal = None
        checksums = {name: _count(meta["crc32"], name) for name in _FILES} \
            if version >= 2 else None
        own = _count(meta, "meta_crc32") if version >= 2 else None
    except (KeyError, TypeError, ValueError) as e:
        raise ValueError(f"{meta_path}: bad description ({e})") from None
    if S < 0 or A < 1:
        raise ValueError(f"{meta_path}: bad sizes {S} states, {A} actions")
    files = {name: os.path.join(path, file) for name, file in _FILES.items()}
    arrays = {}
    for name, file in files.items():
        try:
            arr = np.load(file, mmap_mode="r" if mmap else None, allow_pickle=False)
        except FileNotFoundError:
            raise
        except MemoryError:
            raise
        except Exception as e:  # a damaged header fails numpy's parser in many ways
            raise ValueError(f"{file}: not a complete .npy array ({e})") from None
        if not mmap:
            arr.flags.writeable = False  # read into memory only the model holds
        arrays[name] = arr
    wanted = {"indptr": ("i", (8,)), "indices": ("i", (4, 8)), "data": ("f", (8,)),
              "rewards": ("f", (8,))}
    for name, (kind, sizes) in wanted.items():
        arr = arrays[name]
        if arr.dtype.kind != kind or arr.dtype.itemsize not in sizes:
            raise ValueError(f"{files[name]}: holds {arr.dtype}, not {meta_path}'s "
                             f"{'int64' if name == 'indptr' else 'int32/int64' if kind == 'i' else 'float64'}")
        if not arr.flags.c_contiguous:
            raise ValueError(f"{files[name]}: stored in Fortran order")
        if not arr.dtype.isnative:
            arrays[name] = arr.astype(arr.dtype.newbyteorder("="))
            arrays[name].flags.writeable = False
    ip = arrays["indptr"]
    if ip.shape != (S * A + 1,):
        raise ValueError(f"{files['indptr']}: holds {ip.size} offsets, {meta_path} says "
                         f"{S} states x {A} actions (S*A + 1 = {S * A + 1})")
    if entries is not None and int(ip[-1]) != entries:
        raise ValueError(f"{files['indptr']}: its last offset is {int(ip[-1])}, {meta_path} says "
                         f"{meta['entries']} entries")
    rewards = arrays["rewards"]
    if rewards.shape != (S, A):
        raise ValueError(f"{files['rewards']}: has shape {rewards.shape}, {meta_path} says ({S}, {A})")
    indices = arrays["indices"]
    if indices.dtype.itemsize == 8 and S <= 2**31 - 1:
        # The solvers read 32-bit columns: narrowed once, in memory.
        if indices.size and (indices.min() < 0 or indices.max() >= S):
            raise ValueError(f"{files['indices']}: columns outside [0, {S})")
        indices = indices.astype(np.int32)
        indices.flags.writeable = False
    # meta.json's own sum last: a field that disagrees with the arrays is
    # named above; this finds the changes that leave it consistent (a
    # flipped digit of the discount, another sense).
    if own is not None and _meta_crc(meta) != own:
        raise ValueError(f"{meta_path}: its checksum does not match its contents (damaged or "
                         f"edited)")
    if verify and checksums is not None:
        for name, file in files.items():
            got = _file_crc(file)
            if got != checksums[name]:
                raise ValueError(f"{file}: checksum {got:08x}, {meta_path} says "
                                 f"{checksums[name]:08x} (the file is damaged)")
    if terminal is not None and terminal.shape != (S,):
        raise ValueError(f"{meta_path}: the terminal reward holds {terminal.size} values, "
                         f"{S} states")
    model = _from_csr(S, A, ip, indices, arrays["data"], rewards, criterion, sense, discount,
                      None, files, path)
    model.horizon, model.terminal = horizon, terminal
    if verify:
        model.check()
    return model
