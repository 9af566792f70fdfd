"""The documentation site's pages: their examples run as written, and the
reference names every public name of the package."""
import doctest
import pathlib
import re
import runpy

import pytest

import zelvane

DOCS = pathlib.Path(__file__).resolve().parents[2] / "docs"
PAGES = sorted(p for p in DOCS.rglob("*.rst") if "_build" not in p.parts
               and "_generated" not in p.parts)
# Pages whose examples continue the tutorial's script.
AFTER_SCRIPT = {"tutorial.rst", "explanation.rst"}


@pytest.fixture(scope="module")
def tutorial_namespace():
    return runpy.run_path(str(DOCS / "tutorial" / "queues.py"))


@pytest.mark.parametrize("page", PAGES, ids=lambda p: p.relative_to(DOCS).as_posix())
def test_page_examples_run(page, tutorial_namespace, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    globs = dict(tutorial_namespace) if page.name in AFTER_SCRIPT else {}
    failed, _ = doctest.testfile(str(page), module_relative=False, globs=globs,
                                 optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    assert failed == 0


def test_tutorial_draws_its_pictures(tutorial_namespace, tmp_path):
    tutorial_namespace["draw"](str(tmp_path))
    names = {p.name for p in tmp_path.glob("*.png")}
    pages = (DOCS / "tutorial.rst").read_text() + (DOCS / "explanation.rst").read_text()
    shown = set(re.findall(r"_generated/images/(\S+\.png)", pages))
    assert shown and shown <= names


def test_reference_names_every_public_name():
    text = (DOCS / "reference" / "python.rst").read_text()
    documented = set(re.findall(r"zelvane\.(\w+)", text))
    assert set(zelvane.__all__) <= documented
