"""Every example script runs to completion."""
import pathlib
import subprocess
import sys

import pytest

EXAMPLES = sorted((pathlib.Path(__file__).resolve().parents[2] / "examples").glob("*.py"))


def test_there_are_examples():
    assert EXAMPLES


@pytest.mark.parametrize("script", EXAMPLES, ids=lambda p: p.name)
def test_example_runs(script, tmp_path):
    proc = subprocess.run([sys.executable, str(script)], cwd=tmp_path, capture_output=True,
                          text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr


CPP_EXAMPLES = sorted((pathlib.Path(__file__).resolve().parents[2] / "examples" / "cpp").glob("*.cpp"))
CPP_BUILD = pathlib.Path(__file__).resolve().parents[2] / "build" / "main" / "examples"


@pytest.mark.parametrize("source", CPP_EXAMPLES, ids=lambda p: p.name)
def test_cpp_example_runs(source):
    """The C++ examples, built with the C++ tests (build/main/examples)."""
    binary = CPP_BUILD / source.stem
    if not binary.exists():
        pytest.skip(f"{binary} is not built (the C++ tests were not built)")
    proc = subprocess.run([str(binary), "20000"], capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr
    assert "certified" in proc.stdout
