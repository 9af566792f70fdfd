// Root interface of the Python module: module name, the one exception
// translation every wrapper shares (swig/exceptions.i, the `zelvane`
// package's native module uses it too), and the subsystem interfaces in
// dependency order.
%module pyZelvaneMDP

// <class>_swiginit hands the pointer object made by new_<class> to the proxy
// being initialised. The stock version ignores a failed append (a value that
// is not a pointer object) and returns None with the TypeError still pending;
// this one reports the TypeError.
%begin %{
#define SWIG_Python_InitShadowInstance SWIG_Python_InitShadowInstance_unchecked
%}
%header %{
#undef SWIG_Python_InitShadowInstance
SWIGINTERN PyObject* SWIG_Python_InitShadowInstance(PyObject* args) {
  PyObject* result = SWIG_Python_InitShadowInstance_unchecked(args);
  if (result != NULL && PyErr_Occurred()) {
    Py_DECREF(result);
    return NULL;
  }
  return result;
}
%}

%include "swig/exceptions.i"
%include "swig/common.i"
%include "swig/interrupt.i"

// The standard conversions come first: they bring the iterator class, so
// SwigPyIterator is the first proxy class registered. The classes follow in
// the order in which the proxy module registers them.
%include "std_string.i"
%include "swig/iterators.i"

%include "swig/sets.i"
%include "swig/auxiliary.i"
%include "swig/matrix.i"
%include "swig/solutions.i"
%include "swig/containers.i"
%include "swig/mdp.i"
%include "swig/structure.i"
