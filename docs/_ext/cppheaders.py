"""One reference page per C++ subsystem, generated from the headers that
`cmake --install` puts under include/zelvane/.

The set of headers is read from the list that CMakeLists.txt installs
(ZELVANE_PUBLIC_HEADERS), so that the pages list exactly what a C++ user
gets; each header is shown whole, with the comments that document its
operations.
"""
import os
import re

SUBSYSTEMS = [
    ("sets", "State and action spaces"),
    ("matrix", "Sparse matrices"),
    ("mdp", "Models and solvers"),
    ("solutions", "Solutions and Q tables"),
    ("structure", "Structural checks"),
    ("distributions", "Distributions"),
    ("io", "Files"),
    ("bulk", "Bulk fills"),
    ("model", "State-major model"),
    ("util", "Utilities"),
]


def installed_headers(root):
    """Header paths relative to src/, as CMakeLists.txt lists them."""
    text = open(os.path.join(root, "CMakeLists.txt")).read()
    listed = re.search(r"set\(ZELVANE_PUBLIC_HEADERS\s(.*?)\)", text, re.S)
    if listed is None:
        raise RuntimeError("CMakeLists.txt has no set(ZELVANE_PUBLIC_HEADERS ...)")
    return sorted(listed.group(1).split())


def _write(app):
    srcdir = app.srcdir
    root = os.path.dirname(os.path.abspath(str(srcdir)))
    out = os.path.join(str(srcdir), "_generated", "cpp")
    os.makedirs(out, exist_ok=True)
    headers = installed_headers(root)
    by_folder = {}
    for h in headers:
        by_folder.setdefault(h.split("/")[0], []).append(h)
    names = []
    for folder, title in SUBSYSTEMS + [(f, f) for f in sorted(by_folder)
                                       if f not in dict(SUBSYSTEMS)]:
        if folder not in by_folder:
            continue
        lines = [title, "=" * len(title), "",
                 f"Headers installed under ``include/zelvane/{folder}/``; include them as "
                 f"``#include \"{folder}/<name>.h\"`` with ``include/zelvane`` on the "
                 "include path (the CMake package ``zelvane::mdp`` sets it).", ""]
        for h in by_folder[folder]:
            lines += [f"``{h}``", "-" * (len(h) + 4), "",
                      f".. literalinclude:: ../../../src/{h}", "   :language: cpp", ""]
        page = os.path.join(out, folder + ".rst")
        text = "\n".join(lines)
        if not os.path.exists(page) or open(page).read() != text:
            with open(page, "w") as f:
                f.write(text)
        names.append(folder)
    index = ["C++ headers", "===========", "",
             "The library's public headers, one page per subsystem, generated from the headers "
             "that ``cmake --install`` installs (see :doc:`/howto/cpp`).", "",
             ".. toctree::", "   :maxdepth: 1", ""] + [f"   {n}" for n in names]
    text = "\n".join(index) + "\n"
    path = os.path.join(out, "index.rst")
    if not os.path.exists(path) or open(path).read() != text:
        with open(path, "w") as f:
            f.write(text)


def setup(app):
    app.connect("builder-inited", _write)
    return {"parallel_read_safe": True, "version": "1"}
