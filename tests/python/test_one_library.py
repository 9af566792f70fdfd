"""The binding and the `zelvane` package's native module use one copy of the
C++ library: a stop requested through one reaches the solves of the other,
a solve run with options through the package gives what the binding's own
call gives, and the process maps the library once."""
import pytest

import pyZelvaneMDP as z  # noqa: F401  (the binding, loaded first)
from zelvane import _zelvane
from zelvane.arrays import values as _values


def test_a_stop_requested_through_the_package_reaches_the_bindings_solvers(model, capfd):
    _zelvane.interrupt_request()
    try:
        with pytest.raises(KeyboardInterrupt):
            model.mdp.valueIteration(1e-6, 1000)  # the binding's own call
    finally:
        _zelvane.interrupt_clear()
    assert model.mdp.valueIteration(1e-6, 1000) is not None
    capfd.readouterr()


def test_options_go_with_the_call_and_the_report_comes_back(model, capfd):
    seen = []

    def observe(k, d):
        seen.append((k, d))
        return True

    sol, report = _zelvane.solve_with(model.mdp, "vi", 1e-6, 1000, 0.0, 0, None, 2, observe)
    line = capfd.readouterr().out
    assert len(seen) == report["iterations"] > 1
    assert seen[-1] == (report["iterations"], report["distance"])
    assert report["converged"] and report["seconds"] >= 0.0
    # The same line and bits as the binding's call, which observes nothing.
    seen.clear()
    same = model.mdp.valueIteration(1e-6, 1000)
    assert capfd.readouterr().out == line
    assert seen == []
    assert _values(same).tobytes() == _values(sol).tobytes()


@pytest.mark.parametrize("method", ["bogus", "backward", "rvi"])
def test_a_method_the_model_has_not_is_a_value_error(model, method):
    with pytest.raises(ValueError, match=method):
        _zelvane.solve_with(model.mdp, method, 1e-6, 10, 0.0, 0, None, 1, None)


def test_an_unknown_certified_method_is_named(model):
    with pytest.raises(ValueError, match="'vi'"):
        _zelvane.discounted_certified(model.mdp, "vi", 1e-6, 1e-6, 10, 20, 100, 0.1, False, 1,
                                      None)


def test_the_library_is_mapped_once():
    try:
        with open("/proc/self/maps") as maps:
            paths = {line.split()[-1] for line in maps if "libzelvanemdp" in line}
    except OSError:
        return  # no /proc: nothing to look at
    assert len(paths) == 1, paths
