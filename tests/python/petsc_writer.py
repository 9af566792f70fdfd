"""Writes a stacked P (AIJ) and g (dense or AIJ) with petsc4py, for
test_zelvane_from_petsc.py. Run by the interpreter that has petsc4py:
``python3 petsc_writer.py <distributed.py> <prefix> <64-bit: 0|1> <dense g: 0|1>``;
the arrays come from <prefix>{indptr,indices,data,rewards}.npy."""
import importlib.util
import sys

import numpy as np

module, prefix, wide, dense = sys.argv[1], sys.argv[2], sys.argv[3] == "1", sys.argv[4] == "1"
spec = importlib.util.spec_from_file_location("distributed", module)
d = importlib.util.module_from_spec(spec)
spec.loader.exec_module(d)
PETSc = d._import_petsc(wide, [])
indptr, indices, data, rewards = (np.load(prefix + name + ".npy") for name in ("indptr", "indices", "data", "rewards"))
S, A = rewards.shape
ity = PETSc.IntType
P = PETSc.Mat().createAIJ(size=(S * A, S), csr=(indptr.astype(ity), indices.astype(ity), data), comm=PETSc.COMM_SELF)
P.assemble()
if dense:
    g = PETSc.Mat().createDense(size=(S, A), array=np.ascontiguousarray(rewards), comm=PETSc.COMM_SELF)
else:
    gi = np.arange(0, S * A + 1, A)
    gj = np.tile(np.arange(A), S)
    g = PETSc.Mat().createAIJ(size=(S, A), csr=(gi.astype(ity), gj.astype(ity), rewards.reshape(-1)), comm=PETSc.COMM_SELF)
g.assemble()
for m, name in ((P, "P.bin"), (g, "g.bin")):
    v = PETSc.Viewer().createBinary(prefix + name, "w", comm=PETSc.COMM_SELF)
    m.view(v)
    v.destroy()
print(PETSc.IntType, "ok")
