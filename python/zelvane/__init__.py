"""zelvane: finite Markov decision processes from NumPy and SciPy arrays.

A layer over the ``pyZelvaneMDP`` binding: models are built from arrays in
one call, filled in bulk in C++, solved without holding the interpreter
lock, and their results come back as NumPy arrays::

    import zelvane
    model = zelvane.discounted(P, R, 0.9)      # P: (A, S, S), R: (S, A)
    result = zelvane.solve(model)              # result.values, result.policy

Models
    discounted, average, total, finite_horizon -- `StateMajorModel`s built
    from pymdptoolbox-style arrays, each entry held once;
    ``model.to_mdp()`` gives the library's per-action model of the same
    entries.
State-major models (all actions of a state side by side)
    StateMajorModel, state_major (from arrays or a stacked (S*A) x S CSR
    matrix), build (block by block from a function), save and load (a
    folder of .npy files, opened memory-mapped), ``model.to_mdp()``.
Solving
    solve -> Result (values, policy, iterations, distance, converged,
    epsilon, seconds, method, solution, model, history, gain, bias,
    certified); METHODS lists each criterion's methods, DEFAULT_METHOD the
    one solve picks; ConvergenceWarning says a solve stopped short.
Policies
    evaluate (a policy's exact values), q_values (the (S, A) one-step
    values against a value vector).
Arrays
    matrix (SciPy or dense -> sparseMatrix), to_scipy (sparseMatrix -> CSR),
    values and policy (solution -> arrays), solution (arrays -> solution).
Where users already are
    from_gymnasium (a Gymnasium tabular environment -> model);
    ``zelvane.mdptoolbox`` (pymdptoolbox's classes: ``from zelvane.mdptoolbox
    import mdp, example``).
Beyond one machine
    export_petsc (model -> PETSc binary files), from_petsc (PETSc files ->
    StateMajorModel), ``python -m zelvane.distributed``
    (solve them on MPI ranks with PETSc), load_petsc_solution (files -> Result).
Pointer objects the binding takes but cannot make
    set_array (``zelvaneSet **`` for unions and products), cfile, c_stdout,
    c_stderr (``FILE *``), to_numpy and free (``double *`` / ``int *``
    results), quiet and captured (the library's output on the C streams).

Every pyZelvaneMDP proxy is accepted here and every pointer object made
here is accepted by pyZelvaneMDP: both modules share one SWIG type table.
"""
from importlib import metadata as _metadata

import pyZelvaneMDP  # registers the proxy classes that results are wrapped in

from . import _zelvane  # noqa: F401
from .arrays import matrix, policy, solution, to_scipy, values
from .convergence import ConvergenceWarning
from .gymnasium import from_gymnasium
from .model import StateMajorModel, build, load, save, state_major
from .models import average, box, discounted, finite_horizon, total
from .petsc import export_petsc, from_petsc, load_petsc_solution
from .policies import evaluate, q_values
from .pointers import c_stderr, c_stdout, captured, cfile, free, quiet, set_array, to_numpy
from .solve import DEFAULT_METHOD, METHODS, Result, solve

try:
    __version__ = _metadata.version("zelvanemdp")
except _metadata.PackageNotFoundError:  # imported from a build tree
    __version__ = "0+unknown"

__all__ = [
    "discounted", "average", "total", "finite_horizon", "box",
    "solve", "Result", "METHODS", "DEFAULT_METHOD", "ConvergenceWarning",
    "evaluate", "q_values",
    "matrix", "to_scipy", "values", "policy", "solution",
    "set_array", "cfile", "c_stdout", "c_stderr", "to_numpy", "free", "quiet", "captured",
    "export_petsc", "load_petsc_solution",
    "StateMajorModel", "state_major", "build", "save", "load", "from_petsc",
    "from_gymnasium",
]
