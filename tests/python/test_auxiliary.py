"""Raw int arrays and the SCC record."""
import gc
import re

import pytest

import _pyZelvaneMDP as Z
import pyZelvaneMDP as z
from conftest import run_python


@pytest.fixture
def tab():
    a = z.new_intTab(4)
    yield a
    z.delete_intTab(a)


def test_new_array_is_zeroed_and_writable(tab):
    assert [z.intTab_getitem(tab, k) for k in range(4)] == [0, 0, 0, 0]
    z.intTab_setitem(tab, 2, -7)
    z.intTab_setitem(tab, 3, 2**31 - 1)
    assert [z.intTab_getitem(tab, k) for k in range(4)] == [0, 0, -7, 2**31 - 1]
    with pytest.raises(OverflowError, match="^in method 'intTab_setitem', argument 3 of type 'int'$"):
        z.intTab_setitem(tab, 0, 2**31)


def test_array_travels_as_an_unowned_bare_int_pointer(tab):
    assert type(tab).__name__ == "SwigPyObject" and not tab.own()
    assert re.fullmatch(r"<Swig Object of type 'int \*' at 0x[0-9a-f]+>", repr(tab))
    empty = z.new_intTab(0)
    assert int(empty) != 0  # a valid, releasable pointer
    z.delete_intTab(empty)


def test_arrays_serve_as_state_buffers(tab):
    sizes = z.new_intTab(2)
    z.intTab_setitem(sizes, 0, 3)
    z.intTab_setitem(sizes, 1, 4)
    box = z.zelvaneBox(2, sizes)
    z.delete_intTab(sizes)
    box.decodeState(7, tab)
    assert box.index(tab) == 7 and box.cardinal() == 12


def test_a_solution_takes_over_an_array_and_frees_it():
    # arrays come from calloc, so a solution may release them with free
    proc = run_python(
        "import gc, pyZelvaneMDP as z\n"
        "s = z.feedbackSolutionMDP()\n"
        "s.initVectors(3)\n"
        "a = z.new_intTab(3)\n"
        "z.intTab_setitem(a, 1, 2)\n"
        "s.setAction(a)\n"
        "assert s.getActionIndex(1) == 2\n"
        "del s; gc.collect()\n"
        "print('ok')\n")
    assert (proc.returncode, proc.stdout) == (0, "ok\n"), proc.stderr


# ------------------------------------------------------------------- SCC

def test_new_record_and_fields():
    c = z.SCC()
    assert (c.id, c.period, c.this.own()) == (0, 0, True)
    c.id, c.period = 4, 2
    assert (Z.SCC_id_get(c), Z.SCC_period_get(c)) == (4, 2)
    with pytest.raises(TypeError, match="^in method 'SCC_id_set', argument 2 of type 'int'$"):
        c.id = "x"


@pytest.mark.parametrize("a, b, lt, gt", [(1, 2, True, False), (2, 2, False, False), (3, -1, False, True)])
def test_records_are_ordered_by_id(a, b, lt, gt):
    x, y = z.SCC(), z.SCC()
    x.id, y.id = a, b
    x.period = 9  # ignored by the order
    assert (x < y, y < x) == (lt, gt)


def test_lt_with_none_is_not_implemented():
    assert Z.SCC___lt__(z.SCC(), None) is NotImplemented


def test_states_are_copied_out_and_in(capfd):
    a, b = z.SCC(), z.SCC()
    s = a.states
    assert type(s).__name__ == "SwigPyObject" and s.own()
    assert "'std::set< int > *'" in repr(s)
    other = a.states
    assert int(other) != int(s)  # every read is a new copy
    b.states = s
    del s, other
    gc.collect()
    out = capfd.readouterr().out
    assert out.count("swig/python detected a memory leak of type 'std::set< int > *', no destructor found.\n") == 2


def test_states_set_refuses_none(tab):
    with pytest.raises(ValueError) as err:
        Z.SCC_states_set(z.SCC(), None)
    assert str(err.value) == ("invalid null reference in method 'SCC_states_set', "
                              "argument 2 of type 'std::set< int >'")
    with pytest.raises(TypeError, match="^in method 'SCC_states_set', argument 2 of type 'std::set< int >'$"):
        Z.SCC_states_set(z.SCC(), tab)


def test_null_record_setters_do_nothing():
    c = z.SCC()
    assert Z.SCC_states_set(None, c.states) is None
