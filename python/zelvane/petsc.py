"""Models that outgrow one machine: PETSc's binary format in and out.

``export_petsc`` writes a model in the layout PETSc's ``MatLoad`` and the
distributed MDP solvers built on PETSc read (the transitions stacked as an
(S*A) x S matrix, row s*A + a for state s and action a; the rewards as an
S x A matrix); ``python -m zelvane.distributed`` solves it on MPI ranks;
``load_petsc_solution`` reads its values and policy back.
"""
import collections
import json
import os

import numpy as np

VEC_FILE_CLASSID = 1211214
IS_FILE_CLASSID = 1211218

ExportSummary = collections.namedtuple(
    "ExportSummary", ["states", "actions", "entries", "index64", "files"])


def export_petsc(model, prefix, index64=False, check=True):
    """Write a model to ``<prefix>P.bin``, ``<prefix>g.bin`` and ``<prefix>meta.json``.

    ``P.bin`` holds the transitions as one (S*A) x S matrix whose row
    ``s*A + a`` is the distribution of (state s, action a); ``g.bin`` the
    S x A rewards, every cell stored; both in PETSc's binary matrix format
    (big-endian, columns ascending within a row, float64 values), the layout
    read by ``PETSc.Mat().load`` and by other distributed MDP solvers.
    ``meta.json`` gives the criterion, the sense, the discount, the sizes
    and the shapes of the state and action sets.

    Duplicate entries of a row are summed as the solvers read them and cells
    that are zero are left out. The writer streams: its memory stays at one
    row whatever the model's size, and the interpreter lock is released
    while it writes.

    Parameters
    ----------
    model : pyZelvaneMDP model proxy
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

    prefix = os.fspath(prefix)
    if not isinstance(prefix, str):
        raise TypeError(f"prefix must be a str or path, not {type(prefix).__name__}")
    states, actions, entries, wide = _zelvane.export_petsc(model, prefix, bool(index64), bool(check))
    files = tuple(prefix + name for name in ("P.bin", "g.bin", "meta.json"))
    return ExportSummary(states, actions, entries, wide, files)


def _read_header_and_body(path, classid, body_dtype):
    """(ints, body) of a PETSc vector or index set file, either index width."""
    data = np.fromfile(path, dtype=np.uint8)
    for width in (4, 8):
        itype = np.dtype(">i4" if width == 4 else ">i8")
        if data.size < 2 * width:
            break
        head = data[:2 * width].view(itype)
        n = int(head[1])
        body = np.dtype(body_dtype if body_dtype != "int" else itype)
        if int(head[0]) == classid and n >= 0 and data.size == 2 * width + n * body.itemsize:
            return data[2 * width:].view(body).astype(body.newbyteorder("="))
    raise ValueError(f"{path} is not a complete PETSc binary "
                     f"{'vector' if classid == VEC_FILE_CLASSID else 'index set'} "
                     f"(class id {classid})")


def load_petsc_solution(prefix, model=None):
    """Read the values and the policy written by ``zelvane.distributed``.

    Parameters
    ----------
    prefix : str or path-like
        ``<prefix>V.bin`` holds the values, ``<prefix>policy.bin`` the
        policy and ``<prefix>solve.json`` the summary of the run (read when
        present).
    model : pyZelvaneMDP model proxy, optional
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
        A file that is not a complete PETSc vector or index set, files of
        different lengths, or a model of another size.

    Examples
    --------
    >>> r = zelvane.load_petsc_solution("/data/forest-", model)   # doctest: +SKIP
    >>> r.values[:3], r.policy[:3]                                 # doctest: +SKIP
    """
    prefix = os.fspath(prefix)
    values = _read_header_and_body(prefix + "V.bin", VEC_FILE_CLASSID, ">f8")
    policy = _read_header_and_body(prefix + "policy.bin", IS_FILE_CLASSID, "int").astype(np.int64)
    if values.size != policy.size:
        raise ValueError(f"{prefix}V.bin holds {values.size} values but {prefix}policy.bin "
                         f"{policy.size} actions")
    summary = {}
    if os.path.exists(prefix + "solve.json"):
        with open(prefix + "solve.json") as f:
            try:
                summary = json.load(f)
            except ValueError as e:
                raise ValueError(f"{prefix}solve.json is not valid JSON: {e}") from None
        if not isinstance(summary, dict):
            raise ValueError(f"{prefix}solve.json holds no summary (a JSON object)")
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

    return int(_zelvane.model_action_count(model))


def _state_count(model):
    import pyZelvaneMDP

    from . import _zelvane

    if not isinstance(model, pyZelvaneMDP.genericMDP):
        raise TypeError(f"model must be a pyZelvaneMDP model proxy, not {type(model).__name__}")
    return int(_zelvane.model_state_count(model))
