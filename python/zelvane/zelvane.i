// Native companion of the `zelvane` package: bulk fills, array views of
// solutions, solver runs without the interpreter lock, and the pointer
// objects (FILE *, zelvaneSet **, freed arrays) that pyZelvaneMDP's
// operations take but cannot make.
//
// The binding's interface is imported, not included: no wrapper of it is
// generated here, and both modules share one runtime type table, so the
// pointer objects made here are accepted by pyZelvaneMDP and its proxies
// are accepted here. The Python layer (zelvane/*.py) is the public face;
// the functions below are its private helpers.
%module(package="zelvane") _zelvane

%{
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <stdexcept>

#include "bulk/bulkMatrix.h"
#include "bulk/bulkSolution.h"
#include "mdp/engine/modelUse.h"
// The binding's classes: the shared type table converts between them.
#include "distributions/discreteDistribution.h"
#include "matrix/sparseMatrix.h"
#include "mdp/averageMDP.h"
#include "mdp/discountedMDP.h"
#include "mdp/finiteHorizonDiscountedMDP.h"
#include "mdp/finiteHorizonMDP.h"
#include "mdp/genericMDP.h"
#include "mdp/totalRewardMDP.h"
#include "sets/zelvaneBox.h"
#include "sets/zelvaneInterval.h"
#include "sets/zelvaneSet.h"
#include "solutions/feedbackQValueMDP.h"
#include "solutions/feedbackSolutionMDP.h"
#include "solutions/nonStationarySolutionMDP.h"
#include "solutions/solutionMDP.h"
%}

// Before the import, which would otherwise take their guards and leave out
// their code: this module installs the same signal check and translates
// exceptions as the binding does (see there).
%include "swig/exceptions.i"
%include "swig/interrupt.i"
%import "pyZelvaneMDP.i"

// ------------------------------------------------------------ buffers
//
// Arrays cross as Python buffers (NumPy arrays, memoryviews): C-contiguous,
// of the exact element type asked for; anything else is a TypeError. The
// Python layer converts its inputs before calling, so these checks only
// guard against misuse of the private functions.
%{
namespace zelvane {

// Whether view holds elements of the given kind ('f' floating, 'i' signed
// integer) and size.
static bool bufferHolds(const Py_buffer& view, char kind, Py_ssize_t size) {
  if (view.itemsize != size) return false;
  const char* f = view.format ? view.format : "B";
  while (*f == '@' || *f == '=' || *f == '<') f++;
  if (f[0] == 0 || f[1] != 0) return false;
  if (kind == 'f') return f[0] == 'd';
  return strchr("bhilq", f[0]) != nullptr;
}

// Takes a buffer of $input for argument `arg`; false with TypeError set.
static bool takeBuffer(PyObject* input, Py_buffer* view, bool writable, char kind,
                       Py_ssize_t size1, Py_ssize_t size2, const char* what) {
  int flags = PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | (writable ? PyBUF_WRITABLE : 0);
  if (PyObject_GetBuffer(input, view, flags) != 0) return false;
  if (!bufferHolds(*view, kind, size1) && !(size2 > 0 && bufferHolds(*view, kind, size2))) {
    PyBuffer_Release(view);
    PyErr_Format(PyExc_TypeError, "expected a contiguous array of %s", what);
    return false;
  }
  return true;
}

// Holds the interpreter lock released for its lifetime; exceptions pass
// through it and find the lock taken again.
class withoutInterpreterLock {
 public:
  withoutInterpreterLock() : state(PyEval_SaveThread()) {}
  ~withoutInterpreterLock() { PyEval_RestoreThread(state); }
  withoutInterpreterLock(const withoutInterpreterLock&) = delete;
  withoutInterpreterLock& operator=(const withoutInterpreterLock&) = delete;

 private:
  PyThreadState* state;
};

}  // namespace zelvane
%}

// Buffer parameters are recognised by name: (TYPE NAME, long long
// NAME_size) takes one buffer and passes its address and element count.
%define %zelvane_buffer(TYPE, NAME, WRITABLE, KIND, SIZE, WHAT)
%typemap(in) (TYPE NAME, long long NAME##_size) (Py_buffer view, int held = 0) {
  if (!zelvane::takeBuffer($input, &view, WRITABLE, KIND, SIZE, 0, WHAT)) SWIG_fail;
  held = 1;
  $1 = ($1_ltype)view.buf;
  $2 = (long long)(view.len / view.itemsize);
}
%typemap(freearg) (TYPE NAME, long long NAME##_size) {
  if (held$argnum) PyBuffer_Release(&view$argnum);
}
%enddef

%zelvane_buffer(const double*, data, false, 'f', 8, "float64")
%zelvane_buffer(const double*, values, false, 'f', 8, "float64")
%zelvane_buffer(double*, dout, true, 'f', 8, "float64")
%zelvane_buffer(int64_t*, lout, true, 'i', 8, "int64")
%zelvane_buffer(int32_t*, iout, true, 'i', 4, "int32")
%zelvane_buffer(double*, rout, true, 'f', 8, "float64")

// An optional int64 buffer: None passes a null address.
%typemap(in) (const int64_t* policy, long long policy_size) (Py_buffer view, int held = 0) {
  $1 = NULL;
  $2 = 0;
  if ($input != Py_None) {
    if (!zelvane::takeBuffer($input, &view, false, 'i', 8, 0, "int64")) SWIG_fail;
    held = 1;
    $1 = ($1_ltype)view.buf;
    $2 = (long long)(view.len / view.itemsize);
  }
}
%typemap(freearg) (const int64_t* policy, long long policy_size) {
  if (held$argnum) PyBuffer_Release(&view$argnum);
}

// Index buffers hold 32- or 64-bit integers and pass their element size too.
%define %zelvane_index_buffer(NAME)
%typemap(in) (const void* NAME, long long NAME##_size, int NAME##_width)
    (Py_buffer view, int held = 0) {
  if (!zelvane::takeBuffer($input, &view, false, 'i', 4, 8, "int32 or int64")) SWIG_fail;
  held = 1;
  $1 = view.buf;
  $2 = (long long)(view.len / view.itemsize);
  $3 = (int)view.itemsize;
}
%typemap(freearg) (const void* NAME, long long NAME##_size, int NAME##_width) {
  if (held$argnum) PyBuffer_Release(&view$argnum);
}
%enddef

%zelvane_index_buffer(indptr)
%zelvane_index_buffer(indices)

%newobject solution_from_arrays;

%{
namespace zelvane {

// A new exception class zelvane._zelvane.<name> deriving from ValueError,
// added to the module m (which holds a reference; the one returned is the
// module's too); null with the error set when that fails.
static PyObject* addValueError(PyObject* m, const char* name) {
  const std::string qualified = std::string("zelvane._zelvane.") + name;
  PyObject* type = PyErr_NewException(qualified.c_str(), PyExc_ValueError, NULL);
  if (type == nullptr) return nullptr;
  if (PyModule_AddObject(m, name, type) < 0) {
    Py_DECREF(type);
    return nullptr;
  }
  return type;
}

// Raised for a row whose sum is not 1 (a ValueError): the package adds a
// hint when the caller's array was of a narrower float type.
static PyObject* rowSumError = nullptr;

// Why a fill was refused, as a ValueError (RowSumError for a row sum); the
// package puts the name of the caller's argument in front.
static void refuseFill(const entryProblem& p) {
  char* value = PyOS_double_to_string(p.value, 'r', 0, 0, nullptr);
  const char* v = value ? value : "?";
  switch (p.what) {
    case entryProblem::badRowPointers:
      PyErr_Format(PyExc_ValueError, "row pointers (indptr) are not valid at row %lld", p.row);
      break;
    case entryProblem::columnOutOfRange:
      PyErr_Format(PyExc_ValueError, "column %lld of row %lld is outside the matrix", p.col, p.row);
      break;
    case entryProblem::notFinite:
      PyErr_Format(PyExc_ValueError, "entry (%lld, %lld) is %s (NaN and infinite values are refused)",
                   p.row, p.col, v);
      break;
    case entryProblem::negative:
      PyErr_Format(PyExc_ValueError, "probability (%lld, %lld) is negative (%s)", p.row, p.col, v);
      break;
    case entryProblem::rowSumNotOne:
      PyErr_Format(rowSumError, "row %lld sums to %s, not 1 (relative tolerance 1e-10)", p.row, v);
      break;
    default:
      PyErr_SetString(PyExc_ValueError, "refused");
  }
  PyMem_Free(value);
}

}  // namespace zelvane
%}

%init %{
  zelvane::rowSumError = zelvane::addValueError(m, "RowSumError");
  if (zelvane::rowSumError == NULL) return NULL;
%}
%pythoncode %{
RowSumError = __zelvane.RowSumError
%}

%inline %{
// ------------------------------------------------------------ matrices

// A new matrix (owned by its proxy) from CSR arrays; ValueError saying why
// when the fill is refused. The fill runs without the interpreter lock.
PyObject* matrix_from_csr(int rows, int cols,
                          const void* indptr, long long indptr_size, int indptr_width,
                          const void* indices, long long indices_size, int indices_width,
                          const double* data, long long data_size, int check) {
  if (rows < 0 || cols < 0) throw std::invalid_argument("negative matrix size");
  if (indptr_size != static_cast<long long>(rows) + 1)
    throw std::invalid_argument("indptr must hold rows + 1 cells");
  if (indices_size != data_size)
    throw std::invalid_argument("indices and data must have the same length");
  zelvane::entryProblem problem;
  sparseMatrix* m;
  {
    zelvane::withoutInterpreterLock unlocked;
    m = zelvane::matrixFromCSR(rows, cols, indptr, indptr_width, indices, indices_width,
                               indices_size, data, data_size, check, &problem);
  }
  if (m == nullptr) {
    zelvane::refuseFill(problem);
    return NULL;
  }
  return SWIG_NewPointerObj(SWIG_as_voidptr(m), SWIGTYPE_p_sparseMatrix, SWIG_POINTER_OWN);
}

// The checks of matrix_from_csr alone, no matrix made: None when the
// arrays would be accepted, the same ValueError otherwise.
PyObject* csr_check(int rows, int cols,
                    const void* indptr, long long indptr_size, int indptr_width,
                    const void* indices, long long indices_size, int indices_width,
                    const double* data, long long data_size, int check) {
  if (rows < 0 || cols < 0) throw std::invalid_argument("negative matrix size");
  if (indptr_size != static_cast<long long>(rows) + 1)
    throw std::invalid_argument("indptr must hold rows + 1 cells");
  if (indices_size != data_size)
    throw std::invalid_argument("indices and data must have the same length");
  zelvane::entryProblem problem;
  bool ok;
  {
    zelvane::withoutInterpreterLock unlocked;
    ok = zelvane::checkCSR(rows, cols, indptr, indptr_width, indices, indices_width,
                           indices_size, data, data_size, check, &problem);
  }
  if (!ok) {
    zelvane::refuseFill(problem);
    return NULL;
  }
  Py_RETURN_NONE;
}

// A new matrix from a row-major rows x cols float64 array (non-zero cells
// only); ValueError when refused, as above.
PyObject* matrix_from_dense(int rows, int cols, const double* data, long long data_size,
                            int check) {
  if (rows < 0 || cols < 0 || data_size != static_cast<long long>(rows) * cols)
    throw std::invalid_argument("data must hold rows x cols cells");
  zelvane::entryProblem problem;
  sparseMatrix* m;
  {
    zelvane::withoutInterpreterLock unlocked;
    m = zelvane::matrixFromDense(rows, cols, data, check, &problem);
  }
  if (m == nullptr) {
    zelvane::refuseFill(problem);
    return NULL;
  }
  return SWIG_NewPointerObj(SWIG_as_voidptr(m), SWIGTYPE_p_sparseMatrix, SWIG_POINTER_OWN);
}

long long matrix_rows(sparseMatrix* m) { return m ? zelvane::matrixRows(m) : 0; }
long long matrix_cols(sparseMatrix* m) { return m ? zelvane::matrixCols(m) : 0; }
long long matrix_entries(sparseMatrix* m) { return m ? zelvane::storedEntries(m) : 0; }

// m's stored entries into CSR arrays of rows + 1 (lout), entries (iout)
// and entries (dout) cells.
void matrix_to_csr(sparseMatrix* m, int64_t* lout, long long lout_size, int32_t* iout,
                   long long iout_size, double* dout, long long dout_size) {
  if (m == nullptr) throw std::invalid_argument("no matrix");
  const long long n = zelvane::storedEntries(m);
  if (lout_size != zelvane::matrixRows(m) + 1 || iout_size != n || dout_size != n)
    throw std::invalid_argument("output arrays of the wrong length");
  zelvane::engine::modelUse held(*m);
  zelvane::withoutInterpreterLock unlocked;
  zelvane::matrixToCSR(m, lout, iout, dout);
}

// ------------------------------------------------------------ solutions

// The shape of s's values and policy: (states,) for a stationary
// solution, (steps, states) for a time-dependent one; TypeError for any
// other.
PyObject* solution_shape(solutionMDP* s) {
  const int kind = zelvane::kindOfSolution(s);
  if (kind == zelvane::stationarySolution)
    return Py_BuildValue("(i)", zelvane::statesOfSolution(s));
  if (kind == zelvane::timeDependentSolution)
    return Py_BuildValue("(ii)", zelvane::stepsOfSolution(s), zelvane::statesOfSolution(s));
  PyErr_SetString(PyExc_TypeError, "expected a feedbackSolutionMDP or a nonStationarySolutionMDP");
  return NULL;
}

// Values (policy) of s into an array of steps x states cells; ValueError
// when s lacks some of them.
void solution_values(solutionMDP* s, double* dout, long long dout_size) {
  if (dout_size != static_cast<long long>(zelvane::stepsOfSolution(s)) * zelvane::statesOfSolution(s))
    throw std::invalid_argument("output array of the wrong length");
  if (!zelvane::readSolutionValues(s, dout)) throw std::invalid_argument("the solution holds no values");
}
void solution_policy(solutionMDP* s, int64_t* lout, long long lout_size) {
  if (lout_size != static_cast<long long>(zelvane::stepsOfSolution(s)) * zelvane::statesOfSolution(s))
    throw std::invalid_argument("output array of the wrong length");
  if (!zelvane::readSolutionPolicy(s, lout)) throw std::invalid_argument("the solution holds no policy");
}

// A new stationary solution (owned by its proxy) holding copies of values
// and policy (None: every action 0).
feedbackSolutionMDP* solution_from_arrays(const double* values, long long values_size,
                                          const int64_t* policy, long long policy_size) {
  if (values_size > 0x7fffffffLL) throw std::invalid_argument("too many states");
  if (policy != nullptr && policy_size != values_size)
    throw std::invalid_argument("policy and values must have the same length");
  return zelvane::solutionFromArrays(static_cast<int>(values_size), values, policy);
}

// Stops every running operation of this module's library at its next poll
// (util/interrupt.h), until interrupt_clear(): how a Ctrl-C seen by the main
// thread reaches fills running on other threads.
void interrupt_request() { zelvane::requestInterrupt(); }
void interrupt_clear() { zelvane::clearInterruptRequest(); }
%}

// ------------------------------------------------------------ solvers
//
// A solve with its options (mdp/engine/solveOptions.h) as arguments and
// its report as the result: (solution, report), the solution owned by its
// proxy and exactly what the model's own operation returns, the report a
// dict. The solver runs without the interpreter lock. A Python observer,
// when given, is called after every iteration with (iteration, distance),
// the lock taken for the call; a false answer stops the run.
%{
#include "mdp/engine/certified.h"
#include "mdp/solvers.h"

namespace zelvane {

// A C++ observer calling the Python callable `observer` (none for None)
// with (iteration, distance), the interpreter lock taken for the call. The
// Python layer's observer keeps what its callback raises and answers
// False; an exception that still comes out of the call is a signal
// handler's (Ctrl-C caught at the call's edge): it stays set and the run
// is interrupted, as at a poll (util/interrupt.h).
static std::function<bool(int, double)> pythonObserver(PyObject* observer) {
  if (observer == nullptr || observer == Py_None) return nullptr;
  return [observer](int k, double d) {
    PyGILState_STATE held = PyGILState_Ensure();
    PyObject* answer = PyObject_CallFunction(observer, "id", k, d);
    const int truth = answer != nullptr ? PyObject_IsTrue(answer) : -1;
    Py_XDECREF(answer);
    PyGILState_Release(held);
    if (truth < 0) throw zelvane::interrupted();
    return truth == 1;
  };
}

static solveOptions optionsOf(int threads, PyObject* observer) {
  if (threads < 0) throw std::invalid_argument("threads must be >= 0");
  solveOptions o;
  o.threads = threads;
  o.observer = pythonObserver(observer);
  return o;
}

// The report as a dict; null with an exception set when memory is
// exhausted.
static PyObject* reportDict(const solveReport& r) {
  return Py_BuildValue("{s:i,s:d,s:O,s:d}", "iterations", r.iterations, "distance", r.distance,
                       "converged", r.converged ? Py_True : Py_False, "seconds", r.seconds);
}

static PyObject* reportDict(const certifiedReport& r) {
  PyObject* d = reportDict(static_cast<const solveReport&>(r));
  if (d == nullptr) return NULL;
  PyObject* history = PyList_New(static_cast<Py_ssize_t>(r.history.size()));
  if (history == nullptr) {
    Py_DECREF(d);
    return NULL;
  }
  for (size_t i = 0; i < r.history.size(); i++)
    PyList_SET_ITEM(history, static_cast<Py_ssize_t>(i), PyFloat_FromDouble(r.history[i]));
  PyObject* more = Py_BuildValue(
      "{s:O,s:L,s:N,s:s,s:O,s:d,s:s,s:O}", "stopped", r.stopped ? Py_True : Py_False, "sweeps",
      r.sweeps, "history", history, "method", certifiedMethodName(r.method), "stalled",
      r.stalled ? Py_True : Py_False, "floor", r.floor, "first_method",
      certifiedMethodName(r.firstMethod), "fell_back", r.fellBack ? Py_True : Py_False);
  if (more == nullptr || PyDict_Update(d, more) != 0) {
    Py_XDECREF(more);
    Py_DECREF(d);
    return NULL;
  }
  Py_DECREF(more);
  return d;
}

// (solution, report) of a solve: the solution owned by its proxy (None
// when the solver returned none).
template <class Solution, class Report>
static PyObject* solvedTuple(solved<Solution, Report>& r, const char* type) {
  PyObject* report = reportDict(r.report);
  if (report == nullptr) return NULL;
  PyObject* sol;
  if (r.solution) {
    swig_type_info* info = SWIG_TypeQuery(type);
    sol = SWIG_NewPointerObj(SWIG_as_voidptr(r.solution.release()), info, SWIG_POINTER_OWN);
  } else {
    Py_INCREF(Py_None);
    sol = Py_None;
  }
  return Py_BuildValue("(NN)", sol, report);
}

// The solvers by method name, for a model of the class each is made for
// (the class the model's own operation belongs to).
static solved<feedbackSolutionMDP> stationarySolve(genericMDP& m, const std::string& method,
                                                   double epsilon, int maxIter, double delta,
                                                   int maxInIter, solutionMDP* start,
                                                   const solveOptions& o) {
  if (auto* d = dynamic_cast<discountedMDP*>(&m)) {
    if (method == "vi")
      return start ? valueIterationFrom(*d, epsilon, maxIter, start, o)
                   : valueIteration(*d, epsilon, maxIter, o);
    if (method == "gs") return valueIterationGS(*d, epsilon, maxIter, o);
    if (method == "mpi")
      return start ? policyIterationModifiedFrom(*d, epsilon, maxIter, delta, maxInIter, start, o)
                   : policyIterationModified(*d, epsilon, maxIter, delta, maxInIter, o);
  } else if (auto* a = dynamic_cast<averageMDP*>(&m)) {
    if (method == "vi") return valueIteration(*a, epsilon, maxIter, o);
    if (method == "rvi") return relativeValueIteration(*a, epsilon, maxIter, o);
    if (method == "mpi") return policyIterationModified(*a, epsilon, maxIter, delta, maxInIter, o);
    if (method == "mpi-aa")
      return policyIterationModifiedAA(*a, epsilon, maxIter, delta, maxInIter, o);
  } else if (auto* t = dynamic_cast<totalRewardMDP*>(&m)) {
    if (method == "vi") return valueIteration(*t, epsilon, maxIter, o);
    if (method == "mpi") return policyIterationModified(*t, epsilon, maxIter, delta, maxInIter, o);
  }
  throw std::invalid_argument("method '" + method + "' is not a solver of this model");
}

}  // namespace zelvane
%}

%inline %{
// method: "vi", "gs", "mpi", "rvi", "mpi-aa" (stationary models, as their
// class offers them) or "backward" (finite horizon); start: a solution
// whose values start "vi" or "mpi" of a discounted model, or None.
PyObject* solve_with(genericMDP* m, const char* method, double epsilon, int maxIter,
                     double delta, int maxInIter, solutionMDP* start, int threads,
                     PyObject* observer) {
  if (m == nullptr) throw std::invalid_argument("no model");
  const std::string name(method);
  const zelvane::solveOptions o = zelvane::optionsOf(threads, observer);
  zelvane::engine::modelUse held(*m);
  if (name == "backward") {
    zelvane::solved<nonStationarySolutionMDP> r;
    auto* f = dynamic_cast<finiteHorizonMDP*>(m);
    auto* fd = dynamic_cast<finiteHorizonDiscountedMDP*>(m);
    if (f == nullptr && fd == nullptr)
      throw std::invalid_argument("method 'backward' is not a solver of this model");
    {
      zelvane::withoutInterpreterLock unlocked;
      r = f ? zelvane::valueIteration(*f, o) : zelvane::valueIteration(*fd, o);
    }
    return zelvane::solvedTuple(r, "nonStationarySolutionMDP *");
  }
  zelvane::solved<feedbackSolutionMDP> r;
  {
    zelvane::withoutInterpreterLock unlocked;
    r = zelvane::stationarySolve(*m, name, epsilon, maxIter, delta, maxInIter, start, o);
  }
  return zelvane::solvedTuple(r, "feedbackSolutionMDP *");
}
%}

// ------------------------------------------------------------ pointer types

%{
namespace zelvane {

// The pointer object of a value (itself, or its `this`), with TypeError
// set when it has none.
static SwigPyObject* pointerObjectOf(PyObject* o) {
  SwigPyObject* p = SWIG_Python_GetSwigThis(o);
  if (p == nullptr) PyErr_SetString(PyExc_TypeError, "expected a pointer object");
  return p;
}

static bool pointsTo(SwigPyObject* p, const char* mangled) {
  return p->ty != nullptr && strcmp(p->ty->name, mangled) == 0;
}

}  // namespace zelvane
%}

%inline %{
// An array of n set addresses (all null), released by set_array_delete.
zelvaneSet** set_array_new(int n) {
  if (n < 0) throw std::invalid_argument("negative length");
  void* a = calloc(n > 0 ? static_cast<size_t>(n) : 1, sizeof(zelvaneSet*));
  if (a == nullptr) throw std::bad_alloc();
  return static_cast<zelvaneSet**>(a);
}
void set_array_put(zelvaneSet** a, int i, zelvaneSet* s) {
  if (a == nullptr) throw std::invalid_argument("no array");
  a[i] = s;
}
void set_array_delete(zelvaneSet** a) { free(a); }

// A C stream on path, as a `FILE *` pointer object; OSError naming the path
// when it cannot be opened.
PyObject* cfile_open(const char* path, const char* mode) {
  FILE* f = fopen(path, mode);
  if (f == nullptr) return PyErr_SetFromErrnoWithFilename(PyExc_OSError, path);
  return SWIG_NewPointerObj(SWIG_as_voidptr(f), SWIGTYPE_p_FILE, 0);
}
// Closes a stream opened by cfile_open on path; OSError naming the path
// when the close failed (what was buffered could not be written).
PyObject* cfile_close(FILE* f, const char* path) {
  if (f != nullptr && fclose(f) != 0) return PyErr_SetFromErrnoWithFilename(PyExc_OSError, path);
  Py_RETURN_NONE;
}

FILE* c_stdout_stream() { return stdout; }
FILE* c_stderr_stream() { return stderr; }

// Flushes what the library has buffered on its standard streams.
void flush_c_streams() {
  std::cout.flush();
  std::cerr.flush();
  fflush(stdout);
  fflush(stderr);
}
%}

%inline %{
// The mangled type name of a value's pointer object ("_p_double", ...), or
// None when it has none.
PyObject* pointer_type(PyObject* o) {
  SwigPyObject* p = SWIG_Python_GetSwigThis(o);
  if (p == nullptr || p->ty == nullptr) Py_RETURN_NONE;
  return PyUnicode_FromString(p->ty->name);
}

// Copies the first cells of a `double *` (`int *`) array into dout (iout).
// The copies keep the interpreter lock: free_array on another thread must
// not release the array while it is read.
void copy_doubles(double* p, double* dout, long long dout_size) {
  if (p == nullptr) throw std::invalid_argument("null pointer");
  if (dout_size > 0) memcpy(dout, p, sizeof(double) * static_cast<size_t>(dout_size));
}
void copy_ints(int* p, int32_t* iout, long long iout_size) {
  if (p == nullptr) throw std::invalid_argument("null pointer");
  if (iout_size > 0) memcpy(iout, p, sizeof(int) * static_cast<size_t>(iout_size));
}

// Releases a `double *` or `int *` array handed to the caller (they come
// from malloc) and makes its pointer object null, so that a second release
// or a later read finds nothing instead of freed memory.
PyObject* free_array(PyObject* o) {
  SwigPyObject* p = zelvane::pointerObjectOf(o);
  if (p == nullptr) return NULL;
  if (!zelvane::pointsTo(p, "_p_double") && !zelvane::pointsTo(p, "_p_int")) {
    PyErr_SetString(PyExc_TypeError, "expected a 'double *' or 'int *' pointer object");
    return NULL;
  }
  free(p->ptr);
  p->ptr = nullptr;
  p->own = 0;
  Py_RETURN_NONE;
}
%}

// ------------------------------------------------------ certified solvers
//
// The discounted solvers that stop on bounds of the optimal values
// (mdp/engine/certified.h), by method name ("vi-bounds", "gs-bounds",
// "mpi-bounds", "ipi", "auto"; any other is a ValueError), as solve_with:
// (solution, report), the report with the certified run's own fields.
%{
namespace zelvane {

// The settings of a certified run from the arguments of the functions below.
static certifiedSettings certifiedSettingsOf(double epsilon, double policyEpsilon, int maxIter,
                                             int innerSweeps, int innerCap, double forcing,
                                             bool history) {
  certifiedSettings st;
  st.epsilon = epsilon;
  st.policyEpsilon = policyEpsilon;
  st.maxIter = maxIter;
  st.innerSweeps = innerSweeps;
  st.innerCap = innerCap;
  st.forcing = forcing;
  st.recordHistory = history;
  return st;
}

}  // namespace zelvane
%}

%inline %{
PyObject* discounted_certified(discountedMDP* m, const char* method, double epsilon,
                               double policyEpsilon, int maxIter, int innerSweeps, int innerCap,
                               double forcing, bool history, int threads, PyObject* observer) {
  if (m == nullptr) throw std::invalid_argument("no model");
  const zelvane::certifiedMethod which = zelvane::certifiedMethodNamed(method);
  const zelvane::certifiedSettings st = zelvane::certifiedSettingsOf(
      epsilon, policyEpsilon, maxIter, innerSweeps, innerCap, forcing, history);
  const zelvane::solveOptions o = zelvane::optionsOf(threads, observer);
  zelvane::certifiedSolved r;
  zelvane::engine::modelUse held(*m);
  {
    zelvane::withoutInterpreterLock unlocked;
    r = zelvane::certifiedSolve(*m, which, st, o);
  }
  return zelvane::solvedTuple(r, "feedbackSolutionMDP *");
}
%}

// ------------------------------------------------------------ model arrays
//
// A model's transitions stacked state-major as CSR arrays and its reward
// table (bulk/bulkModel.h), filled without the interpreter lock.
%{
#include "bulk/bulkModel.h"
%}

%inline %{
// (states, actions, stored entries) of the stacking; ValueError when the
// model cannot be stacked.
PyObject* model_stack_shape(genericMDP* model) {
  if (model == nullptr) throw std::invalid_argument("no model");
  zelvane::stackedShape shape;
  {
    zelvane::withoutInterpreterLock unlocked;
    shape = zelvane::stackedShapeOf(*model);
  }
  return Py_BuildValue("(iiL)", shape.states, shape.actions, shape.entries);
}

void model_stack(genericMDP* model, int64_t* lout, long long lout_size, int32_t* iout,
                 long long iout_size, double* dout, long long dout_size, double* rout,
                 long long rout_size) {
  if (model == nullptr) throw std::invalid_argument("no model");
  zelvane::withoutInterpreterLock unlocked;
  const zelvane::stackedShape shape = zelvane::stackedShapeOf(*model);
  const long long rows = static_cast<long long>(shape.states) * shape.actions;
  if (lout_size != rows + 1 || iout_size != shape.entries || dout_size != shape.entries ||
      rout_size != rows)
    throw std::invalid_argument("output arrays of the wrong length");
  zelvane::stackModel(*model, shape, lout, iout, dout, rout);
}

// Whether the model minimises (rule "min").
bool model_minimises(genericMDP* model) {
  if (model == nullptr) throw std::invalid_argument("no model");
  return model->minimises();
}

// The discount factor of a discounted model (discountedMDP), None for the
// other criteria.
PyObject* model_discount(genericMDP* model) {
  if (auto* d = dynamic_cast<discountedMDP*>(model)) return PyFloat_FromDouble(d->discount());
  Py_RETURN_NONE;
}
%}

// ------------------------------------------------------------ PETSc export
//
// The model written in PETSc's binary format (io/petscExport.h) without the
// interpreter lock: (states, actions, stored entries, 64-bit indices). A
// model that cannot be written is a ValueError, a file that cannot be
// created or written an OSError.
%{
#include "io/petscExport.h"
%}

%{
namespace zelvane {

// Runs an export of `model` without the interpreter lock; its summary as
// the tuple above, or null with OSError set.
template <class Model>
static PyObject* exportTuple(Model& model, const char* prefix, bool index64, bool check) {
  petscExportOptions options;
  options.index64 = index64;
  options.check = check;
  const std::string path(prefix);
  petscExportSummary summary;
  try {
    zelvane::withoutInterpreterLock unlocked;
    summary = exportPetsc(model, path, options);
  } catch (const zelvane::objectInUse&) {
    throw;
  } catch (const std::runtime_error& e) {
    PyErr_SetString(PyExc_OSError, e.what());
    return NULL;
  }
  return Py_BuildValue("(LLLO)", static_cast<long long>(summary.states),
                       static_cast<long long>(summary.actions),
                       static_cast<long long>(summary.entries),
                       summary.index64 ? Py_True : Py_False);
}

}  // namespace zelvane
%}

%inline %{
PyObject* export_petsc(genericMDP* model, const char* prefix, bool index64, bool check) {
  if (model == nullptr) throw std::invalid_argument("no model");
  zelvane::engine::modelUse held(*model);
  return zelvane::exportTuple(*model, prefix, index64, check);
}

// Number of states of a model (-2 for an infinite state set).
long long model_state_count(genericMDP* model) {
  if (model == nullptr || model->getStateSpace() == nullptr)
    throw std::invalid_argument("no model or no state set");
  return model->getStateSpace()->cardinal();
}

// Number of actions of a model (-2 for an infinite action set).
long long model_action_count(genericMDP* model) {
  if (model == nullptr || model->getActionSpace() == nullptr)
    throw std::invalid_argument("no model or no action set");
  return model->getActionSpace()->cardinal();
}
%}

// ------------------------------------------------------ state-major model
//
// The state-major model (model/stateMajorModel.h): one compressed-row
// matrix of S*A rows, a dense S x A reward table. The Python class
// zelvane.StateMajorModel holds the arrays; the model here either views
// them (sm_view: the Python object keeps them alive) or owns storage that
// blocks of states are appended to (sm_new, sm_append; sm_arrays gives its
// addresses for NumPy views kept alive with the model).
%{
#include "model/stateMajorModel.h"
%}

%zelvane_buffer(const double*, rewards, false, 'f', 8, "float64")

// A model crosses as a capsule that deletes it when collected (the name
// of the low-level module, `__zelvane`, would be mangled inside a proxy
// class, so the model gets none).
%{
namespace zelvane {

static const char* const kModelCapsule = "zelvane.stateMajorModel";

// The context of a view's capsule holds the arrays the model reads.
static void deleteModelCapsule(PyObject* capsule) {
  delete static_cast<stateMajorModel*>(PyCapsule_GetPointer(capsule, kModelCapsule));
  Py_XDECREF(static_cast<PyObject*>(PyCapsule_GetContext(capsule)));
}

// The capsule of a new model (which it then owns); null with an exception
// set when memory is exhausted.
static PyObject* modelCapsule(stateMajorModel* m) {
  PyObject* c = PyCapsule_New(m, kModelCapsule, deleteModelCapsule);
  if (c == nullptr) delete m;
  return c;
}

}  // namespace zelvane
%}

%typemap(in) zelvane::stateMajorModel* m {
  $1 = static_cast<zelvane::stateMajorModel*>(PyCapsule_GetPointer($input, zelvane::kModelCapsule));
  if ($1 == nullptr) SWIG_fail;
}

%{
namespace zelvane {

// The start values of a solve: None (no buffer), or a C-contiguous
// float64 array of one value per state, held while the solve reads it.
class startBuffer {
 public:
  startBuffer(PyObject* o, long long states) {
    if (o == Py_None) return;
    if (PyObject_GetBuffer(o, &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
      PyErr_Clear();
      throw std::invalid_argument("start must be a float64 array");
    }
    if (view.itemsize != 8 || view.format == nullptr || std::string(view.format) != "d" ||
        view.len != states * 8) {
      PyBuffer_Release(&view);
      throw std::invalid_argument("start must hold one float64 value per state");
    }
    held = true;
  }
  ~startBuffer() {
    if (held) PyBuffer_Release(&view);
  }
  startBuffer(const startBuffer&) = delete;
  startBuffer& operator=(const startBuffer&) = delete;
  const double* data() const { return held ? static_cast<const double*>(view.buf) : nullptr; }

 private:
  Py_buffer view{};
  bool held = false;
};

// Raised for the first fault of a model's arrays (a ValueError): its
// `array` is the array's name in the package (indptr, indices, data,
// rewards), its `reason` what is wrong there.
static PyObject* arrayFault = nullptr;

static bool setText(PyObject* o, const char* attribute, const char* text) {
  PyObject* value = PyUnicode_FromString(text);
  const bool done = value != nullptr && PyObject_SetAttrString(o, attribute, value) == 0;
  Py_XDECREF(value);
  return done;
}

// Sets ArrayFault for f and returns null; None when there is no fault.
static PyObject* raiseFault(const modelFault& f) {
  if (!f) Py_RETURN_NONE;
  const std::string& field = f.field;
  const char* array = field == "rowOffsets" ? "indptr"
                      : field == "columns"  ? "indices"
                      : field == "values"   ? "data"
                                            : field.c_str();
  const std::string text = std::string(array) + ": " + f.message;
  PyObject* error = PyObject_CallFunction(arrayFault, "s", text.c_str());
  if (error == nullptr) return NULL;
  if (setText(error, "array", array) && setText(error, "reason", f.message.c_str()))
    PyErr_SetObject(arrayFault, error);
  Py_DECREF(error);
  return NULL;
}

}  // namespace zelvane
%}

%init %{
  zelvane::arrayFault = zelvane::addValueError(m, "ArrayFault");
  if (zelvane::arrayFault == NULL) return NULL;
%}
%pythoncode %{
ArrayFault = __zelvane.ArrayFault
%}

%inline %{
PyObject* sm_new(long long states, int actions, int criterion, bool minimise, double discount) {
  if (criterion < 0 || criterion > 2) throw std::invalid_argument("unknown criterion");
  return zelvane::modelCapsule(new zelvane::stateMajorModel(states, actions, static_cast<zelvane::modelCriterion>(criterion),
                                      minimise, discount));
}

// A view of the arrays (indptr int64, indices int32 or int64, data and
// rewards float64), whose lengths are checked against the sizes here;
// `keep` (the arrays) lives as long as the model.
PyObject* sm_view(long long states, int actions,
                                  const void* indptr, long long indptr_size, int indptr_width,
                                  const void* indices, long long indices_size, int indices_width,
                                  const double* data, long long data_size,
                                  const double* rewards, long long rewards_size,
                                  int criterion, bool minimise, double discount, PyObject* keep) {
  if (criterion < 0 || criterion > 2) throw std::invalid_argument("unknown criterion");
  if (states < 0 || actions < 1) throw std::invalid_argument("bad model sizes");
  if (indptr_width != 8) throw std::invalid_argument("indptr must be int64");
  if (indptr_size != states * actions + 1) throw std::invalid_argument("indptr must hold S*A + 1 offsets");
  const long long entries = static_cast<const int64_t*>(indptr)[indptr_size - 1];
  if (indices_size != entries || data_size != entries)
    throw std::invalid_argument("indices and data must hold indptr[-1] entries");
  if (rewards_size != states * actions) throw std::invalid_argument("rewards must hold S*A cells");
  PyObject* c = zelvane::modelCapsule(new zelvane::stateMajorModel(
      states, actions, static_cast<const int64_t*>(indptr), indices_size ? indices : nullptr,
      indices_width, data_size ? data : nullptr, rewards,
      static_cast<zelvane::modelCriterion>(criterion), minimise, discount));
  if (c != nullptr) {
    Py_INCREF(keep);
    PyCapsule_SetContext(c, keep);
  }
  return c;
}

// Appends the next states of an owned model; ArrayFault when the block is
// refused (nothing appended then).
PyObject* sm_append(zelvane::stateMajorModel* m, long long count,
                    const void* indptr, long long indptr_size, int indptr_width,
                    const void* indices, long long indices_size, int indices_width,
                    const double* data, long long data_size,
                    const double* rewards, long long rewards_size) {
  if (m == nullptr) throw std::invalid_argument("no model");
  if (indptr_width != 8) throw std::invalid_argument("indptr must be int64");
  if (count < 0 || indptr_size != count * m->nbActions() + 1)
    throw std::invalid_argument("indptr must hold (stop - first) * A + 1 offsets");
  const long long entries = static_cast<const int64_t*>(indptr)[indptr_size - 1];
  if (entries < 0 || indices_size != entries || data_size != entries)
    throw std::invalid_argument("indices and data must hold indptr[-1] entries");
  if (rewards_size != count * m->nbActions())
    throw std::invalid_argument("rewards must hold (stop - first) * A cells");
  zelvane::modelFault f;
  {
    zelvane::withoutInterpreterLock unlocked;
    f = m->appendStates(count, static_cast<const int64_t*>(indptr), indices, indices_width, data,
                        rewards);
  }
  return zelvane::raiseFault(f);
}

// The model written in PETSc's binary format from its own arrays, as
// export_petsc writes a per-action model.
PyObject* sm_export_petsc(zelvane::stateMajorModel* m, const char* prefix, bool index64,
                          bool check) {
  if (m == nullptr) throw std::invalid_argument("no model");
  return zelvane::exportTuple(*m, prefix, index64, check);
}

// Checks the model's arrays (read without the interpreter lock);
// ArrayFault for the first fault.
PyObject* sm_check(zelvane::stateMajorModel* m, bool stochastic, bool again) {
  if (m == nullptr) throw std::invalid_argument("no model");
  zelvane::modelFault f;
  {
    zelvane::withoutInterpreterLock unlocked;
    f = m->check(stochastic, again);
  }
  return zelvane::raiseFault(f);
}

// (states filled, actions, entries, column width, addresses of offsets,
// columns, values, rewards) of the model.
PyObject* sm_arrays(zelvane::stateMajorModel* m) {
  if (m == nullptr) throw std::invalid_argument("no model");
  return Py_BuildValue("(LiLiKKKK)", static_cast<long long>(m->filledStates()), m->nbActions(),
                       static_cast<long long>(m->nbEntries()), m->columnWidth(),
                       (unsigned long long)(uintptr_t)m->rowOffsets(),
                       (unsigned long long)(uintptr_t)(m->columnWidth() == 4
                                                           ? static_cast<const void*>(m->columns32())
                                                           : static_cast<const void*>(m->columns64())),
                       (unsigned long long)(uintptr_t)m->values(),
                       (unsigned long long)(uintptr_t)m->rewards());
}

// (criterion code, minimises, discount) of the model.
PyObject* sm_meta(zelvane::stateMajorModel* m) {
  return Py_BuildValue("(iOd)", static_cast<int>(m->criterion()), m->minimises() ? Py_True : Py_False,
                       m->discount());
}

%}

%inline %{
// As solve_with: method "vi", "gs", "mpi" (discounted; "vi" and "mpi"
// from `start` when it is not None: one value per state), "rvi" or
// "mpi-aa" (average), "vi" or "mpi" (average, total), as the model's
// criterion has them.
PyObject* sm_solve_with(zelvane::stateMajorModel* m, const char* method, double epsilon,
                        int maxIter, double delta, int maxInIter, PyObject* start, int threads,
                        PyObject* observer) {
  if (m == nullptr) throw std::invalid_argument("no model");
  const std::string name(method);
  if (name != "vi" && name != "gs" && name != "mpi" && name != "rvi" && name != "mpi-aa")
    throw std::invalid_argument("method '" + name + "' is not a solver of a state-major model");
  zelvane::startBuffer values(start, m->nbStates());
  const zelvane::solveOptions o = zelvane::optionsOf(threads, observer);
  zelvane::solved<feedbackSolutionMDP> r;
  {
    zelvane::withoutInterpreterLock unlocked;
    if (name == "vi")
      r = m->valueIteration(epsilon, maxIter, values.data(), o);
    else if (name == "gs")
      r = m->valueIterationGS(epsilon, maxIter, o);
    else if (name == "mpi")
      r = m->policyIterationModified(epsilon, maxIter, delta, maxInIter, values.data(), o);
    else if (name == "rvi")
      r = m->relativeValueIteration(epsilon, maxIter, o);
    else
      r = m->policyIterationModifiedAA(epsilon, maxIter, delta, maxInIter, o);
  }
  return zelvane::solvedTuple(r, "feedbackSolutionMDP *");
}
// Backward induction over `horizon` steps (discounted by beta when
// `discounted`), as solve_with's "backward" on the per-action model.
PyObject* sm_backward(zelvane::stateMajorModel* m, int horizon, bool discounted, double beta,
                      int threads, PyObject* observer) {
  if (m == nullptr) throw std::invalid_argument("no model");
  const zelvane::solveOptions o = zelvane::optionsOf(threads, observer);
  zelvane::solved<nonStationarySolutionMDP> r;
  {
    zelvane::withoutInterpreterLock unlocked;
    r = m->backwardInduction(horizon, discounted, beta, o);
  }
  return zelvane::solvedTuple(r, "nonStationarySolutionMDP *");
}
PyObject* sm_certified(zelvane::stateMajorModel* m, const char* method, double epsilon,
                       double policyEpsilon, int maxIter, int innerSweeps, int innerCap,
                       double forcing, bool history, int threads, PyObject* observer) {
  if (m == nullptr) throw std::invalid_argument("no model");
  const zelvane::certifiedMethod which = zelvane::certifiedMethodNamed(method);
  const zelvane::certifiedSettings st = zelvane::certifiedSettingsOf(
      epsilon, policyEpsilon, maxIter, innerSweeps, innerCap, forcing, history);
  const zelvane::solveOptions o = zelvane::optionsOf(threads, observer);
  zelvane::certifiedSolved r;
  {
    zelvane::withoutInterpreterLock unlocked;
    r = m->certifiedSolve(which, st, o);
  }
  return zelvane::solvedTuple(r, "feedbackSolutionMDP *");
}
%}

%inline %{
// The state-major copy of a per-action model; None when it has none (the
// reason on stderr).
PyObject* sm_from_model(genericMDP* model) {
  if (model == nullptr) throw std::invalid_argument("no model");
  zelvane::stateMajorModel* m;
  zelvane::engine::modelUse held(*model);
  {
    zelvane::withoutInterpreterLock unlocked;
    m = zelvane::stateMajorModel::fromModel(*model, "StateMajorModel.from_mdp");
  }
  if (m == nullptr) Py_RETURN_NONE;
  return zelvane::modelCapsule(m);
}
%}

// ------------------------------------------------------------ pymdptoolbox loops
//
// The loops of zelvane.mdptoolbox (mdp/engine/toolboxLoops.h), without the
// interpreter lock, each iteration told to `observer` (None: nobody) as
// solve_with tells it. Value arrays (vio: float64, read and written) and
// policies (pio: int32, written; pin: int32, read) hold one entry per state
// of the model; other lengths are a ValueError. A model the engine cannot
// read is a ValueError too (its message is on stderr).
%{
#include "mdp/engine/toolboxLoops.h"

namespace zelvane {

static int toolboxStates(genericMDP* m) {
  if (m == nullptr || m->getStateSpace() == nullptr) throw std::invalid_argument("no model");
  return m->getStateSpace()->cardinal();
}
static void toolboxSized(long long size, long long expected, const char* what) {
  if (size != expected)
    throw std::invalid_argument(std::string(what) + " does not hold one entry per state");
}
static int toolboxDone(int k) {
  if (k < 0) throw std::invalid_argument("the model cannot be solved (see stderr)");
  return k;
}

}  // namespace zelvane
%}

%zelvane_buffer(double*, vio, true, 'f', 8, "float64")
%zelvane_buffer(double*, qio, true, 'f', 8, "float64")
%zelvane_buffer(double*, vout, true, 'f', 8, "float64")
%zelvane_buffer(int32_t*, pio, true, 'i', 4, "int32")
%zelvane_buffer(const int32_t*, pin, false, 'i', 4, "int32")
%zelvane_buffer(int32_t*, keys, true, 'i', 4, "int32")

%inline %{
int toolbox_vi(genericMDP* m, double beta, double threshold, int maxIter, bool gaussSeidel,
               double* vio, long long vio_size, int32_t* pio, long long pio_size,
               PyObject* observer) {
  const int n = zelvane::toolboxStates(m);
  const zelvane::solveOptions o = zelvane::optionsOf(1, observer);
  zelvane::engine::modelUse held(*m);
  zelvane::toolboxSized(vio_size, n, "V");
  zelvane::toolboxSized(pio_size, n, "policy");
  zelvane::withoutInterpreterLock unlocked;
  return zelvane::toolboxDone(
      zelvane::toolboxValueIteration(*m, beta, threshold, maxIter, gaussSeidel, vio, pio, o));
}
int toolbox_evaluate(genericMDP* m, double beta, const int32_t* pin, long long pin_size,
                     double threshold, int maxIter, double* vio, long long vio_size,
                     PyObject* observer) {
  const int n = zelvane::toolboxStates(m);
  const zelvane::solveOptions o = zelvane::optionsOf(1, observer);
  zelvane::engine::modelUse held(*m);
  zelvane::toolboxSized(vio_size, n, "V");
  zelvane::toolboxSized(pin_size, n, "policy");
  zelvane::withoutInterpreterLock unlocked;
  return zelvane::toolboxDone(
      zelvane::toolboxPolicyEvaluation(*m, beta, pin, threshold, maxIter, vio, o));
}
int toolbox_mpi(genericMDP* m, double beta, double threshold, double evalThreshold,
                int evalMaxIter, double* vio, long long vio_size, int32_t* pio,
                long long pio_size, PyObject* observer) {
  const int n = zelvane::toolboxStates(m);
  const zelvane::solveOptions o = zelvane::optionsOf(1, observer);
  zelvane::engine::modelUse held(*m);
  zelvane::toolboxSized(vio_size, n, "V");
  zelvane::toolboxSized(pio_size, n, "policy");
  zelvane::withoutInterpreterLock unlocked;
  return zelvane::toolboxDone(zelvane::toolboxModifiedPolicyIteration(
      *m, beta, threshold, evalThreshold, evalMaxIter, vio, pio, o));
}
void toolbox_bellman(genericMDP* m, double beta, double* vio, long long vio_size, double* vout,
                     long long vout_size, int32_t* pio, long long pio_size) {
  const int n = zelvane::toolboxStates(m);
  zelvane::engine::modelUse held(*m);
  zelvane::toolboxSized(vio_size, n, "V");
  zelvane::toolboxSized(vout_size, n, "the output");
  zelvane::toolboxSized(pio_size, n, "policy");
  bool ok;
  {
    zelvane::withoutInterpreterLock unlocked;
    ok = zelvane::toolboxBellman(*m, beta, vio, vout, pio);
  }
  zelvane::toolboxDone(ok ? 0 : -1);
}
void toolbox_backward(genericMDP* m, double beta, int steps, double* vio, long long vio_size,
                      int32_t* pio, long long pio_size) {
  const int n = zelvane::toolboxStates(m);
  zelvane::engine::modelUse held(*m);
  if (steps < 1) throw std::invalid_argument("N must be at least 1");
  zelvane::toolboxSized(vio_size, static_cast<long long>(n) * (steps + 1), "V");
  zelvane::toolboxSized(pio_size, static_cast<long long>(n) * steps, "policy");
  bool ok;
  {
    zelvane::withoutInterpreterLock unlocked;
    ok = zelvane::toolboxBackward(*m, beta, steps, vio, pio);
  }
  zelvane::toolboxDone(ok ? 0 : -1);
}
PyObject* toolbox_rvi(genericMDP* m, double epsilon, int maxIter, double* vio,
                      long long vio_size, int32_t* pio, long long pio_size,
                      PyObject* observer) {
  const int n = zelvane::toolboxStates(m);
  const zelvane::solveOptions o = zelvane::optionsOf(1, observer);
  zelvane::engine::modelUse held(*m);
  zelvane::toolboxSized(vio_size, n, "V");
  zelvane::toolboxSized(pio_size, n, "policy");
  double average = 0.0;
  int k;
  {
    zelvane::withoutInterpreterLock unlocked;
    k = zelvane::toolboxRelativeValueIteration(*m, epsilon, maxIter, vio, pio, &average, o);
  }
  return Py_BuildValue("(id)", zelvane::toolboxDone(k), average);
}
// keys: the 624 words of numpy's MT19937 state (as int32), advanced in
// place; returns the new position. data: the rewards, (A, S, S) when
// perTransition, (S, A) otherwise; qio: the (S, A) Q table, updated; vout:
// |dQ| of each step (n_iter entries).
int toolbox_qlearning(genericMDP* m, double beta, const double* data, long long data_size,
                      bool perTransition, int32_t* keys, long long keys_size, int pos,
                      double* qio, long long qio_size, double* vout, long long vout_size) {
  const int n = zelvane::toolboxStates(m);
  zelvane::engine::modelUse held(*m);
  const long long A = m->getActionSpace() ? m->getActionSpace()->cardinal() : 0;
  zelvane::toolboxSized(qio_size, n * A, "Q");
  zelvane::toolboxSized(data_size, perTransition ? A * n * n : n * A, "R");
  if (keys_size != 624 || pos < 0 || pos > 624)
    throw std::invalid_argument("not a MT19937 state");
  bool ok;
  {
    zelvane::withoutInterpreterLock unlocked;
    ok = zelvane::toolboxQLearning(*m, beta, data, perTransition, static_cast<int>(vout_size),
                                   reinterpret_cast<unsigned*>(keys), &pos, qio, vout);
  }
  zelvane::toolboxDone(ok ? 0 : -1);
  return pos;
}
%}
