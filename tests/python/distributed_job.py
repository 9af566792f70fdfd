"""One MPI job running many distributed solves, for test_distributed.py.

Run as ``mpirun -n K python3 distributed_job.py <distributed.py> <job.json>``
under the interpreter that has petsc4py and mpi4py. Starting the ranks,
their interpreters and PETSc costs about a second, so the tests give each
rank count one job holding all its cases. job.json holds:

``index64``
    the integer width of every file of the job (the PETSc build loaded)
``solve``
    {name: argv of ``zelvane.distributed``}, run in turn in this process;
    a bad export is recorded as the message of each rank, gathered after
    the call, so a rank that raised alone would leave the job waiting
``load``
    {name: path}: matrix files that rank 0 loads with ``PETSc.Mat().load``
    on its own, returned as CSR (values as hex strings)
``results``
    the file where rank 0 writes {"solve": {name: {"summary": ...} or
    {"errors": [one per rank]}}, "load": {name: CSR}}
``exit``
    optional argv run last through the command-line entry: the job ends
    with its exit status and messages
"""
import importlib.util
import json
import sys


def load_csr(PETSc, path):
    viewer = PETSc.Viewer().createBinary(path, "r", comm=PETSc.COMM_SELF)
    mat = PETSc.Mat().create(comm=PETSc.COMM_SELF)
    mat.setType(PETSc.Mat.Type.AIJ)
    mat.load(viewer)
    indptr, indices, values = mat.getValuesCSR()
    csr = dict(shape=list(mat.getSize()), indptr=indptr.tolist(), indices=indices.tolist(),
               values=[float(x).hex() for x in values])
    mat.destroy()
    viewer.destroy()
    return csr


def main():
    module_path, job_path = sys.argv[1:3]
    spec = importlib.util.spec_from_file_location("distributed", module_path)
    distributed = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(distributed)
    with open(job_path) as f:
        job = json.load(f)

    PETSc = distributed._import_petsc(job["index64"], [])
    comm = PETSc.COMM_WORLD.tompi4py()
    results = {"solve": {}, "load": {}}
    for name, argv in job["solve"].items():
        outcome, error = None, None
        try:
            outcome = {"summary": distributed.solve(argv)}
        except distributed.ExportError as e:
            error = str(e)
        errors = comm.allgather(error)
        results["solve"][name] = {"errors": errors} if any(errors) else outcome
    if comm.Get_rank() == 0:
        for name, path in job["load"].items():
            results["load"][name] = load_csr(PETSc, path)
        with open(job["results"], "w") as f:
            json.dump(results, f)
    comm.Barrier()
    if job.get("exit"):
        distributed.main(job["exit"])


if __name__ == "__main__":
    main()
