"""The zelvane package documents itself: every public name has a docstring
with an example, and the examples run as written."""
import doctest
import importlib
import os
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


def test_every_python_block_of_the_readme_runs(tmp_path, monkeypatch):
    readme = (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text()
    blocks = re.findall(r"```python\n(.*?)```", readme, re.S)
    assert len(blocks) >= 4
    monkeypatch.chdir(tmp_path)  # the blocks may write files
    for k, code in enumerate(blocks):
        with zelvane.quiet():
            exec(compile(code, f"README.md, Python block {k + 1}", "exec"), {})


def test_version_and_readable_methods():
    assert zelvane.__version__ == "0.1.0"
    text = repr(zelvane.METHODS["discounted"])
    assert "value iteration" in text and "policy iteration" in text and " at 0x" not in text
    # The README names every method of every criterion.
    readme = (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text()
    for methods in zelvane.METHODS.values():
        for name in methods:
            assert f'"{name}"' in readme, name


def test_a_float32_transition_array_gets_a_hint():
    import numpy as np
    P = (np.ones((1, 3, 3)) / 3).astype(np.float32)
    with pytest.raises(ValueError, match="float32.*check=False"):
        zelvane.discounted(P, np.ones((3, 1)), 0.9)


def _mpi_python_ready():
    import shutil
    import subprocess
    if shutil.which("mpirun") is None or not pathlib.Path("/usr/bin/python3").exists():
        return False
    # The solver finds Debian's petsc4py under /usr/lib/petscdir itself: a
    # plain `import petsc4py` fails there when no default build is chosen.
    probe = subprocess.run(["/usr/bin/python3", "-c", "import mpi4py, numpy"],
                           capture_output=True)
    builds = pathlib.Path("/usr/lib/petscdir").glob("petsc3*/*-real/lib/python3/dist-packages/petsc4py")
    return probe.returncode == 0 and any(builds)


@pytest.mark.skipif(not _mpi_python_ready(), reason="mpirun or Debian's petsc4py is missing")
@pytest.mark.skipif("tsan" in os.environ.get("LD_PRELOAD", ""),
                    reason="Open MPI under the thread sanitizer's runtime reports races of its own")
@pytest.mark.parametrize("ranks", [1, 2])
def test_the_readme_distributed_commands_run_verbatim(ranks, tmp_path):
    import subprocess
    import sys
    readme = (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text()
    script = next(b for b in re.findall(r"```sh\n(.*?)```", readme, re.S) if "mkdir -p run" in b)
    if ranks != 2:
        script = script.replace("-n 2 ", f"-n {ranks} ")
    # The commands run from a checkout whose environment is .venv.
    (tmp_path / ".venv").symlink_to(sys.prefix)
    proc = subprocess.run(["bash", "-e", "-c", script], cwd=tmp_path, capture_output=True,
                          text=True, timeout=600)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert (tmp_path / "run" / "forest-solve.json").exists()
    assert "[" in proc.stdout.splitlines()[-1]
