"""The binding and the `zelvane` package's native module use one copy of the
C++ library: settings attached through one are seen by solves run through
the other, and the process maps the library once."""
import pyZelvaneMDP as z  # noqa: F401  (the binding, loaded first)
from zelvane import _zelvane


def test_hooks_attached_by_the_package_reach_the_bindings_solvers(model, capfd):
    seen = []

    def observe(k, d):
        seen.append((k, d))
        return True

    # The attachment borrows the observer: it must outlive it.
    _zelvane.hooks_attach(1, observe)
    try:
        _zelvane.record_clear()
        sol = model.mdp.valueIteration(1e-6, 1000)  # the binding's own call
    finally:
        _zelvane.hooks_detach()
    assert sol is not None
    assert _zelvane.record_done()
    assert len(seen) == _zelvane.record_iterations() > 1
    assert seen[-1][1] == _zelvane.record_distance()
    # Detached: the binding's solves report to nobody.
    seen.clear()
    model.mdp.valueIteration(1e-6, 1000)
    assert seen == []
    capfd.readouterr()


def test_the_library_is_mapped_once():
    try:
        with open("/proc/self/maps") as maps:
            paths = {line.split()[-1] for line in maps if "libzelvanemdp" in line}
    except OSError:
        return  # no /proc: nothing to look at
    assert len(paths) == 1, paths
