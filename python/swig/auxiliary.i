// Raw int arrays (state buffers, box bounds, action arrays) and the SCC
// record.
#ifndef ZELVANE_SWIG_AUXILIARY_I
#define ZELVANE_SWIG_AUXILIARY_I

%include "swig/common.i"

%{
#include <cstdlib>
#include <cstdint>
#include <new>
#include <set>
%}

// The arrays do not know their length, so an index is not checked against
// it; a null array (None) is refused instead of being read or written
// (delete_intTab accepts it and frees nothing).
%typemap(check, noblock=1) int* ary {
  if (!$1 && !zelvane::acceptsNullObject("$symname")) {
    %argument_fail(SWIG_TypeError, "$1_type", $symname, $argnum);
  }
}

// The arrays come from calloc so that they can be handed to a solution,
// which releases its arrays with free. A count whose byte size cannot be
// represented is an impossible length (ValueError), a failed allocation
// exhausted memory (MemoryError).
%inline %{
int* new_intTab(size_t nelements) {
  if (nelements > SIZE_MAX / sizeof(int)) throw std::bad_array_new_length();
  int* ary = static_cast<int*>(calloc(nelements > 0 ? nelements : 1, sizeof(int)));
  if (ary == nullptr) throw std::bad_alloc();
  return ary;
}
void delete_intTab(int* ary) { free(ary); }
int intTab_getitem(int* ary, size_t index) { return ary[index]; }
void intTab_setitem(int* ary, size_t index, int value) { ary[index] = value; }
%}

%inline %{
// A strongly connected component: identifier, period and member states.
struct SCC {
  int id = 0;
  int period = 0;
  std::set<int> states;
  bool operator<(const SCC& other) const { return id < other.id; }
};
%}

#endif
