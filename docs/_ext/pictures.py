"""Draws the pictures of the tutorial and the explanation at build time,
from the script the tutorial shows (docs/tutorial/queues.py), into
_generated/images/ (untracked)."""
import os
import runpy


def _draw(app):
    srcdir = str(app.srcdir)
    out = os.path.join(srcdir, "_generated", "images")
    script = os.path.join(srcdir, "tutorial", "queues.py")
    # Drawn again only when the script is newer than the pictures.
    stamp = os.path.join(out, "queues-policy.png")
    if os.path.exists(stamp) and os.path.getmtime(stamp) >= os.path.getmtime(script):
        return
    runpy.run_path(script)["draw"](out)


def setup(app):
    app.connect("builder-inited", _draw)
    return {"parallel_read_safe": True, "version": "1"}
