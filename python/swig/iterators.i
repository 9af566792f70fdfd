// The iterator class of the standard-container support (SwigPyIterator),
// with its arithmetic operators made leak-free and quiet on every failure.
#ifndef ZELVANE_SWIG_ITERATORS_I
#define ZELVANE_SWIG_ITERATORS_I

%include "swig/common.i"

// The stock `it + n` and `it - n` move a fresh copy and lose it when the move
// fails, and the stock `-` (two overloads behind one dispatcher) returns
// NotImplemented with the count error of a surplus argument still pending.
// Both operators are therefore written here; what they accept, return and
// own is unchanged: `+` takes a signed count, `-` another iterator (tried
// first, giving a distance) or a signed count, results of moves are new
// owned iterators, and every failure returns NotImplemented.
%ignore swig::SwigPyIterator::operator+;
%ignore swig::SwigPyIterator::operator-;

// A count of steps is negated to move the other way, which the most
// negative count cannot be: that move ends the iteration at once, as it
// does for every other count beyond either end.
%typemap(check, noblock=1) ptrdiff_t n {
  if ($1 == PTRDIFF_MIN) {
    SWIG_SetErrorObj(PyExc_StopIteration, SWIG_Py_Void());
    SWIG_fail;
  }
}

%fragment("zelvaneIteratorMoves", "header") %{
namespace zelvane {
// A copy of `it` moved by n steps; the copy is released when the move fails.
// (A template, as the iterator class is defined after this point.)
template <class Iterator>
inline Iterator* movedCopy(const Iterator& it, ptrdiff_t n) {
  Iterator* moved = it.copy();
  try {
    moved->advance(n);
  } catch (...) {
    delete moved;
    throw;
  }
  return moved;
}
}  // namespace zelvane
%}
%fragment("zelvaneIteratorMoves");
%fragment(SWIG_AsVal_frag(ptrdiff_t));

// Iterators made by moving a copy keep the iterator they copy (and so its
// list) alive (see _keep_alive).
%pythonappend swig::SwigPyIterator::__add__ "_keep_alive(val, self)"
%pythonappend swig::SwigPyIterator::__sub__ "_keep_alive(val, self)"

%newobject swig::SwigPyIterator::__add__;
%catches(swig::stop_iteration) swig::SwigPyIterator::__add__;
%extend swig::SwigPyIterator {
  swig::SwigPyIterator* __add__(ptrdiff_t n) const {
    return zelvane::movedCopy(*$self, n);
  }
  PyObject* __sub__(PyObject* other) const {
    swig::SwigPyIterator* from = 0;
    if (SWIG_IsOK(SWIG_ConvertPtr(other, (void**)&from, swig::SwigPyIterator::descriptor(), SWIG_POINTER_NO_NULL))) {
      return PyLong_FromSsize_t(from->distance(*$self));
    }
    ptrdiff_t n = 0;
    if (!SWIG_IsOK(SWIG_AsVal_ptrdiff_t(other, &n)) || n == PTRDIFF_MIN) {
      Py_INCREF(Py_NotImplemented);
      return Py_NotImplemented;
    }
    try {
      return SWIG_NewPointerObj(zelvane::movedCopy(*$self, -n), swig::SwigPyIterator::descriptor(), SWIG_POINTER_OWN);
    } catch (swig::stop_iteration&) {
      Py_INCREF(Py_NotImplemented);
      return Py_NotImplemented;
    }
  }
}

// `it += n` and `it -= n` hand the iterator from the proxy they are called
// on to the result. The result owns it only when that proxy did: called on
// a proxy that already gave its iterator away (an earlier `+=` through
// another name of it), the result borrows it, so that the iterator is still
// deleted exactly once.
%typemap(in, noblock=1) swig::SwigPyIterator* self (void* argp = 0, int res = 0, int owned = 0) {
  {
    SwigPyObject* held = SWIG_Python_GetSwigThis($input);
    owned = held != 0 && held->own != 0;
  }
  res = SWIG_ConvertPtr($input, &argp, $descriptor, $disown | %convertptr_flags);
  if (!SWIG_IsOK(res)) {
    %argument_fail(res, "$type", $symname, $argnum);
  }
  $1 = %reinterpret_cast(argp, $ltype);
}
%typemap(out, noblock=1) swig::SwigPyIterator& {
  $result = SWIG_NewPointerObj(SWIG_as_voidptr($1), $descriptor(swig::SwigPyIterator*), owned1 ? SWIG_POINTER_OWN : 0);
}

// Matrices read through an iterator, and iterators made from it, keep it
// (and so its list) alive (see _keep_alive).
%pythonappend swig::SwigPyIterator::value "_keep_alive(val, self)"
%pythonappend swig::SwigPyIterator::next "_keep_alive(val, self)"
%pythonappend swig::SwigPyIterator::__next__ "_keep_alive(val, self)"
%pythonappend swig::SwigPyIterator::previous "_keep_alive(val, self)"
%pythonappend swig::SwigPyIterator::copy "_keep_alive(val, self)"
%pythonappend swig::SwigPyIterator::incr "_keep_alive(val, self)"
%pythonappend swig::SwigPyIterator::decr "_keep_alive(val, self)"
%pythonappend swig::SwigPyIterator::advance "_keep_alive(val, self)"
%pythonappend swig::SwigPyIterator::operator+= "_keep_alive(val, self)"
%pythonappend swig::SwigPyIterator::operator-= "_keep_alive(val, self)"

%include "std_vector.i"

#endif
