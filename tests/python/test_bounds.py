"""Indices, dimensions, null streams and null references that an object
can check are refused with an exception instead of reading or writing
outside its arrays."""
import pytest

import _pyZelvaneMDP as Z
import pyZelvaneMDP as z


@pytest.fixture
def objs():
    sizes = z.new_intTab(2)
    z.intTab_setitem(sizes, 0, 2)
    z.intTab_setitem(sizes, 1, 3)
    sol = z.feedbackSolutionMDP()
    sol.initVectors(2)
    m = z.sparseMatrix(2)
    m.setEntry(1, 0, 0.5)
    return dict(sol=sol, empty=z.feedbackSolutionMDP(), ns=z.nonStationarySolutionMDP(2, 3),
                q=z.feedbackQValueMDP(2, 3), m=m, box=z.zelvaneBox(2, sizes))


OUT_OF_RANGE = {
    "getValueIndex past size": lambda o: o["sol"].getValueIndex(5),
    "getActionIndex negative": lambda o: o["sol"].getActionIndex(-1),
    "setActionIndex past size": lambda o: o["sol"].setActionIndex(2, 0),
    "index without arrays": lambda o: o["empty"].getValueIndex(0),
    "setActionAtStepIndex state": lambda o: o["ns"].setActionAtStepIndex(0, 6, 0),
    "getValueAtStepIndex step": lambda o: o["ns"].getValueAtStepIndex(2, 0),
    "getActionAtStep step": lambda o: o["ns"].getActionAtStep(-1),
    "setActionAtStep huge step": lambda o: o["ns"].setActionAtStep(10**6, None),
    "Q state": lambda o: o["q"].getValueIndex(-1, 0),
    "Q action": lambda o: o["q"].setValueIndex(0, 3, 1.0),
    "epsilonGreedy state": lambda o: o["q"].epsilonGreedy(2, 0.1),
    "boltzmann state": lambda o: o["q"].boltzmann(-5, 1.0),
    "getEntry row": lambda o: o["m"].getEntry(2, 0),
    "rowSum row": lambda o: o["m"].rowSum(-1),
    "getEntryByCol row": lambda o: o["m"].getEntryByCol(7, 0),
    "evaluateValueState row": lambda o: o["m"].evaluateValueState(o["sol"].getValue(), 2),
    "box cardinalOutDim": lambda o: o["box"].cardinalOutDim(-2**31),
    "box firstStatebyDim": lambda o: o["box"].firstStatebyDim(z.new_intTab(2), 2),
    "writeSolutionByDim": lambda o: o["sol"].writeSolutionByDim(2, o["box"]),
}


@pytest.mark.parametrize("name", list(OUT_OF_RANGE))
def test_out_of_range_raises_index_error(objs, name, capfd):
    with pytest.raises(IndexError):
        OUT_OF_RANGE[name](objs)
    assert capfd.readouterr().out == ""  # refused before anything is printed


def test_refused_calls_change_nothing(objs):
    sol, ns = objs["sol"], objs["ns"]
    sol.setActionIndex(1, 4)
    ns.setValueAtStepIndex(1, 2, 2.5)
    for call in (lambda: sol.setActionIndex(2, 9), lambda: ns.setValueAtStepIndex(1, 3, 9.0)):
        with pytest.raises(IndexError):
            call()
    assert (sol.getActionIndex(0), sol.getActionIndex(1)) == (0, 4)
    assert [ns.getValueAtStepIndex(1, s) for s in range(3)] == [0.0, 0.0, 2.5]


def test_missing_rows_are_null_and_their_entries_refused():
    ns = z.nonStationarySolutionMDP(2, 2)
    ns.setAction(None)
    assert ns.getActionAtStep(0) is None
    with pytest.raises(IndexError):
        ns.getActionAtStepIndex(0, 0)


def test_rows_made_by_new_intTab_can_be_handed_to_a_solution():
    # rows are released with free, the deallocator of new_intTab's arrays
    ns = z.nonStationarySolutionMDP(2, 3)
    row = z.new_intTab(3)
    z.intTab_setitem(row, 2, 7)
    ns.setActionAtStep(1, row)
    ns.setActionAtStep(1, z.new_intTab(3))  # releases the first
    assert ns.getActionAtStepIndex(1, 2) == 0
    del ns


@pytest.mark.parametrize("call", [
    lambda s: s.printState(None, z.new_intTab(2)),
    lambda s: Z.zelvaneSet_printState(s, None, 0),
], ids=["buffer", "index"])
@pytest.mark.parametrize("make", [lambda: z.zelvaneInterval(0, 3), lambda: z.zelvaneSet()],
                         ids=["interval", "set"])
def test_null_stream_receives_nothing(make, call, capfd):
    call(make())
    assert capfd.readouterr() == ("", "")


def test_null_stream_for_matrix_output(objs, capfd):
    objs["m"].write(None, "R")
    objs["m"].diagnose(None)
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("name, args, argnum, type_", [
    ("new_discountedMDP", ("min", "S", None, ["P", "P"], "R", 0.9), 3, "zelvaneSet *"),
    ("new_averageMDP", ("min", None, "S", ["P", "P"], "R"), 2, "zelvaneSet *"),
    ("new_structuralPropertiesVF", (None,), 1, "zelvaneSet *"),
    ("zelvaneInterval_firstState", ("S", None), 2, "int *"),
    ("zelvaneBox_isZero", ("B", None), 2, "int *"),
    ("sparseMatrix_evaluateValueState", ("P", None, 0), 2, "double *"),
])
def test_null_references_are_refused(name, args, argnum, type_):
    S = z.zelvaneInterval(0, 1)
    sizes = z.new_intTab(1)
    z.intTab_setitem(sizes, 0, 2)
    named = {"S": S, "B": z.zelvaneBox(1, sizes), "P": z.sparseMatrix(2), "R": z.sparseMatrix(2, 2)}
    args = [[named[x] for x in a] if isinstance(a, list) else named.get(a, a) if isinstance(a, str) and a in named
            else a for a in args]
    with pytest.raises(ValueError) as err:
        getattr(Z, name)(*args)
    assert str(err.value) == f"invalid null reference in method '{name}', argument {argnum} of type '{type_}'"


@pytest.mark.parametrize("lo, hi", [(-2**31, 0), (0, 2**31 - 1)])
def test_box_whose_size_does_not_fit_an_int_is_refused(lo, hi):
    a, b = z.new_intTab(1), z.new_intTab(1)
    z.intTab_setitem(a, 0, lo)
    z.intTab_setitem(b, 0, hi)
    with pytest.raises(ValueError):
        z.zelvaneBox(1, a, b)


def test_box_beyond_the_index_range_answers_minus_one():
    sizes = z.new_intTab(2)
    z.intTab_setitem(sizes, 0, 2**20)
    z.intTab_setitem(sizes, 1, 2**20)
    box = z.zelvaneBox(2, sizes)
    s = z.new_intTab(2)
    z.intTab_setitem(s, 0, 2**20 - 1)
    assert box.cardinal() == 2**40 and box.index(s) == -1
    z.intTab_setitem(s, 0, 3)
    z.intTab_setitem(s, 1, 5)
    assert box.index(s) == 3 * 2**20 + 5


def test_in_place_move_through_a_second_name_deletes_the_iterator_once():
    from conftest import run_python
    proc = run_python(
        "import gc, pyZelvaneMDP as z, _pyZelvaneMDP as Z\n"
        "v = z.sparseMatrixVector([z.sparseMatrix(1), z.sparseMatrix(1)])\n"
        "it = v.iterator(); alias = it\n"
        "it += 1\n"
        "alias2 = Z.SwigPyIterator___iadd__(alias, 0)\n"
        "assert it.this.own() and not alias2.this.own()\n"
        "del it, alias, alias2; gc.collect(); print('ok')\n")
    assert (proc.returncode, proc.stdout) == (0, "ok\n"), proc.stderr


MOST_NEGATIVE = -2**63


@pytest.mark.parametrize("call, error", [
    (lambda v: v[MOST_NEGATIVE], IndexError),
    (lambda v: v.__setitem__(MOST_NEGATIVE, None), IndexError),
    (lambda v: v.__delitem__(MOST_NEGATIVE), IndexError),
    (lambda v: v.begin().advance(MOST_NEGATIVE), StopIteration),
    (lambda v: v.iterator().__iadd__(MOST_NEGATIVE), StopIteration),
    (lambda v: v.end().__isub__(MOST_NEGATIVE), StopIteration),
    (lambda v: v.begin() + MOST_NEGATIVE, TypeError),
], ids=["getitem", "setitem", "delitem", "advance", "iadd", "isub", "add"])
def test_most_negative_index_and_count(matrices, call, error):
    v = z.sparseMatrixVector(matrices)
    with pytest.raises(error):
        call(v)
    assert v.size() == 3
    assert v.__getslice__(MOST_NEGATIVE, 1).size() == 1  # range reads clip it
