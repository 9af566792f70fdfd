// Root interface of the Python module: module name, the one exception
// translation every wrapper shares, and the subsystem interfaces in
// dependency order.
%module pyZelvaneMDP

%{
#include <new>
#include <stdexcept>
%}

%include "exception.i"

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

// Library exceptions become Python exceptions instead of ending the
// interpreter: an interrupted operation -> the exception of the signal
// handler that stopped it (KeyboardInterrupt; swig/interrupt.i), checked
// access out of range -> IndexError, invalid argument
// or impossible length -> ValueError, exhausted memory -> MemoryError, any
// other standard exception -> RuntimeError. bad_array_new_length derives
// from bad_alloc, so it is caught first.
%exception {
  try {
    $action
  } catch (const zelvane::interrupted&) {
    // A signal handler raised: its exception is already set.
    if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    SWIG_fail;
  } catch (const std::out_of_range& e) {
    SWIG_exception(SWIG_IndexError, e.what());
  } catch (const std::invalid_argument& e) {
    SWIG_exception(SWIG_ValueError, e.what());
  } catch (const std::length_error& e) {
    SWIG_exception(SWIG_ValueError, e.what());
  } catch (const std::bad_array_new_length& e) {
    SWIG_exception(SWIG_ValueError, e.what());
  } catch (const std::bad_alloc& e) {
    SWIG_exception(SWIG_MemoryError, e.what());
  } catch (const std::exception& e) {
    SWIG_exception(SWIG_RuntimeError, e.what());
  }
}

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
