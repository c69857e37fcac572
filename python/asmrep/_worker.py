"""Which asmrep program runs a split's workers.

A split converts each part in a separate process, ``asmrep part ...``. In
Python the running program is the interpreter, so the module names the
asmrep program: the one given to the call, else $ASMREP_PROGRAM, else the
one packaged beside the module (``asmrep/bin/asmrep``, in the wheel and in
the build folder), else ``asmrep`` on PATH.
"""

from __future__ import annotations

import os
import shutil
from typing import Optional

from ._errors import AsmrepError


def worker_program(given: Optional[str] = None) -> str:
    """The path of the asmrep program that split's workers run."""
    if given:
        return given
    named = os.environ.get("ASMREP_PROGRAM")
    if named:
        return named
    packaged = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bin", "asmrep")
    if os.access(packaged, os.X_OK):
        return packaged
    found = shutil.which("asmrep")
    if found:
        return found
    raise AsmrepError("no asmrep program for the split's workers: none is packaged beside the module, "
                      "none is on PATH; name one with worker= or $ASMREP_PROGRAM")
