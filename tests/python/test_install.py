"""What `cmake --install` and the wheel put where.

A plain `cmake --install` of the build gives a C++ package: the library,
the public headers and the CMake package, and no Python files; programs
built against it with find_package run. The wheel (installed into the
venv by make test) holds the package's files and both extension modules,
which find the shared library next to the binding through their RPATH.
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = ROOT / "build" / "main"
TOOLS = pathlib.Path(sys.executable).parent  # the venv's cmake and ninja

# The sanitizer runs use their own build trees and preload their runtimes
# into every child, the compiler and cmake included.
pytestmark = pytest.mark.skipif(bool(os.environ.get("LD_PRELOAD")),
                                reason="packaging is checked without the sanitizers")


def tool(name):
    return shutil.which(name, path=str(TOOLS)) or shutil.which(name)


def run(*args, **kw):
    proc = subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=300,
                          **kw)
    assert proc.returncode == 0, (args, proc.stdout[-3000:], proc.stderr[-3000:])
    return proc


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    if not (BUILD / "cmake_install.cmake").exists() or tool("cmake") is None:
        pytest.skip(f"no build tree in {BUILD} (make install makes it) or no cmake")
    prefix = tmp_path_factory.mktemp("prefix")
    run(tool("cmake"), "--install", BUILD, "--prefix", prefix)
    return prefix


def test_a_plain_install_is_the_cpp_package_alone(prefix):
    files = [p.relative_to(prefix) for p in prefix.rglob("*") if p.is_file() or p.is_symlink()]
    python = [f for f in files if f.suffix in (".py", ".pyc", ".pyi", ".typed")
              or f.name.startswith(("_pyZelvaneMDP", "_zelvane"))]
    assert python == []
    tops = {f.parts[0] for f in files}
    assert tops <= {"include", "lib", "lib64"}, tops
    names = {f.name for f in files}
    assert {"zelvanemdp-config.cmake", "zelvanemdp-config-version.cmake",
            "zelvanemdpTargets.cmake"} <= names, names
    assert any(n.startswith("libzelvanemdp.") for n in names), names


def test_installed_headers_include_installed_headers_only(prefix):
    include = prefix / "include" / "zelvane"
    headers = sorted(include.rglob("*.h"))
    assert include / "matrix" / "sparseMatrix.h" in headers
    for h in headers:
        for name in re.findall(r'^\s*#\s*include\s+"([^"]+)"', h.read_text(), re.M):
            assert (include / name).is_file(), f"{h.relative_to(include)} includes {name}"


def _readme_program():
    """The C++ program of the README's C++ section."""
    text = (ROOT / "README.md").read_text()
    section = text[text.index("\n## C++\n"):]
    return re.search(r"```cpp\n(.*?)```", section, re.S).group(1)


def test_find_package_builds_programs_that_run(prefix, tmp_path):
    version = re.search(r"project\(zelvanemdp VERSION (\S+)", (ROOT / "CMakeLists.txt").read_text())
    source = tmp_path / "src"
    source.mkdir()
    (source / "readme.cpp").write_text(_readme_program())
    shutil.copy(ROOT / "examples" / "cpp" / "state_major.cpp", source)
    # Either spelling of the name finds the package; a version it does not
    # satisfy is refused.
    (source / "CMakeLists.txt").write_text(f"""
cmake_minimum_required(VERSION 3.18)
project(consumer CXX)
find_package(ZelvaneMDP 99 QUIET)
if(ZelvaneMDP_FOUND)
  message(FATAL_ERROR "version 99 accepted")
endif()
find_package(ZelvaneMDP {version.group(1)} REQUIRED)
find_package(zelvanemdp {version.group(1)} EXACT REQUIRED)
foreach(name readme state_major)
  add_executable(${{name}} ${{name}}.cpp)
  target_link_libraries(${{name}} PRIVATE zelvane::mdp)
endforeach()
""")
    build = tmp_path / "build"
    generator = ["-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={tool('ninja')}"] if tool("ninja") else []
    run(tool("cmake"), "-S", source, "-B", build, *generator, f"-DCMAKE_PREFIX_PATH={prefix}",
        "-DCMAKE_BUILD_TYPE=")
    run(tool("cmake"), "--build", build)
    # Two states, stay or move, rewards 1 and 2, discount 0.9: values 10
    # and 11 (the README's Python example solves the same model).
    out = run(build / "readme").stdout
    rows = re.findall(r"^\s*(\d+)\s+(\S+)\s+(\d+)\s*$", out, re.M)
    assert rows == [("0", "10.000000", "0"), ("1", "11.000000", "1")], out
    out = run(build / "state_major", "300").stdout
    assert out.startswith("300 states") and "certified after" in out, out


def _runpath(path):
    out = run(tool("readelf") or "readelf", "-d", path).stdout
    found = re.search(r"\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[(.*?)\]", out)
    return found.group(1) if found else None


def test_the_wheel_holds_the_package_and_modules_that_find_the_library():
    import pyZelvaneMDP

    import zelvane

    binding = pathlib.Path(pyZelvaneMDP.__file__).parent
    if binding.name not in ("site-packages", "dist-packages") or shutil.which("readelf") is None:
        pytest.skip("the modules are not an installed wheel's, or no readelf")
    package = pathlib.Path(zelvane.__file__).parent
    sources = ROOT / "python" / "zelvane"
    shipped = {p.relative_to(sources) for p in sources.rglob("*.py")}
    assert shipped <= {p.relative_to(package) for p in package.rglob("*.py")}
    [module] = binding.glob("_pyZelvaneMDP*.so")
    library = [p for p in binding.iterdir() if p.name.startswith("libzelvanemdp.so")]
    assert len(library) == 1, library
    assert _runpath(module) == "$ORIGIN"
    [companion] = package.glob("__zelvane*.so")
    assert _runpath(companion) == "$ORIGIN/.."
