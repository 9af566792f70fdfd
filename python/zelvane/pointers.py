"""Pointer objects that pyZelvaneMDP's operations take but cannot make.

`set_array` makes the ``zelvaneSet **`` of composite sets, `cfile`,
`c_stdout` and `c_stderr` the ``FILE *`` of the printing operations,
`to_numpy` reads ``double *`` / ``int *`` results and `free` releases them;
`quiet` and `captured` silence or collect what the library prints on the
C streams (which ``contextlib.redirect_stdout`` cannot reach).
"""
from __future__ import annotations

import contextlib
import operator
import os
import sys
import tempfile
import threading
from typing import Any, Iterator, Sequence

import numpy as np
import pyZelvaneMDP

from . import _zelvane
from ._typing import Path, Set

__all__ = ["set_array", "cfile", "c_stdout", "c_stderr", "to_numpy", "free", "quiet",
           "captured"]


class SetArray:
    """A ``zelvaneSet **`` array over set proxies, made by `set_array`.

    Usable wherever pyZelvaneMDP takes a ``zelvaneSet **`` (its pointer
    object is the attribute ``this``). It keeps the sets it lists alive and
    releases the array when it is collected; a composite set made from it
    keeps it, and so its members, alive. Pass the SetArray itself: the bare
    ``this`` keeps nothing alive.
    """

    def __init__(self, sets: Sequence[Set]) -> None:
        sets = tuple(sets)
        for k, s in enumerate(sets):
            if not isinstance(s, pyZelvaneMDP.zelvaneSet):
                raise TypeError(f"sets[{k}] is {type(s).__name__}, not a zelvaneSet proxy")
        self.sets = sets
        self.this = _zelvane.set_array_new(len(sets))
        for k, s in enumerate(sets):
            _zelvane.set_array_put(self.this, k, s)

    def __len__(self):
        return len(self.sets)

    def __del__(self):
        this = self.__dict__.pop("this", None)
        if this is not None and _zelvane is not None:
            _zelvane.set_array_delete(this)

    def __repr__(self):
        return f"<zelvane.SetArray of {len(self.sets)} sets>"


def set_array(sets: Sequence[Set]) -> SetArray:
    """A ``zelvaneSet **`` pointer object over a list of set proxies.

    Parameters
    ----------
    sets : list or tuple of pyZelvaneMDP.zelvaneSet
        The members of a union or the factors of a product, in order.

    Returns
    -------
    SetArray
        Accepted by ``pyZelvaneMDP.zelvaneSet(arr, len(sets), kind)`` with
        kind ``zelvaneSet.PRODUCT`` or ``zelvaneSet.UNION``. The
        array lives as long as this object, and keeps the sets alive.

    Raises
    ------
    TypeError
        When an item is not a set proxy.

    Examples
    --------
    >>> import pyZelvaneMDP as z, zelvane
    >>> a, b = z.zelvaneInterval(0, 2), z.zelvaneInterval(0, 1)
    >>> arr = zelvane.set_array([a, b])
    >>> grid = z.zelvaneSet(arr, len(arr), z.zelvaneSet.PRODUCT)
    >>> grid.cardinal()
    6
    """
    if not isinstance(sets, (list, tuple)):
        raise TypeError(f"sets must be a list or tuple of set proxies, not {type(sets).__name__}")
    return SetArray(sets)


class CFile:
    """A ``FILE *`` stream opened by `cfile` (its pointer object is ``this``).

    After the ``with`` block the stream is closed and the object no longer
    wraps anything: passing it to an operation raises TypeError.
    """

    def __init__(self, this: Any, path: str) -> None:
        self.this = this
        self.path = path

    @property
    def closed(self) -> bool:
        return "this" not in self.__dict__

    def close(self) -> None:
        this = self.__dict__.pop("this", None)
        if this is not None:
            _zelvane.cfile_close(this, self.path)

    def __repr__(self):
        state = "closed" if self.closed else "open"
        return f"<zelvane.CFile {self.path!r} ({state})>"


@contextlib.contextmanager
def cfile(path: Path, mode: str = "w") -> Iterator[CFile]:
    """A C ``FILE *`` stream on a file, for the library's printing operations.

    Parameters
    ----------
    path : str or os.PathLike
        The file to open.
    mode : str
        An ``fopen`` mode ("w", "a", "r", ...).

    Yields
    ------
    CFile
        Accepted wherever pyZelvaneMDP takes a ``FILE *``; closed when the
        block ends, also on an exception.

    Raises
    ------
    OSError
        When the file cannot be opened (the message names the path).

    Examples
    --------
    >>> import zelvane, numpy as np
    >>> M = zelvane.matrix(np.eye(2))
    >>> with zelvane.cfile("eye.mtx") as f:
    ...     M.write(f, "MatrixMarket-sparse")
    """
    f = CFile(_zelvane.cfile_open(os.fspath(path), mode), os.fspath(path))
    try:
        yield f
    finally:
        f.close()


def c_stdout() -> Any:
    """The process's C ``stdout`` stream as a ``FILE *`` pointer object.

    Python's own ``sys.stdout`` is flushed first, so that what it holds
    comes out before what the library writes.

    Examples
    --------
    >>> import zelvane, numpy as np
    >>> zelvane.matrix(np.eye(2)).write(zelvane.c_stdout(), "Full")
    """
    _flush_python()
    return _zelvane.c_stdout_stream()


def c_stderr() -> Any:
    """The process's C ``stderr`` stream as a ``FILE *`` pointer object.

    Python's own streams are flushed first.

    Examples
    --------
    >>> import zelvane, numpy as np
    >>> zelvane.matrix(np.eye(2)).diagnose(zelvane.c_stderr())
    """
    _flush_python()
    return _zelvane.c_stderr_stream()


def to_numpy(ptr: Any, n: int) -> np.ndarray:
    """Copies ``n`` cells of a ``double *`` or ``int *`` pointer object.

    Parameters
    ----------
    ptr : pointer object
        A ``double *`` (gives float64) or ``int *`` (gives int32) array, such
        as the result of ``policyCost``.
    n : int
        Cells to copy; the array must hold at least that many.

    Returns
    -------
    numpy.ndarray
        A new array; ``ptr`` is unchanged (release it with `free`).

    Examples
    --------
    >>> import zelvane, numpy as np
    >>> model = zelvane.discounted([np.eye(2)], np.array([[1.0], [2.0]]), 0.5).to_mdp()
    >>> sol = zelvane.solve(model).solution
    >>> cost = model.policyCost(sol, 1e-10, 1000)
    >>> zelvane.to_numpy(cost, 2)
    array([2., 4.])
    >>> zelvane.free(cost)
    """
    n = _count(n)
    kind = _zelvane.pointer_type(ptr)
    if kind == "_p_double":
        out = np.empty(n, dtype=np.float64)
        _zelvane.copy_doubles(ptr, out)
    elif kind == "_p_int":
        out = np.empty(n, dtype=np.int32)
        _zelvane.copy_ints(ptr, out)
    else:
        raise TypeError(f"ptr must be a 'double *' or 'int *' pointer object, not {_describe(ptr)}")
    return out


def free(ptr: Any) -> None:
    """Releases a numeric array that an operation handed to the caller.

    For ``double *`` and ``int *`` results that belong to the caller, such
    as ``policyCost``'s (they come from ``malloc`` and are released with
    ``free``). The pointer object then points to nothing, so releasing it
    again does nothing and `to_numpy` refuses it. Arrays owned by a
    solution (``getValue``, the finite-horizon ``policyCost``) must not be
    released; ``new_intTab`` arrays have ``delete_intTab``.

    Examples
    --------
    >>> import zelvane, numpy as np
    >>> model = zelvane.discounted([np.eye(2)], np.array([[1.0], [2.0]]), 0.5).to_mdp()
    >>> cost = model.policyCost(zelvane.solve(model).solution, 1e-10, 1000)
    >>> zelvane.free(cost)
    """
    if _zelvane.pointer_type(ptr) not in ("_p_double", "_p_int"):
        raise TypeError(f"ptr must be a 'double *' or 'int *' pointer object, not {_describe(ptr)}")
    _zelvane.free_array(ptr)


def _describe(obj):
    kind = _zelvane.pointer_type(obj)
    return f"a pointer object of type {kind!r}" if kind else type(obj).__name__


def _count(n):
    try:
        n = operator.index(n)
    except TypeError:
        raise TypeError(f"n must be an int, not {type(n).__name__}") from None
    if n < 0:
        raise ValueError(f"n must be >= 0, not {n}")
    return n


def _flush_python():
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except (AttributeError, ValueError, OSError):
            pass


# Redirections of the descriptors 1 and 2, as layers: the newest layer of
# a descriptor decides where it points, and a layer that ends (in any
# order, from any thread) hands the descriptor back to the newest one left,
# or to the original descriptor when none is left. Solves that run in
# threads, each quiet, thus never leave a descriptor pointing at a sink.
_layers_lock = threading.Lock()
_layers = {}     # fd -> [(token, file), ...]
_originals = {}  # fd -> a duplicate of the descriptor before any layer


def _point(fd):
    layers = _layers.get(fd)
    if layers:
        os.dup2(layers[-1][1].fileno(), fd)
    else:
        os.dup2(_originals[fd], fd)
        os.close(_originals.pop(fd))


@contextlib.contextmanager
def _redirected(targets):
    """Points the descriptors of `targets` ({fd: file}) at the files for
    the block, flushing both sides' buffers at each switch."""
    token = object()
    with _layers_lock:
        _flush_python()
        _zelvane.flush_c_streams()
        for fd, f in targets.items():
            if not _layers.get(fd):
                _originals[fd] = os.dup(fd)
            _layers.setdefault(fd, []).append((token, f))
            _point(fd)
    try:
        yield
    finally:
        with _layers_lock:
            _flush_python()
            _zelvane.flush_c_streams()
            for fd in targets:
                _layers[fd] = [layer for layer in _layers[fd] if layer[0] is not token]
                _point(fd)


@contextlib.contextmanager
def quiet(stdout: bool = True, stderr: bool = True) -> Iterator[None]:
    """Silences what the library writes on the C streams inside the block.

    Works on the process's file descriptors 1 and 2, so it silences every
    writer of the process (other threads included) for the block.

    Parameters
    ----------
    stdout, stderr : bool
        Which streams to silence.

    Examples
    --------
    >>> import zelvane, numpy as np
    >>> model = zelvane.discounted([np.eye(2)], np.array([[1.0], [2.0]]), 0.5).to_mdp()
    >>> with zelvane.quiet():
    ...     sol = model.valueIteration(1e-8, 1000)     # no completion line
    >>> sol.this.acquire()
    """
    fds = [fd for fd, on in ((1, stdout), (2, stderr)) if on]
    with open(os.devnull, "wb") as sink:
        with _redirected({fd: sink for fd in fds}):
            yield


class CapturedOutput:
    """What `captured` collected: ``stdout`` and ``stderr`` as str (filled
    when the block ends)."""

    def __init__(self) -> None:
        self.stdout = ""
        self.stderr = ""

    def __repr__(self):
        return f"CapturedOutput(stdout={self.stdout!r}, stderr={self.stderr!r})"


@contextlib.contextmanager
def captured() -> Iterator[CapturedOutput]:
    """Collects what the library writes on the C streams inside the block.

    Yields
    ------
    CapturedOutput
        Its ``stdout`` and ``stderr`` attributes hold the text once the
        block has ended.

    Examples
    --------
    >>> import zelvane, numpy as np
    >>> model = zelvane.discounted([np.eye(2)], np.array([[1.0], [2.0]]), 0.5).to_mdp()
    >>> with zelvane.captured() as out:
    ...     sol = model.valueIteration(1e-8, 1000)
    >>> out.stdout.startswith("# Value Iteration Done")
    True
    >>> sol.this.acquire()
    """
    out = CapturedOutput()
    with tempfile.TemporaryFile() as o, tempfile.TemporaryFile() as e:
        try:
            with _redirected({1: o, 2: e}):
                yield out
        finally:
            o.seek(0)
            e.seek(0)
            out.stdout = o.read().decode("utf-8", "replace")
            out.stderr = e.read().decode("utf-8", "replace")
