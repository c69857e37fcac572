"""The exceptions of asmrep: every failure on the user's data is one of these."""

from __future__ import annotations

import re
from typing import Any, Dict, List, Optional

__all__ = ["AsmrepError", "ReadError", "MissingReferences", "SplitError"]


class AsmrepError(Exception):
    """Base of asmrep's own exceptions."""


class ReadError(AsmrepError):
    """A file could not be read: missing, unreadable or malformed.

    ``file``, ``line``, ``column`` and ``entity`` (the entity instance number,
    as in ``#12``) are set where the reader knows them, else ``None``;
    ``message`` is the reader's own text after the place.
    """

    def __init__(self, text: str, file: Optional[str] = None, line: Optional[int] = None,
                 column: Optional[int] = None, entity: Optional[int] = None,
                 message: Optional[str] = None) -> None:
        super().__init__(text)
        self.file = file
        self.line = line
        self.column = column
        self.entity = entity
        self.message = message if message is not None else text

    @classmethod
    def from_text(cls, text: str, path: str) -> "ReadError":
        """The error of the tool's one-line message ``text`` about reading ``path``.

        The tool writes ``FILE:LINE:COLUMN: what`` where it knows the place,
        else ``FILE: what``; the file named may be another than ``path``
        (a referenced one)."""
        place = re.match(r"^(?P<file>.*?):(?P<line>\d+):(?P<column>\d+): (?P<what>.*)$", text, re.S)
        file: Optional[str] = None
        line: Optional[int] = None
        column: Optional[int] = None
        what = text
        if place:
            file = place.group("file")
            line = int(place.group("line"))
            column = int(place.group("column"))
            what = place.group("what")
        elif text.startswith(path + ": "):
            file = path
            what = text[len(path) + 2:]
        entity_match = re.search(r"#(\d+)", what)
        entity = int(entity_match.group(1)) if entity_match else None
        return cls(text, file=file, line=line, column=column, entity=entity, message=what)


class MissingReferences(AsmrepError):
    """Referenced files were not found.

    ``missing`` lists each as a dict: ``stored`` (the name the referencing
    file stores), ``referenced_by`` and ``looked_for`` (every path tried).
    ``assembly`` is what was read all the same (the missing files stand in
    as parts), or ``None``.
    """

    def __init__(self, missing: List[Dict[str, Any]], assembly: Any = None) -> None:
        names = ", ".join(str(item["stored"]) for item in missing[:5])
        more = "" if len(missing) <= 5 else f" and {len(missing) - 5} more"
        super().__init__(f"{len(missing)} referenced file(s) missing: {names}{more}")
        self.missing = missing
        self.assembly = assembly


class SplitError(AsmrepError):
    """A split did not write every part; ``manifest`` says which and why."""

    def __init__(self, text: str, manifest: Optional[Dict[str, Any]] = None) -> None:
        super().__init__(text)
        self.manifest = manifest
