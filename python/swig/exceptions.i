// The one exception translation of both modules (the binding and the
// `zelvane` package's native module): library exceptions become Python
// exceptions instead of ending the interpreter. An interrupted operation ->
// the exception of the signal handler that stopped it (KeyboardInterrupt;
// swig/interrupt.i), checked access out of range -> IndexError, invalid
// argument or impossible length -> ValueError, exhausted memory ->
// MemoryError, any other standard exception -> RuntimeError; each with the
// exception's own text. bad_array_new_length derives from bad_alloc, so it
// is caught first. What an operation took before a failure is released: the
// interpreter and every other object stay usable.
#ifndef ZELVANE_SWIG_EXCEPTIONS_I
#define ZELVANE_SWIG_EXCEPTIONS_I

%{
#include <new>
#include <stdexcept>

#include "util/interrupt.h"
%}

%include "exception.i"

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

#endif
