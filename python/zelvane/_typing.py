"""The types that the package's signatures name, spelled out once."""
import os
from typing import Sequence, Union

import numpy.typing as npt
import pyZelvaneMDP
import scipy.sparse as sp

# A SciPy sparse matrix or sparse array.
SparseMatrix = Union[sp.spmatrix, sp.sparray]
# One matrix: a 2-D array_like or a SciPy sparse one.
Matrix = Union[npt.ArrayLike, SparseMatrix]
# Transitions P (or rewards R): an array_like, such as an (A, S, S) array,
# or a sequence of A (S, S) matrices.
Matrices = Union[npt.ArrayLike, Sequence[Matrix]]
# A per-action model of the binding (discountedMDP, averageMDP, ...).
MDP = pyZelvaneMDP.genericMDP
# A solution of the binding (feedbackSolutionMDP, nonStationarySolutionMDP).
Solution = pyZelvaneMDP.solutionMDP
# A state or action set of the binding.
Set = pyZelvaneMDP.zelvaneSet
# A file or folder name.
Path = Union[str, os.PathLike]
