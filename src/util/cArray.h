#ifndef ZELVANE_UTIL_CARRAY_H
#define ZELVANE_UTIL_CARRAY_H

// C arrays as the library hands them across its interface: allocated with
// calloc, released with free. Numeric results, state buffers and solution
// arrays all follow this contract, so every allocation of that kind goes
// through here.

#include <cstdlib>
#include <memory>
#include <new>

namespace zelvane {

struct freeDeleter {
  void operator()(void* p) const { free(p); }
};

// An array from calloc, released with free unless handed to a solution or
// a caller (release()).
template <class T>
using cArray = std::unique_ptr<T[], freeDeleter>;

// A zero-filled array of n elements from calloc, for the caller to free.
// Never null, even for n <= 0 (one element is allocated then, so that the
// result can always be released); throws std::bad_alloc when memory is
// exhausted.
template <class T>
T* callocArray(long long n) {
  void* p = calloc(n > 0 ? static_cast<size_t>(n) : 1, sizeof(T));
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<T*>(p);
}

// The same array, owned until released.
template <class T>
cArray<T> zeroed(long long n) {
  return cArray<T>(callocArray<T>(n));
}

// A zero-filled state buffer of `dims` coordinates (a set's totNbDims()),
// never null, as the set operations that read and write states in place
// expect.
inline cArray<int> zeroedState(int dims) { return zeroed<int>(dims); }

}  // namespace zelvane

#endif
