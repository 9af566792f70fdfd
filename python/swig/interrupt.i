// Ctrl-C during the library's long operations (solves, bulk fills,
// exports): the library polls the check installed here (util/interrupt.h),
// which runs the interpreter's signal handlers. A handler that raises
// (KeyboardInterrupt for Ctrl-C) stops the operation: it throws
// zelvane::interrupted, which the wrappers' %exception turns back into the
// handler's exception. Both modules install the same check, so it does not
// matter which copy of the library (one shared, or one per module) a
// solve runs in.
#ifndef ZELVANE_SWIG_INTERRUPT_I
#define ZELVANE_SWIG_INTERRUPT_I

%{
#include "util/interrupt.h"

namespace zelvane {

// Runs the pending signal handlers, taking the interpreter lock for it when
// the operation released it (nothing runs off the main thread: the
// interpreter handles signals there only). True when a handler raised; its
// exception is left set on the calling thread.
static bool pythonSignalRaised() {
  PyGILState_STATE held = PyGILState_Ensure();
  const bool raised = PyErr_CheckSignals() != 0;
  PyGILState_Release(held);
  return raised;
}

}  // namespace zelvane
%}

%init %{
  zelvane::setInterruptCheck(zelvane::pythonSignalRaised);
%}

#endif
