"""The package's type hints: the py.typed marker is installed with it, and
every public function, class and method says the types of its parameters
and of its result in hints that resolve (typing.get_type_hints)."""
import dataclasses
import importlib
import inspect
import pathlib
import re
import typing

import pytest

import zelvane

# The modules whose __all__ makes up the public interface.
PUBLIC = ["zelvane", "zelvane.plot", "zelvane.mdptoolbox.mdp", "zelvane.mdptoolbox.example"]


def _callables():
    for name in PUBLIC:
        module = importlib.import_module(name)
        for attr in module.__all__:
            obj = getattr(module, attr)
            if inspect.isfunction(obj):
                yield f"{name}.{attr}", obj
            elif inspect.isclass(obj) and not issubclass(obj, Warning):
                yield f"{name}.{attr}", obj.__init__
                for member, value in vars(obj).items():
                    if member.startswith("_"):
                        continue
                    if isinstance(value, (classmethod, staticmethod)):
                        value = value.__func__
                    elif isinstance(value, property):
                        value = value.fget
                    if inspect.isfunction(value):
                        yield f"{name}.{attr}.{member}", value


CALLABLES = dict(_callables())


def test_py_typed_is_installed_with_the_package():
    assert (pathlib.Path(zelvane.__file__).parent / "py.typed").is_file()


@pytest.mark.parametrize("name", sorted(CALLABLES))
def test_hints_are_complete_and_resolve(name):
    fn = CALLABLES[name]
    hints = typing.get_type_hints(fn)
    params = [p for p in inspect.signature(fn).parameters.values() if p.name not in ("self", "cls")]
    missing = [p.name for p in params if p.name not in hints]
    assert not missing and "return" in hints, (name, missing)


def test_result_fields_are_the_documented_attributes():
    documented = re.findall(r"^    (\w+) :", zelvane.Result.__doc__, re.M)
    fields = [f.name for f in dataclasses.fields(zelvane.Result)]
    assert sorted(fields + ["bias"]) == sorted(documented)
