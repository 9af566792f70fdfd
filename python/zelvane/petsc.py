"""Models that outgrow one machine: PETSc's binary format in and out.

``export_petsc`` writes a model in the layout PETSc's ``MatLoad`` and the
distributed MDP solvers built on PETSc read (the transitions stacked as an
(S*A) x S matrix, row s*A + a for state s and action a; the rewards as an
S x A matrix); ``python -m zelvane.distributed`` solves it on MPI ranks;
``load_petsc_solution`` reads its values and policy back.
"""
from __future__ import annotations

import collections
import json
import os
import zlib
from typing import Optional, TextIO, Union

import numpy as np

from ._typing import MDP, Path
from .model import StateMajorModel
from .solve import Result

VEC_FILE_CLASSID = 1211214
IS_FILE_CLASSID = 1211218

ExportSummary = collections.namedtuple(
    "ExportSummary", ["states", "actions", "entries", "index64", "files"])


def export_petsc(model: Union[MDP, StateMajorModel], prefix: Path, index64: bool = False,
                 check: bool = True) -> ExportSummary:
    """Write a model to ``<prefix>P.bin``, ``<prefix>g.bin`` and ``<prefix>meta.json``.

    ``P.bin`` holds the transitions as one (S*A) x S matrix whose row
    ``s*A + a`` is the distribution of (state s, action a); ``g.bin`` the
    S x A rewards, every cell stored; both in PETSc's binary matrix format
    (big-endian, columns ascending within a row, float64 values), the layout
    read by ``PETSc.Mat().load`` and by other distributed MDP solvers.
    ``meta.json`` gives the criterion, the sense, the discount, the sizes,
    the shapes of the state and action sets and the CRC-32 of the two
    matrix files (`from_petsc` verifies them).

    Duplicate entries of a row are summed as the solvers read them and cells
    that are zero are left out. The writer streams: its memory stays at one
    row whatever the model's size, and the interpreter lock is released
    while it writes.

    Parameters
    ----------
    model : pyZelvaneMDP model proxy or StateMajorModel
        Usually a ``discountedMDP``, e.g. from :func:`zelvane.discounted`.
    prefix : str or path-like
        Start of the three file names (a directory needs a trailing slash).
    index64 : bool
        Write 64-bit integer fields (for PETSc built with 64-bit indices).
        They are used anyway when a count exceeds 2**31 - 1.
    check : bool
        Refuse a transition row that has a negative cell or does not sum to
        1 within 1e-10.

    Returns
    -------
    ExportSummary
        ``states``, ``actions``, ``entries`` (stored in P.bin), ``index64``
        and ``files`` (the three paths).

    Raises
    ------
    ValueError
        A row refused by the check, a missing matrix, or a model whose sets
        are infinite or empty; no file is written then.
    OSError
        A file cannot be created or written.

    Examples
    --------
    >>> model = zelvane.discounted(P, R, 0.9)                # doctest: +SKIP
    >>> zelvane.export_petsc(model, "/data/forest-")         # doctest: +SKIP
    ExportSummary(states=1000, actions=2, entries=3000, index64=False, ...)
    """
    from . import _zelvane

    from .model import StateMajorModel

    prefix = os.fspath(prefix)
    if not isinstance(prefix, str):
        raise TypeError(f"prefix must be a str or path, not {type(prefix).__name__}")
    if isinstance(model, StateMajorModel) and model.horizon is not None:
        model = model.to_mdp()  # a finite horizon is written as its per-action model is
    if isinstance(model, StateMajorModel):
        # Its arrays are the stacked matrix: written from where they lie
        # (a loaded model from its mapped pages), the same bytes as through
        # model.to_mdp().
        model.check()
        states, actions, entries, wide = _zelvane.sm_export_petsc(
            model._native, prefix, bool(index64), bool(check))
    else:
        states, actions, entries, wide = _zelvane.export_petsc(model, prefix, bool(index64),
                                                               bool(check))
    files = tuple(prefix + name for name in ("P.bin", "g.bin", "meta.json"))
    _add_checksums(prefix)
    return ExportSummary(states, actions, entries, wide, files)


def _add_checksums(prefix):
    """Adds the CRC-32 of P.bin and g.bin to meta.json (`from_petsc`
    verifies them): the files are read back once, since the writer fills
    regions of a file side by side. meta.json is replaced in one step."""
    from .distributed import file_crc32

    meta = _json_object(prefix + "meta.json")
    meta["crc32"] = {name: file_crc32(prefix + name) for name in ("P.bin", "g.bin")}
    tmp = f"{prefix}meta.json.{os.getpid()}.tmp"
    try:
        with open(tmp, "w") as f:
            json.dump(meta, f, indent=2)
            f.write("\n")
        os.replace(tmp, prefix + "meta.json")
    except BaseException:
        if os.path.exists(tmp):
            os.remove(tmp)
        raise


def _verify_checksums(prefix, meta):
    """Compares P.bin and g.bin with the sums meta.json keeps (exports made
    before they were kept have none)."""
    from .distributed import file_crc32

    sums = meta.get("crc32")
    if sums is None:
        return
    if not isinstance(sums, dict) or not all(
            isinstance(sums.get(k), int) and not isinstance(sums.get(k), bool)
            for k in ("P.bin", "g.bin")):
        raise ValueError(f"{prefix}meta.json: bad checksums {sums!r}")
    for name in ("P.bin", "g.bin"):
        got = file_crc32(prefix + name)
        if got != sums[name]:
            raise ValueError(f"{prefix}{name}: checksum {got:08x}, {prefix}meta.json says "
                             f"{sums[name]:08x} (the file is damaged)")


def _read_header_and_body(path, classid, body_dtype, crc=None):
    """(ints, body) of a PETSc vector or index set file, either index width;
    `crc`: the file's CRC-32 that the summary gives, when it gives one."""
    data = np.fromfile(path, dtype=np.uint8)
    for width in (4, 8):
        itype = np.dtype(">i4" if width == 4 else ">i8")
        if data.size < 2 * width:
            break
        head = data[:2 * width].view(itype)
        n = int(head[1])
        body = np.dtype(body_dtype if body_dtype != "int" else itype)
        if int(head[0]) == classid and n >= 0 and data.size == 2 * width + n * body.itemsize:
            # A complete file: its sum finds a flipped bit in the body.
            if crc is not None and zlib.crc32(data) != crc:
                raise ValueError(f"{path}: checksum {zlib.crc32(data):08x}, the summary says "
                                 f"{crc:08x} (the file is damaged)")
            return data[2 * width:].view(body).astype(body.newbyteorder("="))
    raise ValueError(f"{path} is not a complete PETSc binary "
                     f"{'vector' if classid == VEC_FILE_CLASSID else 'index set'} "
                     f"(class id {classid})")


def load_petsc_solution(prefix: Path, model: Optional[MDP] = None) -> Result:
    """Read the values and the policy written by ``zelvane.distributed``.

    Parameters
    ----------
    prefix : str or path-like
        ``<prefix>V.bin`` holds the values, ``<prefix>policy.bin`` the
        policy and ``<prefix>solve.json`` the summary of the run (read when
        present; the checksums it keeps of the two files are verified).
    model : StateMajorModel or pyZelvaneMDP model proxy, optional
        When given, its state count is checked against the files and the
        result also carries a ``feedbackSolutionMDP`` proxy of the values
        and policy (``result.solution``), ready for the library's
        operations (``policyCost``, ``getChain``, ``writeSolution``...).

    Returns
    -------
    zelvane.Result
        ``values`` (float64) and ``policy`` (int64) arrays, ``iterations``,
        ``distance``, ``seconds`` and ``method`` from the summary (None
        when it is missing), ``solution`` and ``model`` (None without a
        model).

    Raises
    ------
    ValueError
        A file that is not a complete PETSc vector or index set, one whose
        checksum differs from the summary's, files of different lengths, or
        a model of another size.

    Examples
    --------
    >>> r = zelvane.load_petsc_solution("/data/forest-", model)   # doctest: +SKIP
    >>> r.values[:3], r.policy[:3]                                 # doctest: +SKIP
    """
    prefix = os.fspath(prefix)
    summary = _json_object(prefix + "solve.json") if os.path.exists(prefix + "solve.json") else {}
    # The files' checksums, in the summaries written since they were kept.
    sums = summary.get("crc32", {})
    if not isinstance(sums, dict) or not all(
            isinstance(sums.get(k, 0), int) and not isinstance(sums.get(k), bool)
            for k in ("V.bin", "policy.bin")):
        raise ValueError(f"{prefix}solve.json: bad checksums {sums!r}")
    values = _read_header_and_body(prefix + "V.bin", VEC_FILE_CLASSID, ">f8", sums.get("V.bin"))
    policy = _read_header_and_body(prefix + "policy.bin", IS_FILE_CLASSID, "int",
                                   sums.get("policy.bin")).astype(np.int64)
    if values.size != policy.size:
        raise ValueError(f"{prefix}V.bin holds {values.size} values but {prefix}policy.bin "
                         f"{policy.size} actions")
    from .solve import Result

    solution = None
    if model is not None:
        states = _state_count(model)
        if states != values.size:
            raise ValueError(f"model has {states} states, the files hold {values.size}")
        # An action outside the model would send its operations (policyCost,
        # getChain...) past its transition matrices.
        actions = _action_count(model)
        bad = (policy < 0) | (policy >= actions)
        if bad.any():
            s = int(np.argmax(bad))
            raise ValueError(f"{prefix}policy.bin gives state {s} the action {int(policy[s])}, "
                             f"outside the model's {actions} actions")
        from .arrays import solution as make_solution
        solution = make_solution(values, policy)
    return Result(values, policy, summary.get("iterations"), summary.get("distance"),
                  summary.get("solve_seconds"), summary.get("method"), solution, model)


def _action_count(model):
    from . import _zelvane
    from .model import StateMajorModel

    if isinstance(model, StateMajorModel):
        return model.n_actions
    return int(_zelvane.model_action_count(model))


def _state_count(model):
    import pyZelvaneMDP

    from . import _zelvane
    from .model import StateMajorModel

    if isinstance(model, StateMajorModel):
        return model.n_states
    if not isinstance(model, pyZelvaneMDP.genericMDP):
        raise TypeError(f"model must be a StateMajorModel or a pyZelvaneMDP model proxy, not "
                        f"{type(model).__name__}")
    return int(_zelvane.model_state_count(model))


MAT_FILE_CLASSID = 1211216
# The fourth header field of a dense matrix file (MATRIX_BINARY_FORMAT_DENSE).
_DENSE = -1


def _matrix_header(path):
    """(index dtype, header bytes, rows, cols, stored entries or _DENSE) of a
    PETSc binary matrix file, its integer width told by its class id."""
    with open(path, "rb") as f:
        head = f.read(32)
    for itype in (np.dtype(">i4"), np.dtype(">i8")):
        size = 4 * itype.itemsize
        if len(head) >= size:
            fields = np.frombuffer(head[:size], dtype=itype).astype(np.int64)
            if fields[0] == MAT_FILE_CLASSID:
                rows, cols, nz = (int(x) for x in fields[1:])
                if rows < 0 or cols < 0 or (nz < 0 and nz != _DENSE):
                    raise ValueError(f"{path}: bad sizes {rows} x {cols}, {nz} entries")
                return itype, size, rows, cols, nz
    raise ValueError(f"{path}: not a PETSc binary matrix (class id {MAT_FILE_CLASSID}, 32- or "
                     f"64-bit, big-endian)")


def _expect_size(path, size):
    actual = os.path.getsize(path)
    if actual != size:
        raise ValueError(f"{path}: {actual} bytes, its header says {size} (truncated or damaged)")


def _read_rewards(path, S, A):
    """The S x A table of a PETSc matrix file, AIJ (absent cells are 0) or
    dense."""
    itype, head, rows, cols, nz = _matrix_header(path)
    if (rows, cols) != (S, A):
        raise ValueError(f"{path}: a {rows} x {cols} matrix, the transitions need {S} x {A}")
    if nz == _DENSE:
        _expect_size(path, head + 8 * S * A)
        table = np.fromfile(path, dtype=">f8", count=S * A, offset=head).reshape(S, A)
        return table.astype(np.float64)
    w = itype.itemsize
    _expect_size(path, head + w * (rows + nz) + 8 * nz)
    lengths = np.fromfile(path, dtype=itype, count=rows, offset=head).astype(np.int64)
    if lengths.min(initial=0) < 0 or lengths.sum() != nz:
        raise ValueError(f"{path}: row lengths that do not add up to its {nz} entries")
    cols_ = np.fromfile(path, dtype=itype, count=nz, offset=head + w * rows).astype(np.int64)
    vals = np.fromfile(path, dtype=">f8", count=nz, offset=head + w * (rows + nz)).astype(np.float64)
    if nz and (cols_.min() < 0 or cols_.max() >= A):
        raise ValueError(f"{path}: a column outside [0, {A})")
    table = np.zeros((S, A))
    np.add.at(table, (np.repeat(np.arange(S), lengths), cols_), vals)
    return table


def from_petsc(P_path: Path, g_path: Optional[Path] = None, discount: Optional[float] = None,
               sense: Optional[str] = None, *, criterion: Optional[str] = None, threads: int = 0,
               block: Optional[int] = None, progress: Union[bool, TextIO, None] = None,
               verify: bool = True) -> StateMajorModel:
    """A `zelvane.StateMajorModel` from PETSc's binary matrix files.

    Parameters
    ----------
    P_path : str or path-like
        The stacked transition matrix, (S*A) x S AIJ, row s*A + a the
        distribution of state s under action a: the layout `export_petsc`
        writes and the distributed MDP solvers read. Or, with no `g_path`,
        a prefix: ``<prefix>P.bin``, ``<prefix>g.bin`` and (when present)
        ``<prefix>meta.json`` as `export_petsc` writes them, whose
        criterion, sense and discount are taken unless given here.
    g_path : str or path-like, optional
        The S x A rewards (costs under sense="min"), AIJ or dense.
    discount : float
        The discount factor in [0, 1).
    sense : {"min", "max"}
        "min" (costs, the convention of those solvers) unless the prefix's
        meta.json says otherwise.
    criterion : {"discounted", "average", "total"}, optional
        "discounted" unless meta.json says otherwise.
    threads, block, progress
        As for `zelvane.build`: the file is read block by block of states,
        big-endian converted as it goes; memory holds the model and a few
        blocks.
    verify : bool
        With a prefix whose meta.json keeps the files' checksums (as
        `export_petsc` writes it), compare them first: a flipped bit in a
        probability or a reward is found, at the cost of reading the two
        files once more. False skips it.

    Returns
    -------
    StateMajorModel
        The entries of each row in the file's order.

    Raises
    ------
    ValueError
        A file that is not a PETSc matrix, a truncated one, sizes that do
        not fit together, row lengths that do not add up, a column out of
        range, NaN or infinite values, a checksum that differs from
        meta.json's (the message names the file).

    Examples
    --------
    >>> zelvane.export_petsc(zelvane.discounted(P, R, 0.9), "/data/m-")   # doctest: +SKIP
    >>> model = zelvane.from_petsc("/data/m-")                            # doctest: +SKIP
    >>> model = zelvane.from_petsc("P.bin", "g.bin", 0.95, sense="min")   # doctest: +SKIP
    """
    from .model import build

    meta = {}
    if g_path is None:
        prefix = os.fspath(P_path)
        P_path, g_path = prefix + "P.bin", prefix + "g.bin"
        if os.path.exists(prefix + "meta.json"):
            meta = _json_object(prefix + "meta.json")
    P_path, g_path = os.fspath(P_path), os.fspath(g_path)
    given = (criterion, sense, discount)
    criterion = criterion or meta.get("criterion", "discounted")
    sense = sense or meta.get("sense", "min")
    if discount is None:
        discount = meta.get("discount")
    if (criterion, sense, discount) != given:
        # What meta.json gave is checked here, so that the message names it.
        from .model import _criterion_args

        try:
            _criterion_args(criterion, sense, discount if criterion == "discounted" else None)
        except (TypeError, ValueError) as e:
            raise ValueError(f"{prefix}meta.json (criterion {criterion!r}, sense {sense!r}, "
                             f"discount {discount!r}): {e}") from None
    itype, head, M, S, nz = _matrix_header(P_path)
    if nz == _DENSE:
        raise ValueError(f"{P_path}: a dense matrix; the transitions must be stored AIJ")
    if S == 0 or M % S != 0:
        raise ValueError(f"{P_path}: {M} x {S} is not a stacked (S*A) x S matrix")
    A = M // S
    w = itype.itemsize
    _expect_size(P_path, head + w * (M + nz) + 8 * nz)
    rewards = _read_rewards(g_path, S, A)
    if verify and meta:
        # Headers and sizes agree: a flipped bit in a body is found here.
        _verify_checksums(prefix, meta)
    indptr = np.zeros(M + 1, dtype=np.int64)
    lengths = np.fromfile(P_path, dtype=itype, count=M, offset=head)
    if lengths.min(initial=0) < 0:
        raise ValueError(f"{P_path}: a negative row length")
    np.cumsum(lengths, out=indptr[1:])
    del lengths
    if indptr[-1] != nz:
        raise ValueError(f"{P_path}: row lengths add up to {indptr[-1]}, its header says {nz} entries")
    columns_at, values_at = head + w * M, head + w * (M + nz)
    index_type = np.int32 if S <= 2**31 - 1 else np.int64

    def read_block(first, stop):
        k0, k1 = int(indptr[first * A]), int(indptr[stop * A])
        cols = np.fromfile(P_path, dtype=itype, count=k1 - k0, offset=columns_at + w * k0)
        vals = np.fromfile(P_path, dtype=">f8", count=k1 - k0, offset=values_at + 8 * k0)
        return (indptr[first * A:stop * A + 1] - k0, cols.astype(index_type),
                vals.astype(np.float64), rewards[first:stop])

    return build(S, A, read_block, discount if criterion == "discounted" else None,
                 criterion=criterion, sense=sense, threads=threads, block=block,
                 progress=progress, _source=P_path)


def _json_object(path):
    """The JSON object in the file at path; ValueError naming the file when it
    is not valid JSON or holds something else."""
    with open(path) as f:
        try:
            obj = json.load(f)
        except ValueError as e:
            raise ValueError(f"{path}: not valid JSON ({e})") from None
    if not isinstance(obj, dict):
        raise ValueError(f"{path}: not a JSON object")
    return obj
