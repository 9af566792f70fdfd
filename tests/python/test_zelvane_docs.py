"""The zelvane package documents itself: every public name has a docstring
with an example, and the examples run as written."""
import doctest
import importlib
import pathlib
import pkgutil
import re

import pytest

import zelvane


@pytest.mark.parametrize("name", zelvane.__all__)
def test_public_names_have_an_example(name):
    obj = getattr(zelvane, name)
    if callable(obj):
        assert obj.__doc__ and "Examples" in obj.__doc__, name


def test_help_gives_an_overview():
    text = zelvane.__doc__
    for name in ("discounted", "solve", "matrix", "set_array", "cfile"):
        assert name in text


SUBMODULES = sorted(m.name for m in pkgutil.iter_modules(zelvane.__path__)
                    if not m.name.startswith("_")) + ["mdptoolbox.mdp", "mdptoolbox.example"]


@pytest.mark.parametrize("module", SUBMODULES)
def test_docstring_examples_run(module, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # examples may write files
    mod = importlib.import_module(f"zelvane.{module}")
    failed, _ = doctest.testmod(mod, optionflags=doctest.NORMALIZE_WHITESPACE)
    assert failed == 0


def test_readme_first_example_prints_what_it_says(capsys):
    readme = (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text()
    code = re.search(r"```python\n(.*?)```", readme, re.S).group(1)
    assert "zelvane.discounted" in code
    exec(compile(code, "README.md", "exec"), {})
    claimed = re.search(r"print\(.*\)\s+# (.*)\n", code).group(1)
    assert capsys.readouterr().out.strip() == claimed
