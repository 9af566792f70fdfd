"""Failures of the library reach Python as exceptions; none ends the
interpreter."""
import pytest

import _pyZelvaneMDP as Z
import pyZelvaneMDP as z
from conftest import run_python, skip_if_sanitized


def test_model_with_fewer_matrices_than_actions_raises_index_error(model):
    with pytest.raises(IndexError):
        z.discountedMDP("max", model.states, model.actions, model.trans[:1], model.reward, 0.9)
    # the interpreter and the objects carry on
    assert model.mdp.valueIteration(1e-6, 10) is not None


@pytest.mark.parametrize("call", [
    lambda m: m.mdp.addMatrix(2, m.trans[0]),
    lambda m: m.mdp.addMatrix(-1, m.trans[0]),
    lambda m: m.mdp.deleMatrix(5),
], ids=["addMatrix", "addMatrix-negative", "deleMatrix"])
def test_action_index_beyond_the_matrix_list(model, call):
    with pytest.raises(IndexError):
        call(model)


@pytest.mark.parametrize("make", [
    lambda: z.sparseMatrix(-1),
    lambda: z.sparseMatrix(2, -1),
    lambda: z.sparseMatrix(-3, 2),
    lambda: z.feedbackQValueMDP(-1, 2),
    lambda: z.new_intTab(2**63),  # its byte size does not fit
    lambda: z.sparseMatrixVector(2**62),
    lambda: z.sparseMatrixVector(1).reserve(2**62),
    lambda: z.sparseMatrixVector(1).resize(2**62),
], ids=["rows", "cols", "rows-of-two", "qtable", "intTab", "list", "reserve", "resize"])
def test_impossible_lengths_raise_value_error(make):
    with pytest.raises(ValueError):
        make()


def test_new_intTab_of_negative_count():
    with pytest.raises(OverflowError) as err:
        z.new_intTab(-1)
    assert str(err.value) == "in method 'new_intTab', argument 1 of type 'size_t'"


@skip_if_sanitized
def test_exhausted_memory_raises_memory_error():
    proc = run_python(
        "import resource\n"
        "resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))\n"
        "import pyZelvaneMDP as z\n"
        "for make in (lambda: z.new_intTab(1 << 33), lambda: z.sparseMatrixVector(1 << 31),\n"
        "             lambda: z.feedbackQValueMDP(1 << 20, 1 << 10)):\n"
        "    try:\n"
        "        make()\n"
        "    except MemoryError:\n"
        "        print('MemoryError')\n")
    assert (proc.returncode, proc.stdout) == (0, "MemoryError\n" * 3), proc.stderr


# None as the object of an operation is refused instead of reaching the
# library as a null object.
@pytest.mark.parametrize("name, args, type_", [
    ("sparseMatrix_getEntry", (0, 0), "sparseMatrix *"),
    ("zelvaneSet_cardinal", (), "zelvaneSet *"),
    ("discountedMDP_valueIteration", (0.1, 10), "discountedMDP *"),
    ("genericMDP_writeMDP", (), "genericMDP *"),
    ("feedbackSolutionMDP_getAvgCost", (), "feedbackSolutionMDP *"),
    ("feedbackQValueMDP_reset", (), "feedbackQValueMDP *"),
    ("sparseMatrixVector_size", (), "std::vector< sparseMatrix * > const *"),
    ("sparseMatrixVector_append", (None,), "std::vector< sparseMatrix * > *"),
    ("SwigPyIterator_value", (), "swig::SwigPyIterator const *"),
    ("SCC_id_get", (), "SCC *"),
    ("intTab_getitem", (0,), "int *"),
    ("intTab_setitem", (0, 1), "int *"),
])
def test_none_as_the_object_is_refused(name, args, type_):
    with pytest.raises(TypeError) as err:
        getattr(Z, name)(None, *args)
    assert str(err.value) == f"in method '{name}', argument 1 of type '{type_}'"


def test_none_is_accepted_where_nothing_is_done():
    for name in ("delete_sparseMatrix", "delete_discountedMDP", "delete_SCC", "delete_intTab",
                 "delete_sparseMatrixVector", "delete_SwigPyIterator"):
        assert getattr(Z, name)(None) is None
    assert Z.SCC_id_set(None, 3) is None and Z.SCC_period_set(None, 3) is None


def test_operator_failures_fall_back_to_python():
    with pytest.raises(TypeError):
        z.SCC() < 5
    it = z.sparseMatrixVector(1).begin()
    assert (it == 5) is False and (it != "x") is True
    with pytest.raises(TypeError):
        it + "x"
