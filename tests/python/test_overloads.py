"""Overload resolution: candidate choice, count errors and messages."""
import pytest

import _pyZelvaneMDP as Z
import pyZelvaneMDP as z

HEAD = "Wrong number or type of arguments for overloaded function '{}'.\n  Possible C/C++ prototypes are:\n"
V = "std::vector< sparseMatrix *,std::allocator< sparseMatrix * > >"
L = "std::vector< sparseMatrix * >"


def overload_message(name, *prototypes):
    return HEAD.format(name) + "".join(f"    {p}\n" for p in prototypes)


MESSAGES = {
    "new_zelvaneSet": ["zelvaneSet::zelvaneSet()", "zelvaneSet::zelvaneSet(zelvaneSet **,int,zelvaneSet::opType)"],
    "new_zelvaneBox": ["zelvaneBox::zelvaneBox(int,int *)", "zelvaneBox::zelvaneBox(int,int *,int *)"],
    "zelvaneSet_printState": ["zelvaneSet::printState(FILE *,int *)", "zelvaneSet::printState(FILE *,int)"],
    "new_sparseMatrix": ["sparseMatrix::sparseMatrix(int)", "sparseMatrix::sparseMatrix(int,int)"],
    "new_discountedMDP": [
        f"discountedMDP::discountedMDP(std::string,zelvaneSet *,zelvaneSet *,{V},sparseMatrix *,double)",
        f"discountedMDP::discountedMDP(std::string,zelvaneSet *,zelvaneSet *,{V},{V},double)",
        "discountedMDP::discountedMDP(std::string,zelvaneSet *,zelvaneSet *,sparseMatrix *,double)"],
    "discountedMDP_valueIteration": ["discountedMDP::valueIteration(double,int)",
                                     "discountedMDP::valueIteration(double,int,solutionMDP *)"],
    "discountedMDP_policyIterationModified": [
        "discountedMDP::policyIterationModified(double,int,double,int)",
        "discountedMDP::policyIterationModified(double,int,double,int,solutionMDP *)"],
    "sparseMatrix_evaluateMeasure": ["sparseMatrix::evaluateMeasure(double *,double *)",
                                     "sparseMatrix::evaluateMeasure(discreteDistribution *)"],
    "new_averageMDP": [
        f"averageMDP::averageMDP(std::string,zelvaneSet *,zelvaneSet *,{V},sparseMatrix *)",
        f"averageMDP::averageMDP(std::string,zelvaneSet *,zelvaneSet *,{V},{V})",
        "averageMDP::averageMDP(std::string,zelvaneSet *,zelvaneSet *,sparseMatrix *)"],
    "new_totalRewardMDP": [
        f"totalRewardMDP::totalRewardMDP(std::string,zelvaneSet *,zelvaneSet *,{V},sparseMatrix *)",
        f"totalRewardMDP::totalRewardMDP(std::string,zelvaneSet *,zelvaneSet *,{V},{V})",
        "totalRewardMDP::totalRewardMDP(std::string,zelvaneSet *,zelvaneSet *,sparseMatrix *)"],
    "new_finiteHorizonMDP": [
        f"finiteHorizonMDP::finiteHorizonMDP(std::string,zelvaneSet *,zelvaneSet *,{V},sparseMatrix *,int)",
        f"finiteHorizonMDP::finiteHorizonMDP(std::string,zelvaneSet *,zelvaneSet *,{V},{V},int)"],
    "new_finiteHorizonDiscountedMDP": [
        "finiteHorizonDiscountedMDP::finiteHorizonDiscountedMDP(std::string,zelvaneSet *,zelvaneSet *,"
        f"{V},sparseMatrix *,int,double)",
        f"finiteHorizonDiscountedMDP::finiteHorizonDiscountedMDP(std::string,zelvaneSet *,zelvaneSet *,{V},{V},int,double)"],
    "finiteHorizonMDP_valueIteration": ["finiteHorizonMDP::valueIteration(double,int)",
                                        "finiteHorizonMDP::valueIteration()"],
    "finiteHorizonDiscountedMDP_valueIteration": ["finiteHorizonDiscountedMDP::valueIteration(double,int)",
                                                  "finiteHorizonDiscountedMDP::valueIteration()"],
    "structuralPropertiesPol_monotonicityPol": ["structuralPropertiesPol::monotonicityPol(feedbackSolutionMDP *)", "structuralPropertiesPol::monotonicityPol(nonStationarySolutionMDP *)"],
    "structuralPropertiesPol_sSPol": ["structuralPropertiesPol::sSPol(feedbackSolutionMDP *)", "structuralPropertiesPol::sSPol(nonStationarySolutionMDP *)"],
    "structuralPropertiesPol_thresholdPol": ["structuralPropertiesPol::thresholdPol(feedbackSolutionMDP *)", "structuralPropertiesPol::thresholdPol(nonStationarySolutionMDP *)"],
    "structuralPropertiesVF_monotonicityVF": ["structuralPropertiesVF::monotonicityVF(feedbackSolutionMDP *)", "structuralPropertiesVF::monotonicityVF(nonStationarySolutionMDP *)"],
    "structuralPropertiesVF_monotonicityCX": ["structuralPropertiesVF::monotonicityCX(feedbackSolutionMDP *)", "structuralPropertiesVF::monotonicityCX(nonStationarySolutionMDP *)"],
    "structuralPropertiesPol_monotonicityPolByDim": ["structuralPropertiesPol::monotonicityPolByDim(feedbackSolutionMDP *,int)",
        "structuralPropertiesPol::monotonicityPolByDim(nonStationarySolutionMDP *,int)"],
    "structuralPropertiesPol_sSPolByDim": ["structuralPropertiesPol::sSPolByDim(feedbackSolutionMDP *,int)",
        "structuralPropertiesPol::sSPolByDim(nonStationarySolutionMDP *,int)"],
    "structuralPropertiesVF_monotonicityVFByDim": ["structuralPropertiesVF::monotonicityVFByDim(feedbackSolutionMDP *,int)",
        "structuralPropertiesVF::monotonicityVFByDim(nonStationarySolutionMDP *,int)"],
    "structuralPropertiesVF_monotonicityCXByDim": ["structuralPropertiesVF::monotonicityCXByDim(feedbackSolutionMDP *,int)",
        "structuralPropertiesVF::monotonicityCXByDim(nonStationarySolutionMDP *,int)"],
    "new_sparseMatrixVector": [f"{L}::vector()", f"{L}::vector({L} const &)", f"{L}::vector({L}::size_type)",
                               f"{L}::vector({L}::size_type,{L}::value_type)"],
    "sparseMatrixVector___getitem__": [f"{L}::__getitem__(PySliceObject *)", f"{L}::__getitem__({L}::difference_type)"],
    "sparseMatrixVector___setitem__": [f"{L}::__setitem__(PySliceObject *,{V} const &)",
                                       f"{L}::__setitem__(PySliceObject *)",
                                       f"{L}::__setitem__({L}::difference_type,{L}::value_type)"],
    "sparseMatrixVector___setslice__": [f"{L}::__setslice__({L}::difference_type,{L}::difference_type)",
                                        f"{L}::__setslice__({L}::difference_type,{L}::difference_type,{V} const &)"],
    "sparseMatrixVector_insert": [f"{L}::insert({L}::iterator,{L}::value_type)",
                                  f"{L}::insert({L}::iterator,{L}::size_type,{L}::value_type)"],
    "sparseMatrixVector_resize": [f"{L}::resize({L}::size_type)", f"{L}::resize({L}::size_type,{L}::value_type)"],
    "sparseMatrixVector_erase": [f"{L}::erase({L}::iterator)", f"{L}::erase({L}::iterator,{L}::iterator)"],
    "SwigPyIterator_incr": ["swig::SwigPyIterator::incr(size_t)", "swig::SwigPyIterator::incr()"],
    "SwigPyIterator_decr": ["swig::SwigPyIterator::decr(size_t)", "swig::SwigPyIterator::decr()"],
}


@pytest.mark.parametrize("name", sorted(MESSAGES))
def test_overload_messages(name):
    # two arguments that fit no candidate of any of these functions
    with pytest.raises(TypeError) as err:
        getattr(Z, name)("?", "?")
    assert str(err.value) == overload_message(name, *MESSAGES[name])


def test_an_out_of_range_int_makes_the_candidate_unfit():
    with pytest.raises(TypeError) as err:
        z.sparseMatrix(2**31)
    assert str(err.value) == overload_message("new_sparseMatrix", *MESSAGES["new_sparseMatrix"])


def test_too_many_arguments_for_an_overloaded_function():
    with pytest.raises(TypeError) as err:
        Z.new_zelvaneSet(None, 1, 0, 4)
    assert str(err.value) == ("new_zelvaneSet expected at most 3 arguments, got 4\nAdditional information:\n"
                              + overload_message("new_zelvaneSet", *MESSAGES["new_zelvaneSet"]))


@pytest.mark.parametrize("name, args, expected, given", [
    ("sparseMatrix_getEntry", (1,), 3, 2),
    ("sparseMatrix_setEntry", (), 4, 1),
    ("SCC_id_set", (1, 2), 2, 3),
])
def test_count_message_of_fixed_count_functions(matrices, name, args, expected, given):
    with pytest.raises(TypeError) as err:
        getattr(Z, name)(matrices[0], *args)
    assert str(err.value) == f"{name} expected {expected} arguments, got {given}"


def test_hooks_use_short_names_in_count_messages():
    with pytest.raises(TypeError, match="^swiginit expected 2 arguments, got 1$"):
        Z.sparseMatrix_swiginit((1,))


def test_candidates_by_count(model):
    assert len(z.sparseMatrixVector(3)) == 3  # the count form before the list form
    m = z.sparseMatrix(2, 3)
    m.setEntry(1, 2, 1.0)
    assert m.getEntry(1, 2) == 1.0
    it = z.sparseMatrixVector(model.trans).begin()
    assert it.incr() is not None and it.incr(0) is not None


def test_none_selects_the_candidate_with_a_null_start(model):
    s = Z.discountedMDP_valueIteration(model.mdp, 0.01, 100, None)
    s.this.acquire()
    assert type(s) is z.feedbackSolutionMDP


def test_a_solution_of_the_base_class_is_accepted_where_declared(model):
    start = model.mdp.valueIteration(1e-8, 1000)
    again = model.mdp.valueIteration(1e-8, 1000, start)
    for s in (start, again):
        s.this.acquire()
    assert round(again.getValueIndex(1), 6) == 11.0


def test_list_argument_passes_checks_but_must_be_a_real_list(matrices):
    # any sequence of matrices passes the candidate check of argument 1 ...
    with pytest.raises(TypeError, match=r"^in method 'sparseMatrixVector_resize', argument 1 of type "
                                        r"'std::vector< sparseMatrix \* > \*'$"):
        Z.sparseMatrixVector_resize(matrices, 2)


@pytest.mark.parametrize("args", [
    ("?", "?"),  # no candidate fits
    (),  # too few
    (1, 2, 3),  # too many
])
def test_operator_entries_answer_not_implemented(args):
    scc = z.SCC()
    it = z.sparseMatrixVector(1).begin()
    assert Z.SCC___lt__(scc, *args) is NotImplemented
    for op in ("__eq__", "__ne__", "__add__", "__sub__"):
        assert getattr(Z, "SwigPyIterator_" + op)(it, *args) is NotImplemented


def test_structural_checks_take_the_declared_solution_class_only(model):
    checker = z.structuralPropertiesPol(model.states)
    stationary = model.mdp.valueIteration(1e-6, 100)
    assert checker.monotonicityPol(stationary) in (0, 1)
    # the generic entry declares a solutionMDP result: a base pointer is
    # never accepted where a derived one is declared
    generic = z.genericMDP.valueIteration(model.mdp, 1e-6, 100)
    assert type(generic) is z.solutionMDP
    with pytest.raises(TypeError) as err:
        checker.monotonicityPol(generic)
    assert str(err.value) == overload_message("structuralPropertiesPol_monotonicityPol",
                                              *MESSAGES["structuralPropertiesPol_monotonicityPol"])
    stationary.this.acquire()
    generic.this.acquire()
