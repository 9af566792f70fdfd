"""Random call sequences over the module's operations, and over the zelvane
package's public functions, with hostile arguments (see fuzz_calls.py and
fuzz_package.py): none may end the interpreter.

Sequences run one by one from a fixed seed list, each in its own child
interpreter, until the time budget is spent: ZELVANE_FUZZ_SECONDS (5 by
default for each: about 15 000 calls of the binding, 900 of the package; raise
it for a longer run, e.g.
ZELVANE_FUZZ_SECONDS=600 make py-test).
A child ended by a signal fails the test with the shortest call sequence
that still ends it that way.
"""
import os
import time

import pytest

import fuzz_calls
import fuzz_package


@pytest.mark.parametrize("fuzzer, calls", [(fuzz_calls, 600), (fuzz_package, 300)],
                         ids=["binding", "package"])
def test_no_call_sequence_ends_the_interpreter(tmp_path, fuzzer, calls):
    budget = float(os.environ.get("ZELVANE_FUZZ_SECONDS", "5"))
    deadline = time.monotonic() + budget
    seed = 0
    while seed == 0 or time.monotonic() < deadline:
        log = tmp_path / f"seed{seed}.py"
        status = fuzzer.run_sequence(seed, calls, str(log))
        if status < 0:
            replay = fuzz_calls.shortest_replay(log.read_text())
            raise AssertionError(f"seed {seed}: the child ended by signal {-status}; "
                                 f"shortest replay:\n{replay}")
        assert status == 0, f"seed {seed}: the child exited with status {status} ({log})"
        seed += 1
    print(f"{seed} sequences of {calls} calls")
