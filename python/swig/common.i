// What every subsystem interface shares: the refusal of null objects.
#ifndef ZELVANE_SWIG_COMMON_I
#define ZELVANE_SWIG_COMMON_I

// None given as the object of an operation would reach it as a null object
// and end the interpreter at its first access; it is refused like any other
// unfit argument 1 (TypeError, argument error message). Destructors keep
// accepting None (they delete nothing), and so do the SCC data-member
// setters, which ignore a null record.
%{
#include <cstddef>

namespace zelvane {
constexpr std::size_t textLength(const char* s) { return *s ? 1 + textLength(s + 1) : 0; }
constexpr bool startsWith(const char* s, const char* p) { return *p == 0 || (*s == *p && startsWith(s + 1, p + 1)); }
constexpr bool endsWith(const char* s, const char* p) {
  return textLength(s) >= textLength(p) && startsWith(s + textLength(s) - textLength(p), p);
}
// Whether a null object may reach the flat function of that name.
constexpr bool acceptsNullObject(const char* name) {
  return startsWith(name, "delete_") || (startsWith(name, "SCC_") && endsWith(name, "_set"));
}
}  // namespace zelvane
%}
%typemap(check, noblock=1) SWIGTYPE *self, SWIGTYPE const *self {
  if (!$1 && !zelvane::acceptsNullObject("$symname")) {
    %argument_fail(SWIG_TypeError, "$1_type", $symname, $argnum);
  }
}

// Arguments that an operation always reads or writes through: the state and
// action spaces of a model or a structural check, a state buffer, box bounds, the vectors of a matrix product. None
// would reach the operation as a null pointer; it is refused as an invalid
// null reference (ValueError) before the operation runs. Arrays that a
// solution adopts keep accepting None (they install no array).
%typemap(check, noblock=1) zelvaneSet* states, zelvaneSet* actions, int* s, int* sizes, int* lo, int* hi,
                           double* v, double* out, double* m {
  if (!$1) {
    %argument_nullref("$1_type", $symname, $argnum);
  }
}

// Deleting a model, a set or a matrix that a solve or an export holds
// (another thread's, run by the zelvane package without the interpreter
// lock) is deferred: the object goes when the last use ends
// (util/useCount.h).
%define %zelvane_deferred_delete(CLASS)
%exception CLASS::~CLASS {
  if (arg1 == NULL || !arg1->inUse.deleteLater()) {
    $action
  }
}
%enddef

// Native objects point to others without owning them: a model to its sets
// and matrices, a matrix list to its matrices, an iterator (and every matrix
// read through a list or an iterator) to its list, a structural check to its
// state space. Their proxies keep a reference to the proxies of what they
// point to, in the private attribute _keep (by identity, added to and never
// dropped), so that dropping every other Python name of those objects can
// leave no dangling pointer. Lists given as arguments contribute their
// entries; numbers, strings and None are not kept.
%pythoncode %{
def _keep_alive(holder, *refs):
    if holder is None or not hasattr(holder, "__dict__"):
        return
    kept = holder.__dict__.setdefault("_keep", {})
    for ref in refs:
        for obj in (ref if isinstance(ref, (list, tuple)) else (ref,)):
            if obj is not None and obj is not holder and not isinstance(obj, (int, float, str, slice)):
                kept[id(obj)] = obj
%}

#endif
