"""The module's surface: flat functions, calling conventions, constants,
proxy registration order and the type table."""
import ctypes

import pytest

import _pyZelvaneMDP as Z
import pyZelvaneMDP as z


def _ops(cls, names):
    return {f"{cls}_{n}" for n in names.split()}


def _class(cls, ops, ctor=True):
    names = {f"delete_{cls}", f"{cls}_swigregister"} | _ops(cls, ops)
    if ctor:
        names |= {f"new_{cls}", f"{cls}_swiginit"}
    return names


BY_DIM = "nextStatebyDim firstStatebyDim cardinalbyDim nextStateOutDim firstStateOutDim cardinalOutDim"
STATE_OPS = "isFinite isZero firstState nextState decodeState index printState"

FINITE_OPS = "writeMDP valueIteration valueIterationGS policyIterationModified policyIteration policyCost getChain"

EXPECTED = (
    {"SWIG_PyInstanceMethod_New", "new_intTab", "delete_intTab", "intTab_getitem", "intTab_setitem"}
    | _class("zelvaneSet", "cardinal isSimple isUnion isProduct totNbDims enumerate test_index_decode "
             + STATE_OPS + " " + BY_DIM)
    | _class("zelvaneInterval", STATE_OPS)
    | _class("zelvaneBox", STATE_OPS + " " + BY_DIM)
    | _class("sparseMatrix", "setEntry getEntry getNbElts getCol getEntryByCol rowSum evaluateValue "
             "evaluateValueState evaluateMeasure copy addToEntry getTransDistrib uniformize embed "
             "diagnose normalize write")
    | _class("solutionMDP", "writeSolution writeSolutionByDim setSize")
    | _class("feedbackSolutionMDP", "initVectors resetValue setIndAvg setAction getAction setValue "
             "getValue setActionIndex getActionIndex getValueIndex setAvgCost getAvgCost "
             "writeSolution writeSolutionByDim")
    | _class("nonStationarySolutionMDP", "writeSolution setAction setActionAtStep setActionAtStepIndex "
             "getAction getActionAtStep getActionAtStepIndex setValue setValueAtStep "
             "setValueAtStepIndex getValue getValueAtStep getValueAtStepIndex getHorizon "
             "writeSolutionByDim writeSolutionAtStep writeSolutionAtStepByDim")
    | _class("feedbackQValueMDP", "setValueIndex getValueIndex writeQValue reset epsilonGreedy boltzmann")
    | _class("sparseMatrixVector", "__len__ size __bool__ __nonzero__ empty capacity reserve clear "
             "append push_back pop pop_back front back __getitem__ __setitem__ __delitem__ "
             "__getslice__ __setslice__ __delslice__ assign resize insert erase swap iterator "
             "begin end rbegin rend get_allocator")
    | _class("SwigPyIterator", "value next __next__ previous incr decr advance distance equal copy "
             "__eq__ __ne__ __iadd__ __isub__ __add__ __sub__", ctor=False)
    | _class("genericMDP", "writeMDP cost_perStage clearRew addMatrix deleMatrix valueIteration "
             "valueIterationGS policyIterationModified policyIteration policyCost getChain", ctor=False)
    | _class("discountedMDP", "writeMDP valueIteration valueIterationGS policyIteration "
             "policyIterationModified policyIterationModifiedGS policyCost policyCostbyIndex "
             "Qfunction getChain")
    | _class("averageMDP", "writeMDP changeIndex valueIteration relativeValueIteration policyIteration "
             "valueIterationGS policyCost policyIterationModified policyIterationModifiedAA getChain")
    | _class("totalRewardMDP", "writeMDP valueIteration valueIterationGS policyIteration "
             "policyIterationModified policyCost getChain")
    | _class("finiteHorizonMDP", FINITE_OPS)
    | _class("finiteHorizonDiscountedMDP", FINITE_OPS)
    | _class("structuralPropertiesPol", "getDetail avoidDetail monotonicityPol monotonicityPolByDim "
             "sSPol sSPolByDim thresholdPol")
    | _class("structuralPropertiesVF", "getDetail avoidDetail monotonicityVF monotonicityVFByDim "
             "monotonicityCX monotonicityCXByDim")
    | _class("SCC", "id_get id_set period_get period_set states_get states_set __lt__")
)

CONSTANTS = {"zelvaneSet_UNION": 0, "zelvaneSet_PRODUCT": 1, "zelvaneSet_SIMPLE": 2}


def _flat_functions():
    return {n for n, v in vars(Z).items() if type(v).__name__ == "builtin_function_or_method"}


def test_method_table_holds_exactly_the_bound_operations():
    assert _flat_functions() == EXPECTED
    assert len(EXPECTED) == 293


def test_module_and_flat_functions_have_no_documentation():
    assert Z.__doc__ is None
    assert [n for n in _flat_functions() if getattr(Z, n).__doc__] == []


def test_set_kind_constants():
    assert {n: getattr(Z, n) for n in CONSTANTS} == CONSTANTS
    assert all(type(getattr(Z, n)) is int for n in CONSTANTS)


# Functions with exactly one parameter receive it directly, those without
# parameters take none, everything else (overloaded functions included)
# receives a tuple and counts its arguments itself.
NO_ARGS = {"new_SCC", "new_solutionMDP", "new_feedbackSolutionMDP"}
ONE_ARG = (
    {n for n in EXPECTED if n.startswith("delete_") or n.endswith("_swigregister")}
    | {"SWIG_PyInstanceMethod_New", "new_intTab", "new_structuralPropertiesPol", "new_structuralPropertiesVF"}
    | _ops("structuralPropertiesPol", "getDetail avoidDetail")
    | _ops("structuralPropertiesVF", "getDetail avoidDetail")
    | _ops("zelvaneSet", "cardinal isFinite isSimple isUnion isProduct totNbDims enumerate test_index_decode")
    | _ops("zelvaneInterval", "isFinite")
    | _ops("zelvaneBox", "isFinite")
    | _ops("sparseMatrix", "copy uniformize embed normalize")
    | _ops("nonStationarySolutionMDP", "writeSolution getAction getValue getHorizon")
    | _ops("solutionMDP", "writeSolution")
    | _ops("feedbackSolutionMDP", "resetValue getAction getValue getAvgCost writeSolution")
    | _ops("feedbackQValueMDP", "writeQValue reset")
    | _ops("sparseMatrixVector", "__len__ size __bool__ __nonzero__ empty capacity clear pop pop_back "
           "front back iterator begin end rbegin rend get_allocator")
    | _ops("SwigPyIterator", "value next __next__ previous copy")
    | _ops("genericMDP", "writeMDP clearRew")
    | _ops("discountedMDP", "writeMDP")
    | _ops("totalRewardMDP", "writeMDP")
    | _ops("averageMDP", "writeMDP")
    | _ops("finiteHorizonMDP", "writeMDP")
    | _ops("finiteHorizonDiscountedMDP", "writeMDP")
    | _ops("SCC", "id_get period_get states_get")
)


def _calling_kind(name):
    try:
        result = getattr(Z, name)(*([None] * 9))
    except TypeError as err:
        text = str(err)
    else:  # operator entries report a count mismatch as NotImplemented
        assert result is NotImplemented, name
        return "tuple"
    if "takes exactly one argument" in text:
        return "one"
    if "takes no arguments" in text:
        return "none"
    return "tuple"


def test_calling_conventions():
    kinds = {n: _calling_kind(n) for n in EXPECTED}
    assert {n for n, k in kinds.items() if k == "none"} == NO_ARGS
    assert {n for n, k in kinds.items() if k == "one"} == ONE_ARG


def test_no_flat_function_takes_keywords():
    with pytest.raises(TypeError):
        Z.new_sparseMatrix(n=2)


def test_proxy_classes_registered_in_order():
    registered = [n for n, v in vars(z).items()
                  if isinstance(v, type) and "__swig_destroy__" in vars(v)]
    assert registered == [
        "SwigPyIterator", "zelvaneSet", "zelvaneInterval", "zelvaneBox", "SCC", "sparseMatrix",
        "solutionMDP", "feedbackSolutionMDP", "nonStationarySolutionMDP", "feedbackQValueMDP",
        "sparseMatrixVector", "genericMDP", "totalRewardMDP", "discountedMDP", "averageMDP",
        "finiteHorizonMDP", "finiteHorizonDiscountedMDP", "structuralPropertiesPol",
        "structuralPropertiesVF"]


def test_proxy_classes_mirror_the_class_tree():
    assert issubclass(z.zelvaneBox, z.zelvaneSet) and issubclass(z.zelvaneInterval, z.zelvaneSet)
    assert issubclass(z.feedbackSolutionMDP, z.solutionMDP)
    assert issubclass(z.nonStationarySolutionMDP, z.solutionMDP)
    for model in (z.discountedMDP, z.averageMDP, z.totalRewardMDP, z.finiteHorizonMDP,
                  z.finiteHorizonDiscountedMDP):
        assert issubclass(model, z.genericMDP)


def test_instance_method_hook_wraps_a_callable():
    def f(self):
        return self

    m = Z.SWIG_PyInstanceMethod_New(f)
    assert type(m).__name__ == "instancemethod" and m.__func__ is f


# ------------------------------------------------------------- type table
#
# The table is read through the shared runtime capsule, as another module
# generated with the same runtime would see it.

class _TypeInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("str", ctypes.c_char_p), ("dcast", ctypes.c_void_p),
                ("cast", ctypes.c_void_p), ("clientdata", ctypes.c_void_p), ("owndata", ctypes.c_int)]


class _CastInfo(ctypes.Structure):
    pass


_CastInfo._fields_ = [("type", ctypes.POINTER(_TypeInfo)), ("converter", ctypes.c_void_p),
                      ("next", ctypes.POINTER(_CastInfo)), ("prev", ctypes.POINTER(_CastInfo))]


class _ModuleInfo(ctypes.Structure):
    _fields_ = [("types", ctypes.POINTER(ctypes.POINTER(_TypeInfo))), ("size", ctypes.c_size_t),
                ("next", ctypes.c_void_p), ("type_initial", ctypes.c_void_p),
                ("cast_initial", ctypes.c_void_p), ("clientdata", ctypes.c_void_p)]


def _type_table():
    import swig_runtime_data4
    get = ctypes.pythonapi.PyCapsule_GetPointer
    get.restype = ctypes.c_void_p
    get.argtypes = [ctypes.py_object, ctypes.c_char_p]
    ptr = get(swig_runtime_data4.type_pointer_capsule, b"swig_runtime_data4.type_pointer_capsule")
    info = ctypes.cast(ptr, ctypes.POINTER(_ModuleInfo)).contents
    table = {}
    for k in range(info.size):
        t = info.types[k].contents
        casts = set()
        c = ctypes.cast(t.cast, ctypes.POINTER(_CastInfo))
        while c:
            casts.add(c.contents.type.contents.name.decode())
            c = c.contents.next
        klass = None
        if t.clientdata:  # SwigPyClientData starts with the proxy class
            klass = ctypes.cast(t.clientdata, ctypes.POINTER(ctypes.py_object)).contents.value.__name__
        table[t.name.decode()] = (t.str.decode() if t.str else None, casts - {t.name.decode()}, klass)
    return [info.types[k].contents.name.decode() for k in range(info.size)], table


MODELS = ("discountedMDP", "averageMDP", "totalRewardMDP", "finiteHorizonMDP", "finiteHorizonDiscountedMDP")
VEC = "_p_std__vectorT_sparseMatrix_p_std__allocatorT_sparseMatrix_p_t_t"
TYPES = {  # mangled name: (display string, accepted other types, proxy class)
    "_p_FILE": ("FILE *", set(), None),
    "_p_SCC": ("SCC *", set(), "SCC"),
    "_p_allocator_type": ("allocator_type *", set(), None),
    "_p_char": ("char *", set(), None),
    "_p_difference_type": ("difference_type *", set(), None),
    "_p_double": ("double *", set(), None),
    "_p_feedbackQValueMDP": ("feedbackQValueMDP *", set(), "feedbackQValueMDP"),
    "_p_feedbackSolutionMDP": ("feedbackSolutionMDP *", set(), "feedbackSolutionMDP"),
    "_p_genericMDP": ("genericMDP *", {"_p_" + m for m in MODELS}, "genericMDP"),
    "_p_int": ("int *", set(), None),
    "_p_p_PyObject": ("PyObject **", set(), None),
    "_p_p_zelvaneBox": (None, set(), None),
    "_p_p_zelvaneInterval": (None, set(), None),
    "_p_p_zelvaneSet": ("zelvaneSet **", {"_p_p_zelvaneBox", "_p_p_zelvaneInterval"}, None),
    "_p_size_type": ("size_type *", set(), None),
    "_p_solutionMDP": ("solutionMDP *", {"_p_feedbackSolutionMDP", "_p_nonStationarySolutionMDP"},
                       "solutionMDP"),
    "_p_nonStationarySolutionMDP": ("nonStationarySolutionMDP *", set(), "nonStationarySolutionMDP"),
    "_p_discreteDistribution": ("discreteDistribution *", set(), None),
    "_p_p_double": ("double **", set(), None),
    "_p_p_int": ("int **", set(), None),
    "_p_sparseMatrix": ("std::vector< sparseMatrix * >::value_type|sparseMatrix *", set(), "sparseMatrix"),
    "_p_std__allocatorT_sparseMatrix_p_t": (
        "std::vector< sparseMatrix * >::allocator_type *|std::allocator< sparseMatrix * > *", set(), None),
    "_p_std__invalid_argument": ("std::invalid_argument *", set(), None),
    "_p_std__setT_int_t": ("std::set< int > *", set(), None),
    VEC: ("std::vector< sparseMatrix *,std::allocator< sparseMatrix * > > *|std::vector< sparseMatrix * > *",
          set(), "sparseMatrixVector"),
    "_p_swig__SwigPyIterator": ("swig::SwigPyIterator *", set(), "SwigPyIterator"),
    "_p_zelvaneBox": ("zelvaneBox *", set(), "zelvaneBox"),
    "_p_zelvaneInterval": ("zelvaneInterval *", set(), "zelvaneInterval"),
    "_p_zelvaneSet": ("zelvaneSet *", {"_p_zelvaneBox", "_p_zelvaneInterval"}, "zelvaneSet"),
}
TYPES.update({"_p_" + m: (m + " *", set(), m)
              for m in MODELS + ("structuralPropertiesPol", "structuralPropertiesVF")})


def test_type_table_names_display_strings_conversions_and_classes():
    order, table = _type_table()
    assert order == sorted(order)
    assert table == TYPES
