"""Who owns what crosses the boundary: constructors, results, destroy
functions, collection."""
import gc

import pytest

import _pyZelvaneMDP as Z
import pyZelvaneMDP as z
from conftest import run_python, skip_if_sanitized


def _owned(obj):
    return obj.this.own() if hasattr(obj, "this") else obj.own()


def test_constructed_objects_are_owned(model, matrices):
    objs = [model.states, model.reward, model.mdp, z.sparseMatrixVector(matrices), z.SCC(),
            z.solutionMDP(), z.feedbackSolutionMDP(), z.feedbackQValueMDP(2, 2)]
    assert all(_owned(o) for o in objs)


def test_new_returns_a_bare_owning_pointer_object_that_swiginit_adopts():
    p = Z.new_sparseMatrix(2)
    assert type(p).__name__ == "SwigPyObject" and p.own()
    proxy = z.sparseMatrix.__new__(z.sparseMatrix)
    assert Z.sparseMatrix_swiginit(proxy, p) is None and proxy.this is p
    # a second attachment is appended to the first
    q = Z.new_sparseMatrix(2)
    Z.sparseMatrix_swiginit(proxy, q)
    assert proxy.this is p and p.next() is q
    with pytest.raises(TypeError, match="^Attempt to append a non SwigPyObject$"):
        Z.sparseMatrix_swiginit(proxy, 5)


RESULTS = {  # name: (call on the model fixture, expected ownership, bare pointer type or None)
    "valueIteration": (lambda m: m.mdp.valueIteration(1e-6, 100), False, None),
    "valueIterationGS": (lambda m: m.mdp.valueIterationGS(1e-6, 100), False, None),
    "policyIterationModified": (lambda m: m.mdp.policyIterationModified(1e-6, 100, 1e-6, 10), False, None),
    "generic valueIteration": (lambda m: z.genericMDP.valueIteration(m.mdp, 1e-6, 100), False, None),
    "copy": (lambda m: m.reward.copy(), False, None),
    "cost_perStage": (lambda m: m.mdp.cost_perStage([m.reward, m.reward]), False, None),
    "getChain": (lambda m: m.mdp.getChain(m.mdp.valueIteration(1e-6, 100)), False, None),
    "Qfunction": (lambda m: m.mdp.Qfunction(m.mdp.valueIteration(1e-6, 100)), False, None),
    "policyCost": (lambda m: m.mdp.policyCost(m.mdp.valueIteration(1e-6, 100), 1e-6, 100), False, "double *"),
    "policyCostbyIndex": (lambda m: m.mdp.policyCostbyIndex(m.mdp.valueIteration(1e-6, 100), 1e-6, 100),
                          False, "double *"),
    "getAction": (lambda m: m.mdp.valueIteration(1e-6, 100).getAction(), False, "int *"),
    "getValue": (lambda m: m.mdp.valueIteration(1e-6, 100).getValue(), False, "double *"),
    "new_intTab": (lambda m: z.new_intTab(2), False, "int *"),
    "list slice": (lambda m: z.sparseMatrixVector(m.trans)[0:1], True, None),
    "list getslice": (lambda m: z.sparseMatrixVector(m.trans).__getslice__(0, 1), True, None),
    "list item": (lambda m: z.sparseMatrixVector(m.trans)[0], False, None),
    "list front": (lambda m: z.sparseMatrixVector(m.trans).front(), False, None),
    "list pop": (lambda m: z.sparseMatrixVector(m.trans).pop(), False, None),
    "list iterator": (lambda m: z.sparseMatrixVector(m.trans).iterator(), True, None),
    "list begin": (lambda m: z.sparseMatrixVector(m.trans).begin(), True, None),
    "list rend": (lambda m: z.sparseMatrixVector(m.trans).rend(), True, None),
    "iterator value": (lambda m: z.sparseMatrixVector(m.trans).begin().value(), False, None),
    "iterator next": (lambda m: z.sparseMatrixVector(m.trans).begin().next(), False, None),
    "iterator incr": (lambda m: z.sparseMatrixVector(m.trans).begin().incr(), False, None),
    "iterator advance": (lambda m: z.sparseMatrixVector(m.trans).begin().advance(1), False, None),
    "iterator copy": (lambda m: z.sparseMatrixVector(m.trans).begin().copy(), True, None),
    "iterator +": (lambda m: z.sparseMatrixVector(m.trans).begin() + 1, True, None),
    "iterator -": (lambda m: z.sparseMatrixVector(m.trans).begin() - (-1), True, None),
}


@pytest.mark.parametrize("name", list(RESULTS))
def test_result_ownership(model, name):
    call, owned, bare = RESULTS[name]
    result = call(model)
    assert _owned(result) is owned
    if bare:
        assert type(result).__name__ == "SwigPyObject" and f"'{bare}'" in repr(result)
    else:
        assert hasattr(result, "this")


def test_in_place_operators_hand_ownership_to_the_result(matrices):
    v = z.sparseMatrixVector(matrices)
    it = v.begin()
    before = it.this
    p = Z.SwigPyIterator___iadd__(it, 1)
    assert not before.own() and p.this.own() and int(p.this) == int(before)


def test_delete_clears_ownership_and_collection_deletes_nothing_more():
    # a double deletion would end the process: run it apart
    proc = run_python(
        "import gc, pyZelvaneMDP as z, _pyZelvaneMDP as Z\n"
        "m = z.sparseMatrix(2)\n"
        "assert Z.delete_sparseMatrix(m) is None and not m.this.own()\n"
        "del m; gc.collect()\n"
        "assert Z.delete_sparseMatrix(None) is None\n"
        "print('ok')\n")
    assert (proc.returncode, proc.stdout) == (0, "ok\n"), proc.stderr


def test_acquired_results_are_deleted_at_collection():
    # their class has a destroy function, so collection deletes them without
    # the leak report (and without a second deletion: run apart)
    proc = run_python(
        "import gc, pyZelvaneMDP as z\n"
        "s = z.zelvaneInterval(0, 1); a = z.zelvaneInterval(0, 0)\n"
        "m = z.sparseMatrix(2); m.setEntry(0, 0, 1.0); m.setEntry(1, 1, 1.0)\n"
        "r = z.sparseMatrix(2, 1)\n"
        "mdp = z.discountedMDP('min', s, a, [m], r, 0.5)\n"
        "for _ in range(100):\n"
        "    sol = mdp.valueIteration(1e-3, 10); sol.this.acquire(); assert sol.this.own()\n"
        "    chain = mdp.getChain(sol); chain.this.acquire(); del sol, chain\n"
        "gc.collect()\n")
    assert proc.returncode == 0 and "memory leak" not in proc.stdout, proc.stderr


def test_bare_results_without_destructor_report_a_leak_when_owned(model, capfd):
    s = model.mdp.valueIteration(1e-6, 100)
    s.this.acquire()
    cost = model.mdp.policyCost(s, 1e-6, 100)
    capfd.readouterr()
    cost.acquire()
    del cost
    gc.collect()
    assert capfd.readouterr().out == "swig/python detected a memory leak of type 'double *', no destructor found.\n"


def test_models_and_lists_never_own_their_sets_and_matrices(model):
    v = z.sparseMatrixVector(model.trans)
    del model.mdp, v
    gc.collect()
    model.trans[0].setEntry(0, 1, 0.5)
    assert model.trans[0].getEntry(0, 1) == 0.5 and model.states.cardinal() == 2


def test_borrowed_proxies_delete_nothing(matrices):
    v = z.sparseMatrixVector(matrices)
    for _ in range(3):
        view = v[0]
        del view
    gc.collect()
    assert matrices[0].getEntry(0, 0) == 0.0 and matrices[2].getEntry(0, 0) == 2.0


def test_destroy_hooks_are_the_delete_functions():
    for cls in (z.sparseMatrix, z.zelvaneBox, z.SCC, z.sparseMatrixVector, z.SwigPyIterator, z.discountedMDP):
        assert cls.__swig_destroy__ is getattr(Z, "delete_" + cls.__name__)


@skip_if_sanitized
def test_acquired_results_keep_peak_memory_flat():
    # 10^4 solves of a 1000-state model: each result holds 12 kB of arrays,
    # so results that were not released would add some 120 MB.
    proc = run_python(
        "import resource, pyZelvaneMDP as z\n"
        "n = 1000\n"
        "S, A = z.zelvaneInterval(0, n - 1), z.zelvaneInterval(0, 1)\n"
        "P0, P1, R = z.sparseMatrix(n), z.sparseMatrix(n), z.sparseMatrix(n, 2)\n"
        "for s in range(n):\n"
        "    P0.setEntry(s, s, 1.0); P1.setEntry(s, (s + 1) % n, 1.0); R.setEntry(s, s % 2, 1.0)\n"
        "m = z.discountedMDP('min', S, A, [P0, P1], R, 0.9)\n"
        "def solve(k):\n"
        "    for _ in range(k):\n"
        "        sol = m.valueIteration(1e-3, 3); sol.this.acquire(); del sol\n"
        "solve(500)\n"
        "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
        "solve(10000)\n"
        "print('growth', resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)\n")
    assert proc.returncode == 0, proc.stderr
    growth_kb = int(proc.stdout.rsplit("growth ", 1)[1])
    assert growth_kb < 5 * 1024
