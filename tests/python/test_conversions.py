"""Argument and result conversions, and the pointer object."""
import re

import pytest

import _pyZelvaneMDP as Z
import pyZelvaneMDP as z

VEC_T = "std::vector< sparseMatrix *,std::allocator< sparseMatrix * > >"


@pytest.fixture
def m():
    m = z.sparseMatrix(2)
    m.setEntry(1, 0, 3.0)
    return m


# ---------------------------------------------------------------- arguments

@pytest.mark.parametrize("row, exc", [(2**31, OverflowError), (-2**31 - 1, OverflowError),
                                      (1.5, TypeError), ("1", TypeError), (None, TypeError)])
def test_int_parameter_refusals(m, row, exc):
    with pytest.raises(exc, match="^in method 'sparseMatrix_getEntry', argument 2 of type 'int'$"):
        m.getEntry(row, 0)


def test_bools_count_as_ints(m):
    assert m.getEntry(True, False) == 3.0


def test_double_parameter(m):
    m.setEntry(0, 0, 1)
    m.setEntry(0, 0, 1.0)
    assert m.getEntry(0, 0) == 2.0
    for bad in (10**400, "1", None):
        with pytest.raises(TypeError, match="^in method 'sparseMatrix_setEntry', argument 4 of type 'double'$"):
            m.setEntry(0, 0, bad)


def test_bool_parameter_takes_only_true_and_false():
    s = z.feedbackSolutionMDP()
    for bad in (1, 0, None, 1.0):
        with pytest.raises(TypeError, match="^in method 'feedbackSolutionMDP_setIndAvg', argument 2 of type 'bool'$"):
            s.setIndAvg(bad)
    s.setIndAvg(True)


@pytest.mark.parametrize("index, exc", [(-1, OverflowError), (2**64, OverflowError), (0.0, TypeError)])
def test_size_t_parameter(index, exc):
    a = z.new_intTab(1)
    try:
        with pytest.raises(exc, match="^in method 'intTab_getitem', argument 2 of type 'size_t'$"):
            z.intTab_getitem(a, index)
    finally:
        z.delete_intTab(a)


def test_string_reaches_the_library_as_utf8(model, capfd):
    mdp = z.discountedMDP("m\u00edn", model.states, model.actions, model.trans, model.reward, 0.9)
    mdp.writeMDP()
    out = capfd.readouterr().out
    assert "MDP rule (min,max): m\u00edn \n" in out


def test_string_refusals(model):
    args = (model.states, model.actions, model.trans, model.reward, 0.9)
    with pytest.raises(TypeError, match="^Wrong number or type of arguments for overloaded function 'new_discountedMDP'"):
        z.discountedMDP(b"min", *args)
    # None passes the candidate check, then fails the conversion
    with pytest.raises(TypeError, match="^in method 'new_discountedMDP', argument 1 of type 'std::string'$"):
        z.discountedMDP(None, *args)


def test_pointer_parameters_accept_derived_proxies_and_none(model):
    box_sizes = z.new_intTab(1)
    z.intTab_setitem(box_sizes, 0, 2)
    box = z.zelvaneBox(1, box_sizes)
    z.delete_intTab(box_sizes)
    # a box is a zelvaneSet: it is accepted for the state space
    z.discountedMDP("max", box, model.actions, model.trans, model.reward, 0.9)
    # a pointer object is as good as its proxy
    assert Z.sparseMatrix_getEntry(model.reward.this, 1, 1) == 2.0
    # anything with a suitable `this` wraps that object
    holder = type("Holder", (), {})()
    holder.this = model.reward
    assert Z.sparseMatrix_getEntry(holder, 1, 1) == 2.0
    with pytest.raises(TypeError, match="^in method 'sparseMatrix_getEntry', argument 1 of type 'sparseMatrix \\*'$"):
        Z.sparseMatrix_getEntry(model.states, 0, 0)


def test_a_base_proxy_is_refused_where_the_derived_class_is_declared():
    with pytest.raises(TypeError, match="^in method 'feedbackSolutionMDP_setIndAvg', argument 1 of type 'feedbackSolutionMDP \\*'$"):
        Z.feedbackSolutionMDP_setIndAvg(z.solutionMDP(), True)


def test_none_for_a_reference_parameter():
    with pytest.raises(ValueError, match="^invalid null reference in method 'SwigPyIterator_equal', "
                                         "argument 2 of type 'swig::SwigPyIterator const &'$"):
        z.sparseMatrixVector(1).begin().equal(None)


def test_matrix_list_parameter_accepts_lists_tuples_and_list_objects(model):
    trans = model.trans
    for given in (trans, tuple(trans), z.sparseMatrixVector(trans)):
        mdp = z.discountedMDP("max", model.states, model.actions, given, model.reward, 0.9)
        s = mdp.valueIteration(1e-8, 1000)
        s.this.acquire()
        assert (round(s.getValueIndex(0), 6), round(s.getValueIndex(1), 6)) == (10.0, 11.0)


@pytest.mark.parametrize("bad", [[1, 2], ["x"], "ab", 5])
def test_unfit_matrix_lists_make_the_candidates_unfit(model, bad):
    with pytest.raises(TypeError, match="^Wrong number or type of arguments for overloaded function 'new_discountedMDP'"):
        z.discountedMDP("max", model.states, model.actions, bad, model.reward, 0.9)


@pytest.mark.parametrize("bad", [None, [1], (z.sparseMatrix,), 3.0])
def test_by_value_matrix_list_refusal_message(model, bad):
    with pytest.raises(TypeError, match=f"^in method 'genericMDP_cost_perStage', argument 2 of type '{re.escape(VEC_T)}'$"):
        model.mdp.cost_perStage(bad)


def test_refused_argument_changes_nothing(m):
    with pytest.raises(TypeError):
        m.setEntry(0, 1, "x")
    assert m.getNbElts(0) == 0


# ------------------------------------------------------------------ results

def test_scalar_results(model):
    assert type(model.states.cardinal()) is int
    assert type(model.states.isFinite()) is bool
    assert type(model.reward.getEntry(0, 0)) is float


def test_pointer_results_are_proxies_of_the_declared_class(model):
    s = model.mdp.valueIteration(1e-8, 1000)
    g = z.genericMDP.valueIteration(model.mdp, 1e-8, 1000)
    assert type(s) is z.feedbackSolutionMDP
    assert type(g) is z.solutionMDP  # declared type, whatever the object is
    for r in (s, g):
        r.this.acquire()
    c1, c2 = model.reward.copy(), model.reward.copy()
    assert c1 is not c2 and type(c1) is z.sparseMatrix


def test_two_results_of_one_address_are_distinct_proxies(matrices):
    v = z.sparseMatrixVector(matrices)
    a, b = v[0], v[0]
    assert a is not b and a.this == b.this and int(a.this) == int(matrices[0].this)


def test_other_pointers_are_bare_pointer_objects(model):
    s = model.mdp.valueIteration(1e-8, 1000)
    s.this.acquire()
    actions = s.getAction()
    assert type(actions).__name__ == "SwigPyObject"
    assert re.fullmatch(r"<Swig Object of type 'int \*' at 0x[0-9a-f]+>", repr(actions))
    assert (z.intTab_getitem(actions, 0), z.intTab_getitem(actions, 1)) == (0, 1)
    assert re.fullmatch(r"<Swig Object of type 'double \*' at 0x[0-9a-f]+>", repr(s.getValue()))


def test_null_result_is_none():
    assert z.sparseMatrixVector(1)[0] is None


# ----------------------------------------------------------- pointer object

def test_pointer_object_methods_and_docs():
    a = z.new_intTab(1)
    b = z.new_intTab(1)
    try:
        assert a.own() is False
        a.acquire()
        assert a.own() is True
        assert a.own(0) is True and a.own() is False
        a.own(1)
        a.disown()
        assert a.own() is False
        assert a.next() is None
        assert a.append(b) is None and a.next() is b
        assert repr(a).endswith(repr(b)) and repr(a).count("<Swig Object") == 2
        with pytest.raises(TypeError, match="^Attempt to append a non SwigPyObject$"):
            a.append(3)
        # (__repr__ is listed too, but the interpreter's repr slot shadows it)
        docs = {n: getattr(type(a), n).__doc__ for n in
                ("disown", "acquire", "own", "append", "next")}
        assert docs == {"disown": "releases ownership of the pointer",
                        "acquire": "acquires ownership of the pointer",
                        "own": "returns/sets ownership of the pointer",
                        "append": "appends another 'this' object",
                        "next": "returns the next 'this' object"}
        assert type(a).__doc__ == "Swig object carries a C/C++ instance pointer"
    finally:
        z.delete_intTab(a)
        z.delete_intTab(b)


def test_pointer_object_int_and_comparisons(matrices):
    v = z.sparseMatrixVector(matrices)
    p, q = v[0].this, matrices[0].this
    assert p is not q and p == q and not (p != q) and int(p) == int(q)
    assert p != matrices[1].this
    with pytest.raises(TypeError):
        p < q
