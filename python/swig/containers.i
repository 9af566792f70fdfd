// Lists of matrices, as taken by the model constructors, and their
// iterators.
#ifndef ZELVANE_SWIG_CONTAINERS_I
#define ZELVANE_SWIG_CONTAINERS_I

%include "swig/iterators.i"
%include "swig/matrix.i"

// ---------------------------------------------------------------- iterators
//
// The stock iterators of the standard-vector support trust their caller: an
// iterator read at the end of a list, moved past either end, used after the
// list was resized, or handed to insert/erase of another list dereferences
// or writes memory that is not the list's, and takes the interpreter down
// with it. The list iterators below keep the same class tree, positions and
// results for every use inside the list, and turn every use outside it into
// the end of iteration (StopIteration) instead:
//
//  - every iterator keeps the list object alive (a reference to it, also
//    for the iterators of begin/end/rbegin/rend/insert/erase) and checks its
//    position against the list's current storage before reading or moving;
//  - reading outside the list and moving beyond either end raise the end of
//    iteration and leave the position where it was (for the iterator of
//    iterator(), each single step is checked as before: steps already made
//    stay made);
//  - a position left behind by a change of the list's length or storage
//    reads and moves only while it still lies inside the list's current
//    entries, and ends the iteration otherwise;
//  - equal/distance compare positions as before (nothing is read).
// Deleting the list explicitly (delete_sparseMatrixVector) while iterators
// of it are alive is not detected.
%fragment("zelvaneMatrixListIterators", "header", fragment="SwigPyIterator_T") %{
#include <functional>
#include <vector>

namespace zelvane {

typedef std::vector<sparseMatrix*> matrixList;

// The offset of a position from the list's first entry, in the walking
// direction of the position; -1 when the position does not lie within the
// list's current entries (or just past the last one).
inline std::ptrdiff_t listOffset(const matrixList* list, const matrixList::iterator& it) {
  sparseMatrix* const* first = list->data();
  sparseMatrix* const* last = first + list->size();
  sparseMatrix* const* p = it.base();
  std::less<sparseMatrix* const*> before;
  if (before(p, first) || before(last, p)) return -1;
  return p - first;
}
inline std::ptrdiff_t listOffset(const matrixList* list, const matrixList::reverse_iterator& it) {
  std::ptrdiff_t k = listOffset(list, it.base());
  return k < 0 ? -1 : static_cast<std::ptrdiff_t>(list->size()) - k;
}
inline matrixList::iterator listStart(matrixList* list, const matrixList::iterator*) { return list->begin(); }
inline matrixList::reverse_iterator listStart(matrixList* list, const matrixList::reverse_iterator*) { return list->rbegin(); }

// An iterator over one list. `closed` iterators (those of iterator())
// carry the list's bounds of the moment they were made and stop at them;
// `backward` is false for copies, which only move forward.
template <class It>
class listIterator : public swig::SwigPyIterator_T<It> {
  typedef swig::SwigPyIterator_T<It> position;

 public:
  listIterator(matrixList* list, const It& current, PyObject* seq, bool closed)
      : position(current, seq), list(list), first(listStart(list, (It*)0)),
        last(listStart(list, (It*)0) + list->size()), closed(closed), backward(true) {}

  PyObject* value() const {
    if (closed && position::current == last) throw swig::stop_iteration();
    std::ptrdiff_t k = listOffset(list, position::current);
    if (k < 0 || k >= static_cast<std::ptrdiff_t>(list->size())) throw swig::stop_iteration();
    return SWIG_NewPointerObj(SWIG_as_voidptr(*position::current), SWIGTYPE_p_sparseMatrix, 0);
  }

  swig::SwigPyIterator* incr(size_t n = 1) {
    if (closed) {
      while (n--) {
        if (position::current == last) throw swig::stop_iteration();
        moveTo(offsetWithin(1, 1));
      }
    } else {
      moveTo(offsetWithin(n, 1));
    }
    return this;
  }

  swig::SwigPyIterator* decr(size_t n = 1) {
    if (!backward) throw swig::stop_iteration();
    if (closed) {
      while (n--) {
        if (position::current == first) throw swig::stop_iteration();
        moveTo(offsetWithin(1, -1));
      }
    } else {
      moveTo(offsetWithin(n, -1));
    }
    return this;
  }

  swig::SwigPyIterator* copy() const {
    listIterator* other = new listIterator(*this);
    other->backward = false;
    return other;
  }

 private:
  // The offset n steps away in direction dir, or the end of iteration when
  // the position or the target lies outside the list.
  std::ptrdiff_t offsetWithin(size_t n, int dir) const {
    std::ptrdiff_t k = listOffset(list, position::current);
    size_t room = dir > 0 ? list->size() - static_cast<size_t>(k) : static_cast<size_t>(k);
    if (k < 0 || n > room) throw swig::stop_iteration();
    return dir > 0 ? k + static_cast<std::ptrdiff_t>(n) : k - static_cast<std::ptrdiff_t>(n);
  }
  void moveTo(std::ptrdiff_t k) { position::current = listStart(list, (It*)0) + k; }

  matrixList* list;
  It first;
  It last;
  bool closed;
  bool backward;
};

template <class It>
inline swig::SwigPyIterator* openListIterator(matrixList* list, const It& current, PyObject* seq) {
  return new listIterator<It>(list, current, seq, false);
}

// An iterator position handed back to insert/erase must lie within this
// list (just past the last entry included); erase also needs an entry there.
// The list operations whose index argument addresses one entry (the range
// operations clip theirs instead).
constexpr bool isEntryIndex(const char* name) {
  return endsWith(name, "___getitem__") || endsWith(name, "___setitem__") || endsWith(name, "___delitem__");
}

inline bool isListPosition(const matrixList* list, const matrixList::iterator& it) {
  return listOffset(list, it) >= 0;
}
inline bool isListEntry(const matrixList* list, const matrixList::iterator& it) {
  std::ptrdiff_t k = listOffset(list, it);
  return k >= 0 && k < static_cast<std::ptrdiff_t>(list->size());
}

}  // namespace zelvane

namespace swig {
// The list's iterator(): a closed iterator over the list held by seq.
inline SwigPyIterator* make_output_iterator(const zelvane::matrixList::iterator& current,
                                            const zelvane::matrixList::iterator&,
                                            const zelvane::matrixList::iterator&,
                                            PyObject* seq) {
  void* list = 0;
  SWIG_ConvertPtr(seq, &list, SWIGTYPE_p_std__vectorT_sparseMatrix_p_std__allocatorT_sparseMatrix_p_t_t, 0);
  return new zelvane::listIterator<zelvane::matrixList::iterator>(
      static_cast<zelvane::matrixList*>(list), current, seq, true);
}
}  // namespace swig
%}
%fragment("zelvaneMatrixListIterators");

// Iterators returned by the list's own operations (begin, end, rbegin, rend,
// insert, erase) are bound to that list (argument 1). The typemaps name the
// operations so that they take precedence over the generic iterator ones.
%typemap(out, noblock=1)
    std::vector<sparseMatrix*>::iterator begin, std::vector<sparseMatrix*>::iterator end,
    std::vector<sparseMatrix*>::iterator insert, std::vector<sparseMatrix*>::iterator erase,
    std::vector<sparseMatrix*>::reverse_iterator rbegin, std::vector<sparseMatrix*>::reverse_iterator rend {
  $result = SWIG_NewPointerObj(zelvane::openListIterator(arg1, $1, swig_obj[0]),
                               swig::SwigPyIterator::descriptor(), SWIG_POINTER_OWN);
}

// Positions given to insert and erase must belong to the list.
%typemap(check, noblock=1) std::vector<sparseMatrix*>::iterator pos, std::vector<sparseMatrix*>::iterator first {
  if (!zelvane::isListPosition(arg1, $1)) {
    SWIG_exception_fail(SWIG_IndexError, "iterator out of range");
  }
}
%exception std::vector<sparseMatrix*>::erase(iterator pos) {
  if (!zelvane::isListEntry(arg1, arg2)) SWIG_exception(SWIG_IndexError, "iterator out of range");
  $action
}
%typemap(check, noblock=1) std::vector<sparseMatrix*>::iterator last {
  if (!zelvane::isListPosition(arg1, $1) || zelvane::listOffset(arg1, $1) < zelvane::listOffset(arg1, arg2)) {
    SWIG_exception_fail(SWIG_IndexError, "iterator out of range");
  }
}

// ------------------------------------------------------- slices and ends
//
// Slice bounds and steps reach the list as plain ints; anything else would
// leave the bounds undefined, so it is refused here like any argument that
// cannot be converted: a non-int with TypeError, an int beyond the signed
// 64-bit range with OverflowError.
%typemap(check, noblock=1) PySliceObject* slice {
  {
    PyObject* bounds[3] = {$1->start, $1->stop, $1->step};
    for (int b = 0; b < 3; b++) {
      if (bounds[b] == Py_None) continue;
      if (!PyLong_Check(bounds[b])) {
        %argument_fail(SWIG_TypeError, "$1_type", $symname, $argnum);
      }
      PyLong_AsSsize_t(bounds[b]);
      if (PyErr_Occurred()) {
        PyErr_Clear();
        %argument_fail(SWIG_OverflowError, "$1_type", $symname, $argnum);
      }
    }
  }
}

// Reading a slice that starts at or past the end of the list, with a
// positive step, selects nothing; the stock reader clips such a start to
// the first entry and returns the whole list. Every other slice read goes
// to the stock reader.
%fragment("zelvaneMatrixListSlices", "header", fragment="SwigPySequence_Base") %{
namespace swig {
inline std::vector<sparseMatrix*>* getslice(const std::vector<sparseMatrix*>* self, std::ptrdiff_t i,
                                            std::ptrdiff_t j, Py_ssize_t step) {
  if (step > 0 && i >= static_cast<std::ptrdiff_t>(self->size())) return new std::vector<sparseMatrix*>();
  return getslice<std::vector<sparseMatrix*>, std::ptrdiff_t>(self, i, j, step);
}
}  // namespace swig
%}
%fragment("zelvaneMatrixListSlices");

// front, back and pop_back of an empty list refuse like pop does, instead
// of reading or removing an entry that does not exist.
%exception std::vector<sparseMatrix*>::front {
  if (arg1->empty()) SWIG_exception(SWIG_IndexError, "index out of range");
  $action
}
%exception std::vector<sparseMatrix*>::back {
  if (arg1->empty()) SWIG_exception(SWIG_IndexError, "index out of range");
  $action
}
%exception std::vector<sparseMatrix*>::pop_back {
  if (arg1->empty()) SWIG_exception(SWIG_IndexError, "pop from empty container");
  $action
}

// A list keeps the matrices put into it alive; the iterators, entries and
// slices read from it keep the list alive (see _keep_alive).
%pythonappend std::vector<sparseMatrix*>::vector "_keep_alive(self, *args)"
%pythonappend std::vector<sparseMatrix*>::append "_keep_alive(self, x)"
%pythonappend std::vector<sparseMatrix*>::push_back "_keep_alive(self, x)"
%pythonappend std::vector<sparseMatrix*>::assign "_keep_alive(self, x)"
%pythonappend std::vector<sparseMatrix*>::resize "_keep_alive(self, *args)"
%pythonappend std::vector<sparseMatrix*>::insert "_keep_alive(self, *args); _keep_alive(val, self)"
%pythonappend std::vector<sparseMatrix*>::__setitem__ "_keep_alive(self, *args)"
%pythonappend std::vector<sparseMatrix*>::__setslice__ "_keep_alive(self, *args)"
%pythonappend std::vector<sparseMatrix*>::swap "_keep_alive(self, v); _keep_alive(v, self)"
%pythonappend std::vector<sparseMatrix*>::__getitem__ "_keep_alive(val, self)"
%pythonappend std::vector<sparseMatrix*>::__getslice__ "_keep_alive(val, self)"
%pythonappend std::vector<sparseMatrix*>::pop "_keep_alive(val, self)"
%pythonappend std::vector<sparseMatrix*>::front "_keep_alive(val, self)"
%pythonappend std::vector<sparseMatrix*>::back "_keep_alive(val, self)"
%pythonappend std::vector<sparseMatrix*>::iterator "_keep_alive(val, self)"
%pythonappend std::vector<sparseMatrix*>::begin "_keep_alive(val, self)"
%pythonappend std::vector<sparseMatrix*>::end "_keep_alive(val, self)"
%pythonappend std::vector<sparseMatrix*>::rbegin "_keep_alive(val, self)"
%pythonappend std::vector<sparseMatrix*>::rend "_keep_alive(val, self)"
%pythonappend std::vector<sparseMatrix*>::erase "_keep_alive(val, self)"

// An index counts back from the end by negation, which the most negative
// index cannot be: it is out of range like every index below -size.
%typemap(check, noblock=1) std::vector<sparseMatrix*>::difference_type i {
  if ($1 == PTRDIFF_MIN && zelvane::isEntryIndex("$symname")) {
    SWIG_exception_fail(SWIG_IndexError, "index out of range");
  }
}

%template(sparseMatrixVector) std::vector<sparseMatrix*>;

#endif
