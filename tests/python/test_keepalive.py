"""Proxies keep alive what their native object points to without owning
it, so that dropping every other name of those objects leaves no dangling
pointer. Each scenario runs apart: a dangling pointer would end the
process."""
import os

import pytest

from conftest import run_python

PRELUDE = f"""
import gc, sys
sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})
import pyZelvaneMDP as z
from conftest import model_matrices as matrices
def churn():
    gc.collect()
    junk = [z.sparseMatrix(2) for _ in range(200)]  # reuse freed memory
    del junk
"""

SCENARIOS = {
    "model built in a function": """
def build():
    stay, move, reward = matrices()
    return z.discountedMDP("max", z.zelvaneInterval(0, 1), z.zelvaneInterval(0, 1), [stay, move], reward, 0.9)
m = build(); churn()
sol = m.valueIteration(1e-10, 10000); sol.this.acquire()
print(round(sol.getValueIndex(0), 6), round(sol.getValueIndex(1), 6))
""",
    "model from a matrix list and per-action rewards": """
def build():
    stay, move, reward = matrices()
    r0, r1 = z.sparseMatrix(2), z.sparseMatrix(2)
    r0.setEntry(0, 0, 1.0); r1.setEntry(1, 0, 2.0)
    trans = z.sparseMatrixVector([stay, move])
    return z.averageMDP("max", z.zelvaneInterval(0, 1), z.zelvaneInterval(0, 1), trans, [r0, r1])
m = build(); churn()
m.writeMDP()
""",
    "matrix added later": """
stay, move, reward = matrices()
S = z.zelvaneInterval(0, 1)
m = z.discountedMDP("max", S, S, [stay, stay], reward, 0.9)
m.addMatrix(1, z.sparseMatrix(2)); m.addMatrix(1, move)
del move; churn()
sol = m.valueIteration(1e-10, 10000); sol.this.acquire()
print(round(sol.getValueIndex(0), 6), round(sol.getValueIndex(1), 6))
""",
    "list keeps its matrices": """
v = z.sparseMatrixVector([matrices()[0]]); v.append(z.sparseMatrix(3)); v.push_back(z.sparseMatrix(1))
v[0] = matrices()[1]
churn()
print(v[0].getEntry(0, 1), v[1].getNbElts(2), v.back().getNbElts(0))
""",
    "entry and iterators outlive their list": """
v = z.sparseMatrixVector([matrices()[0], matrices()[1]])
first, it, rit = v[0], v.iterator(), v.rbegin()
tail = v[1:]
del v; churn()
print(first.getEntry(1, 1), next(it).getEntry(0, 0), next(it).getEntry(0, 1), rit.value().getEntry(1, 0), tail[0].getEntry(1, 0))
""",
    "composite set keeps its members": """
import zelvane
def build():
    a, b = z.zelvaneInterval(0, 2), z.zelvaneInterval(0, 1)
    return z.zelvaneSet(zelvane.set_array([a, b]), 2, z.zelvaneSet.PRODUCT)
grid = build(); churn()
grid.enumerate()
print(); print(grid.cardinal())
""",
    "structural check keeps its space": """
def build():
    sizes = z.new_intTab(1); z.intTab_setitem(sizes, 0, 3)
    return z.structuralPropertiesVF(z.zelvaneBox(1, sizes))
check = build(); churn()
sol = z.feedbackSolutionMDP(); sol.initVectors(3)
print(check.monotonicityVF(sol))
""",
}

EXPECTED = {
    "model built in a function": "10.0 11.0\n",
    "matrix added later": "10.0 11.0\n",
    "list keeps its matrices": "1.0 0 0\n",
    "composite set keeps its members": "6\n",
    "entry and iterators outlive their list": "1.0 1.0 1.0 1.0 1.0\n",
}


@pytest.mark.parametrize("name", list(SCENARIOS))
def test_dropped_names_leave_no_dangling_pointer(name):
    proc = run_python(PRELUDE + SCENARIOS[name])
    assert proc.returncode == 0, proc.stderr
    if name in EXPECTED:
        assert proc.stdout.endswith(EXPECTED[name])
