"""``python -m velmora``: the same commands as the ``velmora`` tool (``demo``,
``generate``, ``kinds``, ``describe``)."""

from __future__ import annotations

import sys

from velmora.cli import main

if __name__ == "__main__":
    sys.exit(main(prog="python -m velmora"))
