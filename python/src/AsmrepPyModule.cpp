// asmrep._core: the tool's library (Asmrep.h) for the Python package
// asmrep, whose pure-Python layer (python/asmrep/) is what scripts call.
// Everything here takes and gives plain values: the structure read once,
// its definitions and components by index, and the same JSON objects the
// commands write. Reading, locating, comparing, splitting, packing,
// merging and the report run with the GIL released; failures come back as
// _core.ReadFailure with the tool's one-line message, which the Python
// layer turns into its exceptions. Pack, merge and report give back the
// command's exit status, what it wrote on standard output and its error
// lines, for the Python layer to judge.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <vector>

#include "Asmrep.h"
#include "AsmrepDiffOutput.h"
#include "AsmrepFinderOptions.h"
#include "AsmrepInfoOutput.h"
#include "AsmrepPyJson.h"
#include "ZEMBStepEncoding.h"
#include "ZEMBStepFiles.h"

namespace py = pybind11;

namespace
{

// A file's structure as read, with the path it was read from (which the
// JSON objects name).
struct Opened {
    std::string m_path;
    AsmrepStructure m_structure;
};

// Made once when the module is imported, and kept for the interpreter's
// life (a module's exception is never released).
PyObject* g_readFailure = nullptr;

[[noreturn]] void Fail(const std::string& message)
{
    PyErr_SetObject(g_readFailure, AsmrepPyPath(message).ptr());
    throw py::error_already_set();
}

AsmrepFinderSettings FinderSettings(const std::string& searchPath, const std::string& mode, const std::string& oldRoot,
                                    const std::string& root, const std::string& encoding, bool listingCache)
{
    AsmrepFinderSettings settings;
    settings.m_searchPath = searchPath;
    settings.m_mode = AsmrepFinderModeOf(mode);
    if (settings.m_mode < 0) {
        throw py::value_error("unknown mode '" + mode + "' (relative-then-root, root-only or root-then-relative)");
    }
    settings.m_oldRoot = oldRoot;
    settings.m_root = root;
    std::string error;
    if (!ZEMBStepEncodingKnown(encoding, error)) {
        throw py::value_error(error);
    }
    settings.m_encoding = encoding;
    settings.m_listing = listingCache;
    return settings;
}

std::shared_ptr<Opened> Read(const py::bytes& path, const AsmrepFinderSettings& settings)
{
    auto opened = std::make_shared<Opened>();
    opened->m_path = path;
    std::string error;
    bool ok = false;
    {
        py::gil_scoped_release released;
        ok = AsmrepReadFile(opened->m_path, settings, opened->m_structure, error);
    }
    if (!ok) {
        Fail(error);
    }
    return opened;
}

const AsmrepStructure::Definition& DefinitionAt(const Opened& opened, int index)
{
    const std::vector<AsmrepStructure::Definition>& definitions = opened.m_structure.m_definitions;
    if (index < 0 || static_cast<std::size_t>(index) >= definitions.size()) {
        throw py::index_error("no definition " + std::to_string(index));
    }
    return definitions[static_cast<std::size_t>(index)];
}

py::dict DefinitionDict(const Opened& opened, int index)
{
    const AsmrepStructure::Definition& d = DefinitionAt(opened, index);
    py::dict out;
    out["name"] = AsmrepPyText(d.m_name);
    out["qualifier"] = AsmrepPyText(d.m_qualifier);
    out["product_id"] = AsmrepPyText(d.m_productId);
    out["product_name"] = AsmrepPyText(d.m_productName);
    out["description"] = AsmrepPyText(d.m_description);
    out["sub_assembly"] = d.m_subAssembly;
    out["own_body_of"] = d.m_ownBodyOf.empty() ? py::object(py::none()) : py::object(AsmrepPyText(d.m_ownBodyOf));
    out["file"] = AsmrepPyPath(d.m_file);
    out["stored_reference"] =
        d.m_storedReference.empty() ? py::object(py::none()) : py::object(AsmrepPyPath(d.m_storedReference));
    out["storage"] = d.m_storage.empty() ? py::object(py::none()) : py::object(AsmrepPyPath(d.m_storage));
    out["missing"] = d.m_fileMissing;
    out["quantity"] = d.m_quantity;
    out["instances_below"] = d.m_instancesBelow;
    out["levels_below"] = d.m_levelsBelow;
    py::list uses;
    for (const AsmrepStructure::Use& use : d.m_uses) {
        uses.append(py::make_tuple(use.m_definition, use.m_count));
    }
    out["uses"] = uses;
    return out;
}

// (name, id, definition index, the 16 numbers of the placement row by row
// or None)
py::list ComponentTuples(const std::vector<AsmrepStructure::Instance>& instances)
{
    py::list out(instances.size());
    std::size_t i = 0;
    for (const AsmrepStructure::Instance& instance : instances) {
        py::object matrix = py::none();
        if (instance.m_placed) {
            py::tuple numbers(16);
            for (std::size_t k = 0; k < 16; ++k) {
                numbers[k] = py::float_(instance.m_matrix[k]);
            }
            matrix = numbers;
        }
        out[i++] =
            py::make_tuple(AsmrepPyText(instance.m_name), AsmrepPyText(instance.m_id), instance.m_definition, matrix);
    }
    return out;
}

py::dict TotalsDict(const AsmrepStructure::Totals& totals)
{
    py::dict out;
    out["instances"] = totals.m_instances;
    out["unique_parts"] = totals.m_uniqueParts;
    out["sub_assemblies"] = totals.m_subAssemblies;
    out["definitions"] = totals.m_definitions;
    out["roots"] = totals.m_roots;
    out["depth"] = totals.m_depth;
    out["files"] = totals.m_files;
    py::list saturated;
    for (const std::string& name : AsmrepSaturatedCounts(totals)) {
        saturated.append(AsmrepPyText(name));
    }
    out["lower_bounds"] = saturated;
    return out;
}

py::list MissingList(const std::vector<AsmrepMissingFile>& missing)
{
    py::list out;
    for (const AsmrepMissingFile& file : missing) {
        py::dict item;
        item["stored"] = AsmrepPyPath(file.m_stored);
        item["referenced_by"] = AsmrepPyPath(file.m_referencedBy);
        py::list tried;
        for (const std::string& path : file.m_tried) {
            tried.append(AsmrepPyPath(path));
        }
        item["looked_for"] = tried;
        out.append(item);
    }
    return out;
}

py::object InfoJson(const Opened& opened, bool tree)
{
    AsmrepInfoSettings settings;
    settings.m_tree = tree;
    std::string text;
    std::string error;
    if (!AsmrepInfoJson(
            opened.m_structure, opened.m_path, settings, [&text](const std::string& piece) { text += piece; }, error)) {
        throw py::value_error(error);
    }
    return AsmrepPyFromJson(AsmrepJson::parse(text));
}

py::str BomTable(const Opened& opened, const std::string& format, bool levels, const std::string& columns)
{
    AsmrepBomSettings settings;
    settings.m_format = format;
    settings.m_levels = levels;
    settings.m_columns = columns;
    if (format != "csv" && format != "tsv" && format != "json" && format != "markdown") {
        throw py::value_error("unknown format '" + format + "' (csv, tsv, json or markdown)");
    }
    std::vector<AsmrepBomColumn> chosen;
    std::string error;
    if (!AsmrepBomColumns(settings, chosen, error)) {
        throw py::value_error(error);
    }
    return AsmrepPyText(AsmrepBomTable(opened.m_structure, opened.m_path, settings, chosen));
}

py::object Diff(const Opened& a, const Opened& b, double toleranceMm, bool onlyBom)
{
    if (!(toleranceMm >= 0 && toleranceMm <= 1e9)) {
        throw py::value_error("tolerance needs a length in millimetres from 0 to 1000000000");
    }
    AsmrepDiffSettings settings;
    settings.m_toleranceMm = toleranceMm;
    settings.m_onlyBom = onlyBom;
    AsmrepJson out;
    {
        py::gil_scoped_release released;
        // Marking the written bodies changes the structures: the opened
        // assemblies keep theirs as read.
        AsmrepStructure sa = a.m_structure;
        AsmrepStructure sb = b.m_structure;
        AsmrepMarkWrittenBodies(sa);
        AsmrepMarkWrittenBodies(sb);
        AsmrepStructureDiff diff;
        AsmrepCompareStructures(sa, sb, settings, diff);
        out = AsmrepDiffJson(a.m_path, sa, b.m_path, sb, settings, diff);
    }
    return AsmrepPyFromJson(out);
}

// Every externally referenced component: its stored path, the file found
// and the candidates tried, as locate --json --trace lists them.
py::list Locate(const py::bytes& path, AsmrepFinderSettings settings)
{
    settings.m_traceCandidates = true;
    const std::string file = path;
    struct Found {
        AsmrepFinder::Reference m_reference;
        std::vector<std::string> m_alsoIn;
    };
    std::vector<Found> found;
    std::string error;
    bool ok = false;
    {
        py::gil_scoped_release released;
        AsmrepFinder finder(settings);
        AsmrepAssembly assembly;
        // As locate reads them: a part's file only as far as it takes to
        // tell that it names no file of its own.
        ZEMBStepModelOptions model;
        model.m_referencesOnly = true;
        ok = finder.Open(file, model, assembly, error);
        if (ok) {
            for (const AsmrepFinder::Reference& reference : finder.References()) {
                Found item{reference, {}};
                if (!reference.m_found.empty()) {
                    item.m_alsoIn = finder.AlsoFoundIn(reference);
                }
                found.push_back(std::move(item));
            }
        }
    }
    if (!ok) {
        Fail(error);
    }
    py::list out;
    for (const Found& item : found) {
        const AsmrepFinder::Reference& reference = item.m_reference;
        py::dict entry;
        entry["stored"] = AsmrepPyPath(reference.m_stored);
        entry["referenced_by"] = AsmrepPyPath(reference.m_referencingFile);
        entry["status"] = reference.m_found.empty() ? "missing" : "found";
        entry["found"] =
            reference.m_found.empty() ? py::object(py::none()) : py::object(AsmrepPyPath(reference.m_found));
        py::list alsoIn;
        for (const std::string& other : item.m_alsoIn) {
            alsoIn.append(AsmrepPyPath(other));
        }
        entry["also_in"] = alsoIn;
        py::list candidates;
        for (const std::string& tried : reference.m_tried) {
            candidates.append(AsmrepPyPath(AsmrepDisplayPath(tried)));
        }
        entry["candidates"] = candidates;
        out.append(entry);
    }
    return out;
}

// The split command in-process, quiet on standard output; its workers are
// `worker` processes. `progress` is called with the GIL held; an exception
// it raises stops the calls and is raised when the split has ended.
int Split(const py::bytes& file, const py::bytes& outdir, const py::bytes& worker, int jobs, double partTimeout,
          bool asciiNames, const AsmrepFinderSettings& finder, const py::object& progress)
{
    AsmrepSplitSettings settings;
    settings.m_file = file;
    settings.m_outdir = outdir;
    settings.m_workerProgram = worker;
    settings.m_jobs = jobs;
    settings.m_partTimeout = partTimeout;
    settings.m_asciiNames = asciiNames;
    settings.m_finder = finder;
    settings.m_quiet = true;
    std::unique_ptr<py::error_already_set> raised;
    if (!progress.is_none()) {
        settings.m_progress = [&progress, &raised](std::size_t done, std::size_t total) {
            py::gil_scoped_acquire held;
            if (raised) {
                return;
            }
            try {
                progress(done, total);
            } catch (py::error_already_set& error) {
                raised = std::make_unique<py::error_already_set>(std::move(error));
            }
        };
    }
    int status = 0;
    {
        py::gil_scoped_release released;
        status = AsmrepRunSplit(settings);
    }
    if (raised) {
        raised->restore();
        raised.reset();
        throw py::error_already_set();
    }
    return status;
}

// (exit status, standard output, error lines) of a command run with the
// GIL released.
template <typename Settings>
py::tuple Outcome(AsmrepCommandOutcome (*command)(const Settings&), const Settings& settings)
{
    AsmrepCommandOutcome outcome;
    {
        py::gil_scoped_release released;
        outcome = command(settings);
    }
    py::list errors;
    for (const std::string& line : outcome.m_errors) {
        errors.append(AsmrepPyPath(line));
    }
    return py::make_tuple(outcome.m_status, AsmrepPyPath(outcome.m_output), errors);
}

py::tuple Pack(const py::bytes& file, const py::bytes& outdir, const py::bytes& zip, bool allowMissing,
               const AsmrepFinderSettings& finder)
{
    AsmrepPackSettings settings;
    settings.m_file = file;
    settings.m_outdir = outdir;
    settings.m_zip = zip;
    settings.m_allowMissing = allowMissing;
    settings.m_finder = finder;
    return Outcome(&AsmrepRunPack, settings);
}

py::tuple Merge(const py::bytes& file, const py::bytes& output, const AsmrepFinderSettings& finder)
{
    AsmrepMergeSettings settings;
    settings.m_file = file;
    settings.m_output = output;
    settings.m_finder = finder;
    return Outcome(&AsmrepRunMerge, settings);
}

py::tuple Report(const py::bytes& file, const py::bytes& output, const py::bytes& dot, bool view, const py::bytes& glb,
                 const std::string& linearDeflection, const py::bytes& mesh, const std::string& worker,
                 const AsmrepFinderSettings& finder)
{
    AsmrepReportSettings settings;
    settings.m_file = file;
    settings.m_output = output;
    settings.m_dot = dot;
    settings.m_view = view;
    settings.m_glb = glb;
    settings.m_linearDeflection = linearDeflection;
    settings.m_mesh = mesh;
    settings.m_workerProgram = worker;
    settings.m_finder = finder;
    return Outcome(&AsmrepRunReport, settings);
}

} // namespace

PYBIND11_MODULE(_core, module)
{
    module.doc() = "The asmrep library; use the asmrep package, which wraps it.";
    g_readFailure = PyErr_NewException("asmrep._core.ReadFailure", PyExc_RuntimeError, nullptr);
    if (g_readFailure == nullptr) {
        throw py::error_already_set();
    }
    module.attr("ReadFailure") = py::reinterpret_borrow<py::object>(g_readFailure);

    py::class_<AsmrepFinderSettings>(module, "FinderSettings");
    module.def("finder_settings", &FinderSettings, py::arg("search_path"), py::arg("mode"), py::arg("old_root"),
               py::arg("root"), py::arg("encoding"), py::arg("listing_cache"));

    py::class_<Opened, std::shared_ptr<Opened>>(module, "Structure")
        .def_property_readonly("path", [](const Opened& o) { return AsmrepPyPath(o.m_path); })
        .def_property_readonly("definition_count", [](const Opened& o) { return o.m_structure.m_definitions.size(); })
        .def("definition", &DefinitionDict)
        .def("components",
             [](const Opened& o, int index) {
                 return ComponentTuples(index < 0 ? o.m_structure.m_roots : DefinitionAt(o, index).m_components);
             })
        .def_property_readonly("root_name",
                               [](const Opened& o) -> py::object {
                                   if (!o.m_structure.m_hasRoot) {
                                       return py::none();
                                   }
                                   return AsmrepPyText(o.m_structure.m_root.m_name);
                               })
        .def_property_readonly("unit", [](const Opened& o) { return AsmrepPyText(o.m_structure.m_unit); })
        .def_property_readonly("unit_known", [](const Opened& o) { return o.m_structure.m_unitKnown; })
        .def_property_readonly("to_millimetre", [](const Opened& o) { return o.m_structure.m_toMillimetre; })
        .def_property_readonly("encodings", [](const Opened& o) { return AsmrepPyText(o.m_structure.m_encodings); })
        .def_property_readonly("totals", [](const Opened& o) { return TotalsDict(o.m_structure.m_totals); })
        .def_property_readonly("missing", [](const Opened& o) { return MissingList(o.m_structure.m_missing); })
        .def("info_json", &InfoJson, py::arg("tree"))
        .def("bom_table", &BomTable, py::arg("format"), py::arg("levels"), py::arg("columns"));

    module.def("read", &Read, py::arg("path"), py::arg("settings"));
    module.def("diff", &Diff, py::arg("a"), py::arg("b"), py::arg("tolerance_mm"), py::arg("only_bom"));
    module.def("locate", &Locate, py::arg("path"), py::arg("settings"));
    module.def("split", &Split, py::arg("file"), py::arg("outdir"), py::arg("worker"), py::arg("jobs"),
               py::arg("part_timeout"), py::arg("ascii_names"), py::arg("settings"), py::arg("progress"));
    module.def("pack", &Pack, py::arg("file"), py::arg("outdir"), py::arg("zip"), py::arg("allow_missing"),
               py::arg("settings"));
    module.def("merge", &Merge, py::arg("file"), py::arg("output"), py::arg("settings"));
    module.def("report", &Report, py::arg("file"), py::arg("output"), py::arg("dot"), py::arg("view"), py::arg("glb"),
               py::arg("linear_deflection"), py::arg("mesh"), py::arg("worker"), py::arg("settings"));
    module.def(
        "fitting_file_name",
        [](const py::bytes& folder, const py::bytes& stem, const std::string& extension) {
            return py::bytes(ZEMBStepFittingFileName(folder, stem, extension));
        },
        py::arg("folder"), py::arg("stem"), py::arg("extension"));
}
