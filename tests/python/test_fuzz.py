"""Random call sequences over the module's operations with hostile
arguments (see fuzz_calls.py): none may end the interpreter.

Sequences run one by one from a fixed seed list, each in its own child
interpreter, until the time budget is spent: ZELVANE_FUZZ_SECONDS (5 by
default, about 15 000 calls; raise it for a longer run, e.g.
ZELVANE_FUZZ_SECONDS=600 make py-test).
A child ended by a signal fails the test with the shortest call sequence
that still ends it that way.
"""
import os
import time

import fuzz_calls

CALLS = 600


def test_no_call_sequence_ends_the_interpreter(tmp_path):
    budget = float(os.environ.get("ZELVANE_FUZZ_SECONDS", "5"))
    deadline = time.monotonic() + budget
    seed = 0
    while seed == 0 or time.monotonic() < deadline:
        log = tmp_path / f"seed{seed}.py"
        status = fuzz_calls.run_sequence(seed, CALLS, str(log))
        if status < 0:
            replay = fuzz_calls.shortest_replay(log.read_text())
            raise AssertionError(f"seed {seed}: the child ended by signal {-status}; "
                                 f"shortest replay:\n{replay}")
        assert status == 0, f"seed {seed}: the child exited with status {status} ({log})"
        seed += 1
    print(f"{seed} sequences of {CALLS} calls")
