// Root interface of the Python module: module name, the one exception
// translation every wrapper shares, and the subsystem interfaces in
// dependency order.
%module pyZelvaneMDP

%{
#include <new>
#include <stdexcept>
%}

%include "exception.i"

// Library exceptions become Python exceptions instead of ending the
// interpreter: checked access out of range -> IndexError, invalid argument
// or impossible length -> ValueError, exhausted memory -> MemoryError.
// bad_array_new_length derives from bad_alloc, so it is caught first.
%exception {
  try {
    $action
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
  }
}

%include "swig/sets.i"
%include "swig/matrix.i"
%include "swig/solutions.i"
%include "swig/containers.i"
%include "swig/mdp.i"
%include "swig/auxiliary.i"
