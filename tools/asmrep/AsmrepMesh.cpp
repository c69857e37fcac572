// asmrep mesh: an assembly as one glTF file (GLB, or .gltf with its .bin),
// or with --per-part one mesh file per unique part. Each unique part is meshed once by an
// asmrep-mesh worker (Open CASCADE) that reads only that part, and every
// instance of the part references its one mesh; the node tree mirrors the
// assembly. RunMesh reads as its phases; each is a function below.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "AsmrepCommandLine.h"
#include "AsmrepProgram.h"
#include "AsmrepCommon.h"
#include "AsmrepFinder.h"
#include "AsmrepFinderOptions.h"
#include "AsmrepGltfInstancing.h"
#include "AsmrepGltfScene.h"
#include "AsmrepJson.h"
#include "AsmrepMeshFile.h"
#include "AsmrepMeshPartFile.h"
#include "AsmrepOutputFolder.h"
#include "AsmrepPartList.h"
#include "AsmrepPartSaveNames.h"
#include "AsmrepPlan.h"
#include "AsmrepSplitPartIndex.h"
#include "AsmrepStructure.h"
#include "AsmrepToolLog.h"
#include "AsmrepWorkerPool.h"
#include "ZEMBStepFiles.h"
#include "AsmrepMessages.h"

#ifndef ASMREP_MESH_MISSING
#define ASMREP_MESH_MISSING ""
#endif

namespace fs = std::filesystem;

namespace
{

constexpr const char* kDefaultLinearDeflection = "0.001";
constexpr double kDefaultAngularDeflection = 20; // degrees
// Nodes a GLB of ours may hold: every instance of the expanded tree is one.
constexpr std::uint64_t kMostNodes = 20000000;

struct MeshOptions {
    std::string m_file;
    std::string m_output;
    int m_jobs = 0; // 0: one per processor
    double m_partTimeout = 0;
    std::string m_linearDeflection = kDefaultLinearDeflection;
    double m_angularDeflection = kDefaultAngularDeflection;
    bool m_perPart = false; // m_output is a folder of one file per part
    std::string m_format = "stl";
    bool m_gpuInstancing = false;
    std::string m_plan; // the worker commands go into this file instead of running
    AsmrepFinderSettings m_finder;
};

// --linear-deflection: a fraction of each part's size (the diagonal of its
// bounding box), or a length with its unit.
struct Deflection {
    double m_value = 0; // the fraction, or metres
    bool m_relative = true;
};

bool ReadDeflection(const std::string& text, Deflection& deflection)
{
    static const std::pair<const char*, double> units[] = {{"mm", 0.001}, {"cm", 0.01}, {"m", 1.0}, {"in", 0.0254}};
    std::size_t digits = 0;
    while (digits < text.size() && (std::isdigit(static_cast<unsigned char>(text[digits])) || text[digits] == '.')) {
        ++digits;
    }
    const std::string number = text.substr(0, digits);
    const std::string unit = text.substr(digits);
    if (number.empty() || std::count(number.begin(), number.end(), '.') > 1 || number == ".") {
        return false;
    }
    deflection.m_value = std::strtod(number.c_str(), nullptr);
    deflection.m_relative = unit.empty();
    if (!unit.empty()) {
        auto found = std::find_if(std::begin(units), std::end(units),
                                  [&unit](const std::pair<const char*, double>& u) { return unit == u.first; });
        if (found == std::end(units)) {
            return false;
        }
        deflection.m_value *= found->second;
    }
    return deflection.m_value > 0 && (!deflection.m_relative || deflection.m_value <= 1);
}

CLI::Validator DeflectionCheck()
{
    return CLI::Validator(
        [](std::string& value) -> std::string {
            Deflection ignored;
            return ReadDeflection(value, ignored) ? std::string()
                                                  : "needs a fraction of the part's size above 0 and at most 1, or a "
                                                    "length above 0 with mm, cm, m or in, not '" +
                                                        value + "'";
        },
        "");
}

// A number for a worker's command line, every digit kept (std::to_string
// keeps six decimals: a deflection of 0.0004 mm would reach it as 0).
std::string ExactText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The files a mesh run keeps beside OUT.
struct MeshFiles {
    std::string m_manifest;
    std::string m_meshes; // the folder of the parts' mesh files
    std::string m_bin;    // beside a .gltf file, its buffer
    std::string m_index;  // in m_meshes: the part index a --plan leaves for its commands
};

bool IsGltf(const std::string& output)
{
    return fs::path(output).extension() == ".gltf";
}

MeshFiles FilesOf(const std::string& output)
{
    const fs::path out(output);
    const fs::path folder = out.parent_path().empty() ? fs::path(".") : out.parent_path();
    const std::string stem = out.stem().string();
    MeshFiles files;
    files.m_manifest = (folder / ZEMBStepFittingFileName(folder.string(), stem, ".mesh.json")).string();
    files.m_meshes = (folder / ZEMBStepFittingFileName(folder.string(), stem, ".meshes")).string();
    files.m_index = (fs::path(files.m_meshes) / "parts.idx").string();
    if (IsGltf(output)) {
        files.m_bin = AsmrepGltfBinPath(output);
    }
    return files;
}

// A part's mesh file is named after its qualifier, so that a rerun finds
// it however the assembly's order changed.
std::string MeshFileName(const std::string& qualifier)
{
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : qualifier) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.mesh", static_cast<unsigned long long>(hash));
    return name;
}

// One unique part of the assembly and how far its mesh has come.
struct MeshPart {
    std::string m_qualifier;
    std::string m_name;
    std::string m_file;
    std::string m_status = "pending"; // meshed, failed, timed out
    std::string m_error;
    int m_modelIndex = -1;
    std::string m_partFile; // with --per-part, the part's own mesh file
    bool m_reused = false;
    AsmrepMeshData m_mesh;
    int m_gltfMesh = -1;
    std::uint64_t m_bytes = 0; // of its instances in the source; 0: not known
};

// The mesh file of `part` when it holds the part's mesh made with
// `settings`.
bool ReadMesh(MeshPart& part, const std::string& settings, std::string& error)
{
    std::string bytes;
    if (!AsmrepReadFile(part.m_file, bytes)) {
        error = "its mesh file " + part.m_file + " was not written";
        return false;
    }
    if (!AsmrepDecodeMesh(bytes, part.m_mesh, error)) {
        error = part.m_file + ": " + error;
        return false;
    }
    if (part.m_mesh.m_qualifier != part.m_qualifier || part.m_mesh.m_settings != settings) {
        error = part.m_file + ": the mesh of another part or of other options";
        return false;
    }
    return true;
}

// The unique parts of the structure, sub-assemblies' own bodies among them,
// each once; those an earlier run meshed with the same options are taken
// as they are.
std::vector<MeshPart> PartsOf(const AsmrepStructure& structure, const MeshFiles& files, const std::string& settings,
                              std::map<std::string, std::size_t>& byQualifier)
{
    std::vector<MeshPart> parts;
    for (const AsmrepStructure::Definition& definition : structure.m_definitions) {
        if (definition.m_subAssembly || byQualifier.count(definition.m_qualifier) != 0) {
            continue;
        }
        byQualifier[definition.m_qualifier] = parts.size();
        MeshPart part;
        part.m_qualifier = definition.m_qualifier;
        part.m_name = definition.m_name;
        part.m_modelIndex = definition.m_modelIndex;
        part.m_file = (fs::path(files.m_meshes) / MeshFileName(definition.m_qualifier)).string();
        std::string ignored;
        if (definition.m_fileMissing) {
            part.m_status = "failed";
            part.m_error = "its file " + definition.m_file + " was not found (asmrep locate finds moved files)";
        } else if (ReadMesh(part, settings, ignored)) {
            part.m_status = "meshed";
            part.m_reused = true;
        }
        parts.push_back(std::move(part));
    }
    return parts;
}

// Mesh files of parts the assembly no longer has.
void RemoveStale(const MeshFiles& files, const std::vector<MeshPart>& parts)
{
    std::set<std::string> kept;
    for (const MeshPart& part : parts) {
        kept.insert(fs::path(part.m_file).filename().string());
    }
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(files.m_meshes, error)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".mesh" && kept.count(name) == 0) {
            std::error_code ignored;
            fs::remove(entry.path(), ignored);
        }
    }
}

struct MeshWorkers {
    std::string m_self;   // asmrep, which writes each worker's part file
    std::string m_worker; // asmrep-mesh
    std::string m_source;
    std::vector<std::string> m_sourceArguments; // how to read the source
    std::vector<std::string> m_meshArguments;   // the deflections
    std::string m_area;                         // for the part files
    int m_jobs = 1;
    double m_timeout = 0;
};

// The status of `part` from how its worker ended.
void Record(const AsmrepWorkerEnd& end, double timeout, MeshPart& part)
{
    if (end.m_kind == AsmrepWorkerEnd::TimedOut) {
        part.m_status = "timed out";
        part.m_error = "no mesh after " + std::to_string(timeout) + " s";
    } else if (end.m_kind == AsmrepWorkerEnd::Exited && end.m_code == 0) {
        part.m_status = "meshed";
    } else if (end.m_kind == AsmrepWorkerEnd::NotStarted) {
        part.m_status = "failed";
        part.m_error = end.m_error;
    } else if (end.m_kind == AsmrepWorkerEnd::Signalled) {
        part.m_status = "failed";
        part.m_error = "worker killed by signal " + std::to_string(end.m_code);
    } else {
        std::string log = end.m_output;
        while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) {
            log.pop_back();
        }
        std::replace(log.begin(), log.end(), '\n', ' ');
        part.m_status = "failed";
        part.m_error = log.empty() ? "worker failed" : log;
    }
}

// `todo` with its largest parts (by the size of their instances in the
// source, `bytes`) first: the run lasts at least as long as its largest
// part, and one started last would add its whole time to the others'.
void LargestFirst(const std::vector<std::uint64_t>& bytes, std::vector<MeshPart*>& todo)
{
    std::vector<std::size_t> order(todo.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&bytes](std::size_t a, std::size_t b) { return bytes[a] > bytes[b]; });
    std::vector<MeshPart*> sorted;
    for (std::size_t i : order) {
        sorted.push_back(todo[i]);
    }
    todo.swap(sorted);
}

// A part whose instances take less than this in the source is meshed in a
// list with others: its worker's start (Open CASCADE's libraries alone
// take some 14 ms to load) costs about as much as its mesh. A larger one
// has a worker of its own, whose faces may go to several processes.
constexpr std::uint64_t kListedPart = 1u << 20;

// One worker's parts: a part of its own, or a list of small ones.
struct MeshTask {
    std::vector<MeshPart*> m_parts;
    bool m_list = false;
};

// `todo` as the tasks of its workers, its order kept (largest first): the
// large parts one a worker, the small ones in lists. A wrapper sees one
// command per part (a job runner may place each part on a machine of its
// own), and a time limit is a part's: with either, and when the sizes are
// not known, every part has a worker of its own.
std::vector<MeshTask> TasksOf(const std::vector<MeshPart*>& todo, bool lists, int jobs)
{
    std::vector<MeshTask> tasks;
    std::vector<MeshPart*> small;
    for (MeshPart* part : todo) {
        if (lists && part->m_bytes > 0 && part->m_bytes < kListedPart) {
            small.push_back(part);
        } else {
            tasks.push_back({{part}, false});
        }
    }
    if (small.size() == 1) {
        tasks.push_back({small, false});
        return tasks;
    }
    for (const std::vector<std::size_t>& list : AsmrepPartLists(small.size(), jobs)) {
        MeshTask task;
        task.m_list = true;
        for (const std::size_t k : list) {
            task.m_parts.push_back(small[k]);
        }
        tasks.push_back(std::move(task));
    }
    return tasks;
}

// Runs `tasks`, each in a worker. A part of its own has its status from
// how its worker ended; a part of a list is meshed when its worker told it
// so, and stays pending otherwise.
void RunTasks(const MeshWorkers& workers, const std::vector<MeshTask>& tasks, AsmrepProgress& progress,
              std::size_t& done)
{
    const std::string wrapper = AsmrepWorkerWrapper();
    const AsmrepWorkerPool pool(wrapper.empty() ? workers.m_worker : wrapper, workers.m_jobs, workers.m_timeout);
    std::vector<std::vector<std::string>> temporaries(tasks.size());
    auto area = [&workers](const char* kind, std::size_t task) {
        return (fs::path(workers.m_area) / (kind + std::to_string(task))).string();
    };
    auto command = [&](std::size_t task, std::vector<std::string>& args, std::string& why) {
        if (!wrapper.empty()) {
            args.push_back(workers.m_worker);
        }
        args.insert(args.end(), {"--asmrep", workers.m_self});
        std::vector<std::string> qualifier;
        if (tasks[task].m_list) {
            const std::string list = area("parts-", task);
            const std::string written = area("written-", task);
            std::vector<std::pair<std::string, std::string>> parts;
            for (const MeshPart* part : tasks[task].m_parts) {
                parts.emplace_back(part->m_qualifier, part->m_file);
            }
            temporaries[task] = {list, written};
            if (!ZEMBStepWriteFileAtomically(list, AsmrepPartListText(parts), why) ||
                !ZEMBStepWriteFileAtomically(written, std::string(), why)) {
                return false;
            }
            args.insert(args.end(), {"--part-list", list, "--written", written});
        } else {
            const MeshPart& part = *tasks[task].m_parts.front();
            // One argument of a command line holds at most 128 KiB: a
            // longer qualifier reaches the worker (and its asmrep part) in
            // a file.
            qualifier = {"--qualification-name", part.m_qualifier};
            if (part.m_qualifier.size() > 65536) {
                const std::string file = area("qualifier-", task) + ".txt";
                if (!ZEMBStepWriteFileAtomically(file, part.m_qualifier, why)) {
                    return false;
                }
                temporaries[task] = {file};
                qualifier = {"--qualification-name-file", file};
            }
            args.insert(args.end(), {"--part-file", area("part-", task) + ".stp", "--output", part.m_file});
        }
        args.insert(args.end(), workers.m_meshArguments.begin(), workers.m_meshArguments.end());
        args.insert(args.end(), {"--", workers.m_source});
        args.insert(args.end(), qualifier.begin(), qualifier.end());
        args.insert(args.end(), workers.m_sourceArguments.begin(), workers.m_sourceArguments.end());
        return true;
    };
    auto ended = [&](std::size_t task, const AsmrepWorkerEnd& end) {
        const std::vector<MeshPart*>& parts = tasks[task].m_parts;
        if (tasks[task].m_list) {
            const std::vector<bool> meshed = AsmrepWrittenOf(temporaries[task].back(), parts.size());
            for (std::size_t k = 0; k < parts.size(); ++k) {
                if (meshed[k]) {
                    parts[k]->m_status = "meshed";
                    progress.Advance(++done);
                }
            }
        } else {
            Record(end, workers.m_timeout, *parts.front());
            progress.Advance(++done);
        }
        for (const std::string& file : temporaries[task]) {
            std::remove(file.c_str());
        }
    };
    pool.Run(tasks.size(), command, ended, [](std::size_t) {});
}

// Meshes `todo`: the small parts in lists, the rest in a worker each. What
// a list leaves (a part that failed, and those after it in its list) is
// meshed part by part after, each failure told by its own worker.
void MeshParts(const MeshWorkers& workers, std::vector<MeshPart*>& todo)
{
    const bool lists = AsmrepWorkerWrapper().empty() && workers.m_timeout <= 0;
    AsmrepProgress progress("parts", todo.size(), 2);
    std::size_t done = 0;
    const std::vector<MeshTask> tasks = TasksOf(todo, lists, workers.m_jobs);
    RunTasks(workers, tasks, progress, done);
    std::vector<MeshTask> left;
    for (const MeshTask& task : tasks) {
        for (MeshPart* part : task.m_parts) {
            if (task.m_list && part->m_status == "pending") {
                left.push_back({{part}, false});
            }
        }
    }
    if (!left.empty()) {
        RunTasks(workers, left, progress, done);
    }
}

void GltfMatrix(const AsmrepStructure::Instance& instance, double toMetre, double (&out)[16])
{
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            out[4 * column + row] = instance.m_matrix[4 * row + column] * (row < 3 && column == 3 ? toMetre : 1.0);
        }
    }
}

// The node tree of the expanded assembly under one root that turns CAD's
// Z-up into glTF's Y-up. A part's instances all reference its one mesh.
AsmrepGltfScene BuildScene(const AsmrepStructure& structure, const std::string& source,
                           const std::vector<MeshPart>& parts, const std::map<std::string, std::size_t>& byQualifier)
{
    AsmrepGltfScene scene;
    for (const MeshPart& part : parts) {
        if (part.m_gltfMesh >= 0) {
            scene.m_meshes.push_back(&part.m_mesh);
            scene.m_meshNames.push_back(part.m_name);
        }
    }
    AsmrepGltfScene::Node root;
    root.m_name = structure.m_hasRoot ? structure.m_root.m_name : fs::path(source).stem().string();
    if (structure.m_hasRoot) {
        root.m_extras = {{"definition", structure.m_root.m_name}, {"qualifier", structure.m_root.m_qualifier}};
    }
    const double zUpToYUp[16] = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    std::copy(std::begin(zUpToYUp), std::end(zUpToYUp), root.m_matrix);
    scene.m_nodes.push_back(root);
    const double toMetre = structure.m_toMillimetre / 1000.0;
    // Pending instances with the node they go under.
    std::vector<std::pair<const AsmrepStructure::Instance*, int>> stack;
    for (auto it = structure.m_roots.rbegin(); it != structure.m_roots.rend(); ++it) {
        stack.emplace_back(&*it, 0);
    }
    while (!stack.empty()) {
        const AsmrepStructure::Instance& instance = *stack.back().first;
        const int parent = stack.back().second;
        stack.pop_back();
        const AsmrepStructure::Definition& definition =
            structure.m_definitions[static_cast<std::size_t>(instance.m_definition)];
        AsmrepGltfScene::Node node;
        node.m_name = instance.m_name.empty() ? definition.m_name : instance.m_name;
        if (instance.m_placed) {
            GltfMatrix(instance, toMetre, node.m_matrix);
        }
        node.m_extras = {{"definition", definition.m_name}, {"qualifier", definition.m_qualifier}};
        if (!definition.m_ownBodyOf.empty()) {
            node.m_extras["own_body_of"] = definition.m_ownBodyOf;
        }
        const int index = static_cast<int>(scene.m_nodes.size());
        if (!definition.m_subAssembly) {
            auto found = byQualifier.find(definition.m_qualifier);
            if (found != byQualifier.end()) {
                node.m_mesh = parts[found->second].m_gltfMesh;
            }
        }
        scene.m_nodes.push_back(std::move(node));
        scene.m_nodes[static_cast<std::size_t>(parent)].m_children.push_back(index);
        for (auto it = definition.m_components.rbegin(); it != definition.m_components.rend(); ++it) {
            stack.emplace_back(&*it, index);
        }
    }
    return scene;
}

AsmrepJson ManifestOf(const MeshOptions& options, const std::string& settings, const std::vector<MeshPart>& parts)
{
    AsmrepJson out;
    out["source"] = options.m_file;
    out["output"] = options.m_output;
    out["settings"] = settings;
    if (options.m_perPart) {
        out["format"] = options.m_format;
    }
    AsmrepJson& list = out["parts"] = AsmrepJson::array();
    std::size_t meshed = 0;
    std::size_t failed = 0;
    std::size_t timedOut = 0;
    std::uint64_t triangles = 0;
    for (const MeshPart& part : parts) {
        meshed += part.m_status == "meshed" ? 1 : 0;
        failed += part.m_status == "failed" ? 1 : 0;
        timedOut += part.m_status == "timed out" ? 1 : 0;
        AsmrepJson& item = list.emplace_back(AsmrepJson::object());
        item["qualifier"] = part.m_qualifier;
        item["name"] = part.m_name;
        item["file"] = fs::path(part.m_file).filename().string();
        if (!part.m_partFile.empty()) {
            item["output"] = fs::path(part.m_partFile).filename().string();
        }
        item["status"] = part.m_status;
        if (part.m_status == "meshed") {
            item["triangles"] = part.m_mesh.Triangles();
            item["linear_deflection_m"] = part.m_mesh.m_linearDeflection;
            triangles += part.m_mesh.Triangles();
        }
        if (!part.m_error.empty()) {
            item["error"] = part.m_error;
        }
    }
    out["summary"] = {{"parts", parts.size()},
                      {"meshed", meshed},
                      {"failed", failed},
                      {"timed_out", timedOut},
                      {"triangles", triangles}};
    return out;
}

// The worker beside this program, or "" with the one line that says what
// is missing.
std::string FindWorker(std::string& missing)
{
    if (std::string(ASMREP_MESH_MISSING) != "") {
        missing =
            std::string("mesh needs its Open CASCADE worker, asmrep-mesh, which was not built: ") + ASMREP_MESH_MISSING;
        return std::string();
    }
    const std::string worker = (fs::path(AsmrepProgram()).parent_path() / "asmrep-mesh").string();
    if (::access(worker.c_str(), X_OK) != 0) {
        missing = "mesh needs its Open CASCADE worker, " + worker + ", which is not there";
        return std::string();
    }
    return worker;
}

// The assembly opened and its structure read; false once it said why.
bool ReadSource(const MeshOptions& options, AsmrepFinder& finder, AsmrepAssembly& assembly, AsmrepStructure& structure)
{
    std::string error;
    if (!finder.Open(options.m_file, ZEMBStepModelOptions(), assembly, error)) {
        AsmrepError(error);
        return false;
    }
    if (!AsmrepReadStructure(finder, *assembly.Exporter(), structure, error)) {
        AsmrepError(options.m_file, "%s", error.c_str());
        return false;
    }
    if (structure.m_totals.m_instancesSaturated || structure.m_totals.m_instances > kMostNodes) {
        AsmrepError(options.m_file,
                    "the assembly expands to more than %llu instances, too many nodes for one glTF file",
                    static_cast<unsigned long long>(kMostNodes));
        return false;
    }
    return true;
}

// No file the run writes may be one it reads, and --plan may name none the
// run writes itself.
bool OutputsAreFree(const MeshOptions& options, const MeshFiles& files, const std::vector<std::string>& inputs)
{
    const std::vector<std::string> own = {options.m_perPart ? files.m_manifest : options.m_output, files.m_manifest,
                                          files.m_bin};
    std::vector<std::string> outputs = own;
    outputs.push_back(options.m_plan);
    for (const std::string& output : outputs) {
        const std::string input = output.empty() ? std::string() : AsmrepInputAt(output, inputs);
        if (!input.empty()) {
            const std::string which = input == output ? std::string() : " (it is " + input + ")";
            AsmrepError(output, "refusing to write over a file the mesh run reads%s", which.c_str());
            return false;
        }
    }
    for (const std::string& file : own) {
        std::error_code ignored;
        if (!options.m_plan.empty() && !file.empty() &&
            fs::weakly_canonical(options.m_plan, ignored) == fs::weakly_canonical(file, ignored)) {
            AsmrepError(options.m_plan, "--plan names a file the mesh run writes itself");
            return false;
        }
    }
    return true;
}

// Loads the mesh files the workers wrote; a part whose file does not read
// is failed.
void LoadMeshes(std::vector<MeshPart>& parts, const std::string& settings)
{
    int next = 0;
    for (MeshPart& part : parts) {
        std::string error;
        if (part.m_status == "meshed" && !part.m_reused && !ReadMesh(part, settings, error)) {
            part.m_status = "failed";
            part.m_error = error;
        }
        if (part.m_status == "meshed" && part.m_mesh.Triangles() > 0) {
            part.m_gltfMesh = next++;
        }
    }
}

// --per-part: each meshed part's mesh file in the output folder, named by
// the library's save-path rules as the split names its part files (after
// the stored name, unique ignoring case, shortened where the folder cannot
// hold the name) and never one of the files the run reads. A part whose
// file cannot be written is failed.
void WritePartFiles(const MeshOptions& options, const AsmrepAssembly& assembly, const std::vector<std::string>& inputs,
                    std::vector<MeshPart>& parts)
{
    const AsmrepMeshFormat format = options.m_format == "obj"   ? AsmrepMeshFormat::Obj
                                    : options.m_format == "glb" ? AsmrepMeshFormat::Glb
                                                                : AsmrepMeshFormat::Stl;
    const std::string extension = AsmrepMeshExtension(format);
    // Named as the split into the same folder would name them, beside an
    // assembly file named like the source.
    const std::string assemblyFile = (fs::path(options.m_output) / fs::path(options.m_file).filename()).string();
    ZEMBStepDocument* namesDocument = new ZEMBStepDocument();
    ZEMBDocumentHandle namesHandle(namesDocument);
    namesDocument->SetFilePath(ZEMBFilePath(ZEMBString(assemblyFile.c_str())));
    ZEMBHandle<AsmrepPartSaveNames> names(new AsmrepPartSaveNames(*namesDocument));
    names->ReserveAssemblyName(assemblyFile);
    ZEMBStepAssemblyExporter& exporter = *assembly.Exporter();
    for (MeshPart& part : parts) {
        if (part.m_status != "meshed") {
            continue;
        }
        const ZEMBIdentifier definition =
            ZEMBStepAssemblyExporter::MakeIdentifier(ZEMBStepAssemblyExporter::Definition, part.m_modelIndex);
        for (int attempt = 0; attempt < 1000 && part.m_partFile.empty(); ++attempt) {
            ZEMBFilePath savePath;
            names->GetPartSavePath(exporter, definition, savePath, true);
            const fs::path stem(AsmrepUtf8(savePath.GetPath()));
            const std::string folder = stem.parent_path().string();
            const std::string name = ZEMBStepFittingFileName(folder, stem.filename().string(), extension);
            if (name != stem.filename().string() + extension) {
                // Shortened: the shortened name is the one to keep unique.
                const fs::path shortened = fs::path(folder) / name;
                names->Reserve(fs::path(shortened).replace_extension());
            }
            const std::string file = (fs::path(folder) / name).string();
            if (AsmrepInputAt(file, inputs).empty()) {
                part.m_partFile = file;
            }
        }
        std::string error;
        if (part.m_partFile.empty()) {
            error = "no free name for its mesh file";
        } else if (AsmrepWritePartMesh(part.m_mesh, part.m_name, format, part.m_partFile, error)) {
            continue;
        }
        part.m_status = "failed";
        part.m_error = error;
        part.m_partFile.clear();
    }
}

int ReportUnmeshed(const std::string& source, const std::vector<MeshPart>& parts)
{
    int bad = 0;
    for (const MeshPart& part : parts) {
        if (part.m_status != "meshed" && part.m_status != "planned") {
            ++bad;
            AsmrepError(source, "part '%s' %s: %s", part.m_qualifier.c_str(), part.m_status.c_str(),
                        part.m_error.c_str());
        }
    }
    return bad;
}

// Writes the part index of `todo` into `index` and points the workers to
// it; without it, each worker reads the whole source.
void AddPartIndex(const AsmrepAssembly& assembly, std::vector<MeshPart*>& todo, const std::string& index,
                  MeshWorkers& workers)
{
    const ZEMBStepAssemblyModel* model = assembly.Document()->Model();
    AsmrepPartWriters writers(model);
    std::vector<AsmrepPartState> states(todo.size());
    std::vector<AsmrepPartState*> indexed;
    for (std::size_t i = 0; i < todo.size(); ++i) {
        states[i].m_part.m_qualifier = todo[i]->m_qualifier;
        indexed.push_back(&states[i]);
    }
    std::string error;
    std::vector<std::uint64_t> bytes;
    if (model != nullptr && AsmrepWritePartIndex(*model, writers, indexed, index, error, &bytes)) {
        workers.m_sourceArguments.insert(workers.m_sourceArguments.begin(),
                                         {"--part-index", fs::absolute(index).lexically_normal().string()});
        for (std::size_t i = 0; i < todo.size() && i < bytes.size(); ++i) {
            todo[i]->m_bytes = bytes[i];
        }
        LargestFirst(bytes, todo);
    } else {
        AsmrepWarning(std::string(), "%s; each worker reads the whole source", error.c_str());
    }
}

// --plan: a worker command for each of `todo` in the plan file, each
// writing its part's mesh file where a rerun takes it from (and its part
// file beside it, which the worker removes). Each written down is
// "planned".
bool PlanParts(const MeshOptions& options, const MeshWorkers& workers, std::vector<MeshPart*>& todo)
{
    std::string head = AsmrepShellWord(workers.m_worker) + " --asmrep " + AsmrepShellWord(workers.m_self);
    std::string tail;
    for (const std::string& arg : workers.m_sourceArguments) {
        tail += " " + AsmrepShellWord(arg);
    }
    std::vector<AsmrepPlanCommand> commands;
    for (const MeshPart* part : todo) {
        const std::string output = fs::absolute(part->m_file).lexically_normal().string();
        AsmrepPlanCommand command;
        command.m_qualifier = part->m_qualifier;
        command.m_head = head + " --part-file " + AsmrepShellWord(fs::path(output).replace_extension(".stp").string()) +
                         " --output " + AsmrepShellWord(output);
        for (const std::string& arg : workers.m_meshArguments) {
            command.m_head += " " + AsmrepShellWord(arg);
        }
        command.m_head += " -- " + AsmrepShellWord(workers.m_source);
        command.m_tail = tail;
        commands.push_back(std::move(command));
    }
    std::string error;
    const bool written = AsmrepWritePlan(options.m_plan, "a mesh run without --plan meshes it", commands, error);
    for (std::size_t i = 0; i < todo.size(); ++i) {
        if (!commands[i].m_status.empty()) {
            todo[i]->m_status = commands[i].m_status;
            todo[i]->m_error = commands[i].m_error;
        }
    }
    if (!written) {
        AsmrepError(error);
    }
    return written;
}

// Writes OUT: a GLB, or a .gltf with its .bin staged in `staging`.
bool WriteScene(const MeshOptions& options, AsmrepGltfScene& scene, const std::string& staging, std::string& error)
{
    if (options.m_gpuInstancing) {
        AsmrepUseGpuInstancing(scene);
    }
    return IsGltf(options.m_output) ? AsmrepWriteGltf(scene, options.m_output, staging, error)
                                    : AsmrepWriteGlb(scene, options.m_output, error);
}

std::size_t CountOf(const std::vector<MeshPart>& parts, const char* status)
{
    return static_cast<std::size_t>(
        std::count_if(parts.begin(), parts.end(), [status](const MeshPart& part) { return part.m_status == status; }));
}

int RunMesh(const MeshOptions& options)
{
    std::string missing;
    const std::string worker = FindWorker(missing);
    if (worker.empty()) {
        AsmrepError(missing);
        return kExitFailure;
    }
    const std::string extension = fs::path(options.m_output).extension().string();
    if (!options.m_perPart && extension != ".glb" && extension != ".gltf") {
        AsmrepError(options.m_output, "mesh writes a .glb file, or a .gltf file with its .bin");
        return kExitUsage;
    }
    Deflection linear;
    ReadDeflection(options.m_linearDeflection, linear);
    const double angular = options.m_angularDeflection * M_PI / 180.0;
    char settingsText[160];
    std::snprintf(settingsText, sizeof settingsText, "linear %.17g%s, angular %.17g rad", linear.m_value,
                  linear.m_relative ? " of the part's size" : " m", angular);
    const std::string settings = settingsText;

    AsmrepToolLog log(options.m_file);
    AsmrepFinder finder(options.m_finder);
    AsmrepAssembly assembly;
    AsmrepStructure structure;
    if (!ReadSource(options, finder, assembly, structure)) {
        return kExitFailure;
    }
    // With --per-part, the manifest and the meshes' folder are in OUTDIR,
    // named after the source.
    const MeshFiles files = FilesOf(
        options.m_perPart ? (fs::path(options.m_output) / fs::path(options.m_file).stem()).string() : options.m_output);
    if (!OutputsAreFree(options, files, AsmrepInputsOf(assembly))) {
        return kExitFailure;
    }
    AsmrepOutputFolder folder;
    std::string error;
    if (!folder.Take(files.m_meshes, error)) {
        AsmrepError(error);
        return kExitFailure;
    }
    std::map<std::string, std::size_t> byQualifier;
    std::vector<MeshPart> parts = PartsOf(structure, files, settings, byQualifier);
    RemoveStale(files, parts);
    std::vector<MeshPart*> todo;
    for (MeshPart& part : parts) {
        if (part.m_status == "pending") {
            todo.push_back(&part);
        }
    }
    std::error_code ignored;
    if (!todo.empty() || !options.m_plan.empty()) {
        MeshWorkers workers;
        workers.m_self = AsmrepProgram();
        workers.m_worker = worker;
        workers.m_source = fs::absolute(options.m_file).string();
        workers.m_sourceArguments = AsmrepWorkerFinderArguments(options.m_finder, assembly);
        workers.m_area = folder.Area();
        workers.m_jobs =
            options.m_jobs > 0 ? options.m_jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        workers.m_timeout = options.m_partTimeout;
        workers.m_meshArguments = {"--linear-deflection",  ExactText(linear.m_value),
                                   "--angular-deflection", ExactText(angular),
                                   "--settings",           settings,
                                   "--processes",          std::to_string(workers.m_jobs)};
        if (linear.m_relative) {
            workers.m_meshArguments.push_back("--relative");
        }
        // The workers read only their part's instances through the index:
        // a plan's commands, run later, find it in the meshes' folder.
        if (!todo.empty()) {
            AddPartIndex(assembly, todo,
                         options.m_plan.empty() ? (fs::path(folder.Area()) / "parts.idx").string() : files.m_index,
                         workers);
        }
        if (!options.m_plan.empty()) {
            // Nothing is meshed or written but the plan (and what its
            // commands read): a rerun once they ran takes their meshes.
            const bool planned = PlanParts(options, workers, todo);
            const int bad = ReportUnmeshed(options.m_file, parts);
            AsmrepPrint("%s: %zu parts, %zu planned, %zu meshed by an earlier run, %d not meshed\n",
                        AsmrepShown(options.m_output).c_str(), parts.size(), CountOf(parts, "planned"),
                        CountOf(parts, "meshed"), bad);
            return planned && bad == 0 ? kExitOk : kExitFailure;
        }
        MeshParts(workers, todo);
    }
    if (!options.m_perPart) {
        // The GLB is built from the structure and the meshes alone: the
        // source (a mapping as large as the file) goes before the meshes
        // come in, which keeps this process, the run's largest, smaller.
        assembly = AsmrepAssembly();
    }
    LoadMeshes(parts, settings);
    AsmrepGltfScene scene;
    std::size_t written = 0;
    if (options.m_perPart) {
        WritePartFiles(options, assembly, AsmrepInputsOf(assembly), parts);
        written = static_cast<std::size_t>(
            std::count_if(parts.begin(), parts.end(), [](const MeshPart& part) { return !part.m_partFile.empty(); }));
    } else {
        scene = BuildScene(structure, options.m_file, parts, byQualifier);
        written = scene.m_meshes.size();
    }
    const int bad = ReportUnmeshed(options.m_file, parts);
    const AsmrepJson manifest = ManifestOf(options, settings, parts);
    if (!ZEMBStepWriteFileAtomically(files.m_manifest, AsmrepJsonText(manifest) + "\n", error) ||
        (!options.m_perPart && !WriteScene(options, scene, folder.Area(), error))) {
        AsmrepError(error);
        return kExitFailure;
    }
    if (bad == 0) {
        // Every part is meshed: a plan's index is of no more use.
        fs::remove(files.m_index, ignored);
    }
    const std::size_t reused = static_cast<std::size_t>(
        std::count_if(parts.begin(), parts.end(), [](const MeshPart& part) { return part.m_reused; }));
    AsmrepPrint("%s: %zu parts, %zu %s, %llu triangles, %d not meshed", AsmrepShown(options.m_output).c_str(),
                parts.size(), written, options.m_perPart ? "files" : "meshes",
                static_cast<unsigned long long>(manifest["summary"]["triangles"].get<std::uint64_t>()), bad);
    if (reused > 0) {
        AsmrepPrint("; %zu of them meshed by an earlier run", reused);
    }
    AsmrepPrint("\n");
    const bool incomplete = AsmrepTellIncomplete(options.m_file, structure, "shown");
    return bad > 0 || incomplete ? kExitFailure : kExitOk;
}

} // namespace

void AsmrepAddMesh(CLI::App& asmrep, AsmrepRunner& run)
{
    auto options = std::make_shared<MeshOptions>();
    CLI::App* command = AsmrepAddCommand(
        asmrep, "mesh",
        "writes the assembly as one glTF file (GLB, or .gltf with its .bin), or one mesh file per unique part, each "
        "unique part meshed once by a worker");
    command->add_option("FILE", options->m_file, "the STEP assembly to mesh")->required();
    command
        ->add_option("OUT", options->m_output,
                     "the glTF file to write: OUT.glb, or OUT.gltf with its buffer in OUT.bin beside it; with "
                     "--per-part the folder")
        ->required();
    CLI::Option* perPart = command->add_flag(
        "--per-part", options->m_perPart,
        "one mesh file per unique part in the folder OUT, named as split names its part files, with the manifest "
        "OUT/FILE.mesh.json");
    command
        ->add_option("--format", options->m_format,
                     "the per-part files: stl (binary, millimetres; the default), obj (millimetres) or glb (metres)")
        ->type_name("stl|obj|glb")
        ->check(CLI::IsMember({"stl", "obj", "glb"}))
        ->needs(perPart);
    command
        ->add_flag("--gpu-instancing", options->m_gpuInstancing,
                   "draw the instances of a part placed " + std::to_string(kAsmrepGpuInstancingLeast) +
                       " times or more under one parent from one node, through EXT_mesh_gpu_instancing (which the "
                       "file then requires of its readers)")
        ->excludes(perPart);
    command
        ->add_option("--plan", options->m_plan,
                     "write the worker commands of the parts still to mesh into JOBS.txt instead of running them, one "
                     "a line, and nothing else; a rerun once they ran writes OUT")
        ->type_name("JOBS.txt")
        ->check(AsmrepNotEmpty());
    AsmrepAddWorkerOptions(*command, "meshed", options->m_jobs, options->m_partTimeout);
    command
        ->add_option("--linear-deflection", options->m_linearDeflection,
                     std::string("how far a triangle may lie from the surface: a fraction of each part's size (the "
                                 "diagonal of its bounding box), or a length such as 0.05mm (default: ") +
                         kDefaultLinearDeflection + ")")
        ->type_name("D")
        ->check(DeflectionCheck());
    command
        ->add_option("--angular-deflection", options->m_angularDeflection,
                     "degrees a triangle's normal may turn from the surface's, 1 to 90 (default: 20)")
        ->type_name("DEGREES")
        ->check(AsmrepNumberIn("an angle in degrees", 1, 90));
    AsmrepAddFinderOptions(*command, options->m_finder);
    AsmrepOnChosen(*command, run, [options]() { return RunMesh(*options); });
}
