"""Assemblies read through the tool's library: definitions, components, the
lazily walked tree, the bill of materials, and the calls over them (locate,
diff, split, pack, merge, report) that do what the commands do."""

from __future__ import annotations

import builtins
import importlib
import json
import os
from typing import (TYPE_CHECKING, Any, Callable, Dict, Iterator, List, Optional, Sequence, Tuple,
                    Union)

from . import _core
from ._errors import MissingReferences, ReadError, SplitError
from ._worker import worker_program

if TYPE_CHECKING:  # pragma: no cover
    import numpy

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
SearchPath = Union[None, str, Sequence[Union[str, "os.PathLike[str]"]]]

__all__ = ["open", "locate", "diff", "merge", "Assembly", "Definition", "Component", "Node"]

_MODES = ("relative-then-root", "root-only", "root-then-relative")


def _utf8(path: PathLike, what: str = "file name") -> bytes:
    """`path` as the library takes it: UTF-8 bytes, as the tool takes its
    arguments. A name in another encoding is refused, not mangled into the
    name of another file."""
    raw = os.fsencode(path)
    try:
        raw.decode("utf-8")
    except UnicodeDecodeError:
        shown = os.fsdecode(raw).encode("utf-8", "backslashreplace").decode("utf-8")
        raise ReadError(f"{shown}: the {what} is not UTF-8; asmrep takes file names in UTF-8 (rename the file, "
                        "or link it under a UTF-8 name)", file=os.fsdecode(raw)) from None
    return raw


def _settings(search_path: SearchPath, mode: str, old_root: Optional[PathLike], root: Optional[PathLike],
              encoding: str, listing_cache: bool) -> _core.FinderSettings:
    if search_path is None:
        joined = ""
    elif isinstance(search_path, str):
        joined = _utf8(search_path, "search path").decode()
    else:
        joined = ";".join(_utf8(folder, "search path").decode() for folder in search_path)
    return _core.finder_settings(search_path=joined, mode=mode,
                                 old_root="" if old_root is None else _utf8(old_root, "old root").decode(),
                                 root="" if root is None else _utf8(root, "root").decode(), encoding=encoding,
                                 listing_cache=bool(listing_cache))


def _read(path: PathLike, settings: _core.FinderSettings) -> _core.Structure:
    raw = _utf8(path)
    try:
        return _core.read(raw, settings)
    except _core.ReadFailure as failure:
        raise ReadError.from_text(str(failure), os.fsdecode(raw)) from None


def _command_failed(path: str, command: str, status: int, errors: List[str]) -> ReadError:
    """The error of a command that ended with `status`, from the error
    lines it wrote (the first names the place, where it knows one)."""
    if not errors:
        return ReadError(f"{path}: {command} failed (exit status {status}; the reason is on standard error)",
                         file=path)
    first = ReadError.from_text(errors[0], path)
    return ReadError("\n".join(errors), file=first.file, line=first.line, column=first.column,
                     entity=first.entity, message=first.message)


class Component:
    """One component (instance) of a definition or of the file's top level."""

    __slots__ = ("_assembly", "name", "id", "_definition", "_matrix")

    def __init__(self, assembly: "Assembly", name: str, id: str, definition: int,
                 matrix: Optional[Tuple[float, ...]]) -> None:
        self._assembly = assembly
        self.name = name
        self.id = id
        self._definition = definition
        self._matrix = matrix

    @property
    def definition(self) -> "Definition":
        """The part or sub-assembly this component places."""
        return self._assembly.definitions[self._definition]

    @property
    def placement(self) -> Optional[List[List[float]]]:
        """The placement in its parent as a 4x4 matrix, row by row, in the
        file's unit; None where the file gives none (identity)."""
        m = self._matrix
        if m is None:
            return None
        return [list(m[0:4]), list(m[4:8]), list(m[8:12]), list(m[12:16])]

    @property
    def placement_array(self) -> "numpy.ndarray[Any, Any]":
        """The placement as a 4x4 numpy array (identity where the file gives
        none). Needs numpy."""
        import numpy
        if self._matrix is None:
            return numpy.identity(4)
        return numpy.array(self._matrix, dtype=float).reshape(4, 4)

    def __repr__(self) -> str:
        return f"Component({self.name!r}, id={self.id!r}, definition={self.definition.name!r})"


class Definition:
    """A part or sub-assembly definition, once however often it is used."""

    __slots__ = ("_assembly", "index", "name", "qualifier", "product_id", "product_name", "description",
                 "sub_assembly", "own_body_of", "file", "stored_reference", "storage", "missing", "quantity",
                 "instances_below", "levels_below", "_uses", "_components")

    def __init__(self, assembly: "Assembly", index: int, fields: Dict[str, Any]) -> None:
        self._assembly = assembly
        self.index = index
        self.name: str = fields["name"]
        self.qualifier: str = fields["qualifier"]
        self.product_id: str = fields["product_id"]
        self.product_name: str = fields["product_name"]
        self.description: str = fields["description"]
        self.sub_assembly: bool = fields["sub_assembly"]
        self.own_body_of: Optional[str] = fields["own_body_of"]
        self.file: str = fields["file"]
        self.stored_reference: Optional[str] = fields["stored_reference"]
        self.storage: Optional[str] = fields["storage"]
        self.missing: bool = fields["missing"]
        self.quantity: int = fields["quantity"]
        self.instances_below: int = fields["instances_below"]
        self.levels_below: int = fields["levels_below"]
        self._uses: List[Tuple[int, int]] = fields["uses"]
        self._components: Optional[List[Component]] = None

    @property
    def is_part(self) -> bool:
        return not self.sub_assembly

    @property
    def components(self) -> List[Component]:
        """Its components in the file's order (none for a part)."""
        if self._components is None:
            self._components = self._assembly._components_of(self.index)
        return self._components

    @property
    def uses(self) -> List[Tuple["Definition", int]]:
        """Each distinct child definition with how many components use it."""
        return [(self._assembly.definitions[d], count) for d, count in self._uses]

    def __repr__(self) -> str:
        kind = "sub-assembly" if self.sub_assembly else "part"
        return f"Definition({self.name!r}, qualifier={self.qualifier!r}, {kind})"


class Node:
    """A place in the expanded tree: a component reached by a path from the
    top level. Children are made when asked for, so a tree of 2^40 places
    costs only what is walked."""

    __slots__ = ("component", "parent")

    def __init__(self, component: Component, parent: Optional["Node"] = None) -> None:
        self.component = component
        self.parent = parent

    @property
    def definition(self) -> Definition:
        return self.component.definition

    @property
    def children(self) -> List["Node"]:
        return [Node(child, self) for child in self.component.definition.components]

    @property
    def path(self) -> Tuple[Component, ...]:
        """The components from the top level down to this one."""
        reversed_path: List[Component] = []
        node: Optional[Node] = self
        while node is not None:
            reversed_path.append(node.component)
            node = node.parent
        return tuple(reversed(reversed_path))

    @property
    def depth(self) -> int:
        depth = 0
        node = self.parent
        while node is not None:
            depth += 1
            node = node.parent
        return depth

    def __repr__(self) -> str:
        return "Node(" + " / ".join(c.name for c in self.path) + ")"


class Assembly:
    """An opened STEP file: its structure read once, with the options it was
    opened with. It holds the file's data for as long as it is referenced."""

    def __init__(self, path: PathLike, structure: _core.Structure, settings: _core.FinderSettings) -> None:
        self.path = os.fsdecode(path)
        self._structure = structure
        self._settings = settings
        self._definitions: Optional[List[Definition]] = None
        self._top: Optional[List[Component]] = None

    # ---- what was read ----------------------------------------------------

    @property
    def definitions(self) -> List[Definition]:
        """Every definition, in the order a depth-first walk first meets them."""
        if self._definitions is None:
            s = self._structure
            self._definitions = [Definition(self, i, s.definition(i)) for i in range(s.definition_count)]
        return self._definitions

    @property
    def parts(self) -> List[Definition]:
        return [d for d in self.definitions if not d.sub_assembly]

    @property
    def sub_assemblies(self) -> List[Definition]:
        return [d for d in self.definitions if d.sub_assembly]

    @property
    def top_level(self) -> List[Component]:
        """The components of the file's top level (its root assembly's)."""
        if self._top is None:
            self._top = self._components_of(-1)
        return self._top

    @property
    def root_name(self) -> Optional[str]:
        """The name of the file's one root assembly; None for a file of
        several roots or a single part."""
        return self._structure.root_name

    def components(self) -> Iterator[Tuple[Optional[Definition], Component]]:
        """Every component once, with the definition it belongs to (None for
        the top level), not expanded."""
        for component in self.top_level:
            yield None, component
        for definition in self.definitions:
            for component in definition.components:
                yield definition, component

    @property
    def unit(self) -> str:
        """The length unit's name, or "unknown"."""
        return self._structure.unit

    @property
    def to_millimetre(self) -> float:
        return self._structure.to_millimetre

    @property
    def encoding(self) -> Optional[str]:
        """The code pages raw 8-bit names were read in, ", "-separated; None
        when no name needed one."""
        return self._structure.encodings or None

    @property
    def totals(self) -> Dict[str, Any]:
        """The counts info shows: instances, unique_parts, sub_assemblies,
        definitions, roots, depth, files; "lower_bounds" lists the counts
        beyond 64 bits, when any are."""
        totals = self._structure.totals
        if not totals["lower_bounds"]:
            del totals["lower_bounds"]
        return totals

    @property
    def missing(self) -> List[Dict[str, Any]]:
        """The referenced files that were not found, with where each was looked for."""
        return self._structure.missing

    # ---- the tree ---------------------------------------------------------

    @property
    def roots(self) -> List[Node]:
        """The top-level places of the expanded tree."""
        return [Node(component) for component in self.top_level]

    def walk(self) -> Iterator[Tuple[Component, ...]]:
        """Every path of the expanded tree, depth first, one at a time: a
        shared sub-assembly is walked at each of its places, but only the
        current path is held."""
        stack: List[Tuple[List[Component], int]] = [(self.top_level, 0)]
        path: List[Component] = []
        while stack:
            components, next_index = stack[-1]
            if next_index == len(components):
                stack.pop()
                if path:
                    path.pop()
                continue
            stack[-1] = (components, next_index + 1)
            component = components[next_index]
            path.append(component)
            yield tuple(path)
            children = component.definition.components
            if children:
                stack.append((children, 0))
            else:
                path.pop()

    # ---- renderings ---------------------------------------------------------

    def bom(self, format: Optional[str] = None, levels: bool = False,
            columns: Union[None, str, Sequence[str]] = None) -> Any:
        """The bill of materials.

        Without ``format``: a list of dicts, one per unique part, as
        ``asmrep info --json`` lists them (name, qualifier, storage where
        known, own_body_of where it is one, quantity). With ``format``
        ("csv", "tsv", "json" or "markdown"): the text ``asmrep bom`` writes,
        with ``levels`` and ``columns`` as its --levels and --columns."""
        if format is None:
            if levels or columns is not None:
                raise ValueError("levels and columns need a format")
            rows: List[Dict[str, Any]] = []
            for d in self.definitions:
                if d.sub_assembly:
                    continue
                row: Dict[str, Any] = {"name": d.name, "qualifier": d.qualifier}
                if d.storage is not None:
                    row["storage"] = d.storage
                if d.own_body_of is not None:
                    row["own_body_of"] = d.own_body_of
                row["quantity"] = d.quantity
                rows.append(row)
            return rows
        chosen = "" if columns is None else columns if isinstance(columns, str) else ",".join(columns)
        return self._structure.bom_table(format=format, levels=levels, columns=chosen)

    # pandas has no type information everywhere it is installed: the frame
    # is typed as Any.
    def bom_frame(self) -> Any:
        """The bill of materials as a pandas DataFrame, one row per unique
        part. Needs pandas."""
        pandas = importlib.import_module("pandas")
        return pandas.DataFrame(self.bom(), columns=["name", "qualifier", "storage", "own_body_of", "quantity"])

    def info(self, tree: bool = True) -> Dict[str, Any]:
        """The object ``asmrep info --json`` writes (``tree=False``: as with
        --no-tree)."""
        try:
            result: Dict[str, Any] = self._structure.info_json(tree=tree)
        except ValueError as error:
            raise ValueError(f"{self.path}: {error}") from None
        return result

    # ---- work on the file -------------------------------------------------

    def split(self, outdir: PathLike, jobs: Optional[int] = None, part_timeout: Optional[float] = None,
              progress: Optional[Callable[[int, int], None]] = None, ascii_names: bool = False,
              worker: Optional[str] = None) -> Dict[str, Any]:
        """``asmrep split`` of this file into ``outdir``, read with the options
        it was opened with: the assembly file and one STEP file per unique
        part, each part converted by a separate worker process (``worker``,
        else the asmrep program found as asmrep._worker says).

        ``progress(done, total)`` is called at least once a second while the
        workers run. Returns the manifest; raises SplitError (with the
        manifest where one was written) when a part was not written, and
        ReadError when the source could not be split at all; the reasons are
        also on standard error, as the command writes them."""
        if jobs is not None and not 1 <= jobs <= 1024:
            raise ValueError("jobs must be from 1 to 1024")
        if part_timeout is not None and not 0.01 <= part_timeout <= 1e6:
            raise ValueError("part_timeout must be from 0.01 to 1000000 seconds")
        program = worker_program(worker)
        raw_out = _utf8(outdir, "output folder")
        status = _core.split(file=os.fsencode(self.path), outdir=raw_out, worker=os.fsencode(program),
                             jobs=jobs or 0, part_timeout=part_timeout or 0.0, ascii_names=ascii_names,
                             settings=self._settings, progress=progress)
        stem = os.path.splitext(os.path.basename(os.fsencode(self.path)))[0]
        manifest_file = os.path.join(raw_out, _core.fitting_file_name(raw_out, stem, ".manifest.json"))
        manifest: Optional[Dict[str, Any]] = None
        try:
            with builtins.open(manifest_file, "rb") as stream:
                manifest = json.load(stream)
        except OSError:
            manifest = None
        if status != 0:
            if manifest is None:
                raise ReadError(f"{self.path}: the split wrote nothing (exit status {status}; the reason is on "
                                "standard error)", file=self.path)
            raise SplitError(f"{self.path}: not every part was written (exit status {status})", manifest)
        assert manifest is not None
        return manifest

    def pack(self, outdir: Optional[PathLike] = None, zip: Optional[PathLike] = None,
             allow_missing: bool = False) -> Dict[str, Any]:
        """``asmrep pack`` of this file, read with the options it was opened
        with: the assembly and every file it references copied into the
        folder ``outdir``, into the zip archive ``zip``, or both, with the
        references rewritten so that it opens anywhere.

        Returns the pack's report, the object ``asmrep pack --json`` writes
        (and pack.json holds). Raises MissingReferences when referenced
        files are missing, unless ``allow_missing`` packs the rest (the
        report lists them), and ReadError when the file cannot be read or
        an output would replace a file read; the command's messages are
        also on standard error. Packing releases the GIL."""
        if outdir is None and zip is None:
            raise ValueError("pack needs outdir, zip or both")
        raw_out = b"" if outdir is None else _utf8(outdir, "output folder")
        raw_zip = b"" if zip is None else _utf8(zip, "zip archive name")
        status, output, errors = _core.pack(file=os.fsencode(self.path), outdir=raw_out, zip=raw_zip,
                                            allow_missing=bool(allow_missing), settings=self._settings)
        if status != 0:
            if self.missing and not allow_missing:
                raise MissingReferences(self.missing, self)
            raise _command_failed(self.path, "pack", status, errors)
        report: Dict[str, Any] = json.loads(output)
        return report

    def merge(self, out: PathLike) -> Dict[str, Any]:
        """``asmrep merge`` of this file into the one self-contained STEP
        file ``out`` (the inverse of split), read with the options it was
        opened with; the file written is the command's, byte for byte.

        Returns the object ``asmrep merge --json`` writes: file, output,
        files (those merged), references_merged, entities. Raises
        MissingReferences when referenced files are missing and ReadError
        when a file cannot be read or merged, or ``out`` is one of the files
        merged. Merging releases the GIL."""
        status, output, errors = _core.merge(file=os.fsencode(self.path), output=_utf8(out, "output file"),
                                             settings=self._settings)
        if status != 0:
            if self.missing:
                raise MissingReferences(self.missing, self)
            raise _command_failed(self.path, "merge", status, errors)
        result: Dict[str, Any] = json.loads(output)
        return result

    def report(self, path: PathLike, dot: Optional[PathLike] = None, allow_missing: bool = False,
               view: bool = False, glb: Optional[PathLike] = None, linear_deflection: Optional[str] = None,
               mesh: Optional[PathLike] = None, worker: Optional[str] = None) -> None:
        """``asmrep report`` of this file: the self-contained HTML page
        ``path`` (the tree to fold and search, the bill of materials, the
        missing files, errors and warnings), and with ``dot`` the definition
        graph for Graphviz as well, read with the options it was opened with.

        ``view`` adds the 3D view (``--3d``), meshed by the asmrep program
        ``worker`` names (see ``split``) with its ``asmrep-mesh`` beside it,
        at ``linear_deflection`` when given (``"0.01"``, ``"0.05mm"``);
        ``glb`` shows a GLB that ``asmrep mesh`` wrote instead. ``mesh``
        names a mesh run's manifest, whose triangles per part become a
        column of the bill of materials.

        The page is written for an assembly with missing files too, as the
        command writes it; MissingReferences is raised after it unless
        ``allow_missing``. Raises ReadError when the file cannot be read
        (the page then says why, as the command's does) or an output would
        replace a file read. Writing releases the GIL."""
        raw_dot = b"" if dot is None else _utf8(dot, "graph file")
        raw_glb = b"" if glb is None else _utf8(glb, "GLB file")
        raw_mesh = b"" if mesh is None else _utf8(mesh, "mesh manifest")
        program = worker_program(worker) if view and glb is None else ""
        status, output, errors = _core.report(file=os.fsencode(self.path), output=_utf8(path, "page file"),
                                              dot=raw_dot, view=view, glb=raw_glb,
                                              linear_deflection=linear_deflection or "", mesh=raw_mesh,
                                              worker=program, settings=self._settings)
        if status == 0:
            return
        # The command names what it wrote on standard output only once the
        # page and the graph are written: it then failed only to say that
        # the assembly is incomplete (files missing, or counts beyond 64
        # bits, which the totals' "lower_bounds" show).
        if output:
            if self.missing and not allow_missing:
                raise MissingReferences(self.missing, self)
            return
        raise _command_failed(self.path, "report", status, errors)

    def _components_of(self, index: int) -> List[Component]:
        return [Component(self, name, id, definition, matrix)
                for name, id, definition, matrix in self._structure.components(index)]

    def __repr__(self) -> str:
        t = self._structure.totals
        return (f"Assembly({self.path!r}, {t['definitions']} definitions, {t['unique_parts']} unique parts, "
                f"{t['instances']} instances)")


def open(path: PathLike, search_path: SearchPath = None, mode: str = "relative-then-root",
         old_root: Optional[PathLike] = None, root: Optional[PathLike] = None, encoding: str = "auto",
         listing_cache: bool = False, allow_missing: bool = False) -> Assembly:
    """Reads the STEP file ``path`` and its referenced files as ``asmrep info`` does.

    ``search_path`` (a ";"-separated string or a list of folders), ``mode``
    ("relative-then-root", "root-only" or "root-then-relative"),
    ``old_root``, ``root``, ``encoding`` and ``listing_cache`` are the
    finder's options of the command line. Reading releases the GIL.

    Raises ReadError when the file (or a referenced one) cannot be read, and
    MissingReferences when referenced files are missing, carrying what was
    looked for and the assembly as read; with ``allow_missing`` the assembly
    is returned instead, its ``missing`` listing them."""
    if mode not in _MODES:
        raise ValueError(f"unknown mode {mode!r} ({', '.join(_MODES)})")
    settings = _settings(search_path, mode, old_root, root, encoding, listing_cache)
    assembly = Assembly(path, _read(path, settings), settings)
    if assembly.missing and not allow_missing:
        raise MissingReferences(assembly.missing, assembly)
    return assembly


def locate(path: PathLike, search_path: SearchPath = None, mode: str = "relative-then-root",
           old_root: Optional[PathLike] = None, root: Optional[PathLike] = None, encoding: str = "auto",
           listing_cache: bool = False) -> List[Dict[str, Any]]:
    """Every externally referenced component of ``path``, as ``asmrep locate
    --json --trace`` lists them: ``stored`` (the path the file stores),
    ``referenced_by``, ``status`` ("found" or "missing"), ``found`` (or
    None), ``also_in`` (other search folders holding the same name) and
    ``candidates`` (every path tried, in order)."""
    if mode not in _MODES:
        raise ValueError(f"unknown mode {mode!r} ({', '.join(_MODES)})")
    settings = _settings(search_path, mode, old_root, root, encoding, listing_cache)
    raw = _utf8(path)
    try:
        return _core.locate(raw, settings)
    except _core.ReadFailure as failure:
        raise ReadError.from_text(str(failure), os.fsdecode(raw)) from None


def diff(a: Union[PathLike, Assembly], b: Union[PathLike, Assembly], tolerance: float = 0.001,
         only: Optional[str] = None, **options: Any) -> Dict[str, Any]:
    """What changed from revision ``a`` to revision ``b`` (paths, opened with
    ``options`` as open() takes them, or assemblies), as the object
    ``asmrep diff --json`` writes: "equal", "counts" and the groups added,
    removed, renamed, quantity_changed, contents_changed, moved and
    file_changed, and the files "missing" on either side. ``tolerance`` is
    how far a component may move, in millimetres, before it counts as
    moved; ``only="bom"`` compares the bills of materials alone."""
    if only not in (None, "bom"):
        raise ValueError(f"unknown only {only!r} (bom)")
    options.setdefault("allow_missing", True)
    sides = [side if isinstance(side, Assembly) else open(side, **options) for side in (a, b)]
    result: Dict[str, Any] = _core.diff(sides[0]._structure, sides[1]._structure, tolerance_mm=float(tolerance),
                                        only_bom=only == "bom")
    return result


def merge(split_assembly: Union[PathLike, Assembly], out: PathLike, **options: Any) -> Dict[str, Any]:
    """``asmrep merge``: the assembly ``split_assembly`` (a path, opened with
    ``options`` as open() takes them, or an assembly) and the files it
    references as the one self-contained STEP file ``out``, the inverse of
    split. Returns what Assembly.merge returns and raises what it raises."""
    assembly = split_assembly if isinstance(split_assembly, Assembly) else open(split_assembly, **options)
    return assembly.merge(out)
