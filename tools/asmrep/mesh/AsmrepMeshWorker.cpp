// asmrep-mesh: the worker asmrep mesh starts for each part. It has the
// part's STEP file written by `asmrep part` (which reads only the part's
// instances through the part index, styling included), reads that file
// with Open CASCADE's document reader, meshes it with the faces spread over
// threads, and writes the part's mesh file (AsmrepMeshFile.h) with each
// face's colour as the reader resolves the file's styling. Open CASCADE is linked here alone, so that
// asmrep keeps its small start-up and builds without it.
//
//     asmrep-mesh --asmrep ASMREP --part-file TMP.stp --output PART.mesh
//                 --linear-deflection D [--relative] --angular-deflection RAD
//                 [--settings TEXT] [--processes N]
//                 -- FILE --qualification-name Q [asmrep part options]
//
//     asmrep-mesh --asmrep ASMREP --part-list LIST --written DONE
//                 --linear-deflection D ... -- FILE [asmrep part options]
//
// meshes the parts of LIST (AsmrepPartList.h: each qualifier and its mesh
// file) in turn, telling each meshed in DONE.
//
// (--qualification-name-file F in place of --qualification-name Q for a
// qualifier too long for a command line, or one that holds a line break,
// as a plan writes it.)
//
// --processes: how many processes may heal and mesh a large part's faces
// (AsmrepMeshFaces.h); 1, the default, meshes every part in this one.
//
// Exit status 0 when the mesh file was written, 1 otherwise, with a line on
// standard error saying why.
#include <BRepBndLib.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <BRep_Builder.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <NCollection_DataMap.hxx>
#include <Poly_Triangulation.hxx>
#include <Quantity_ColorRGBA.hxx>
#include <RWMesh_FaceIterator.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDocStd_Document.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_ShapeMapHasher.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <XCAFPrs_DocumentExplorer.hxx>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <malloc.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include "AsmrepMeshFaces.h"
#include "AsmrepMeshFile.h"
#include "AsmrepPartList.h"

namespace
{

struct WorkerOptions {
    std::string m_asmrep;
    std::string m_partFile;
    std::string m_output;
    double m_linearDeflection = 0;
    bool m_relative = false;
    double m_angularDeflection = 0;
    std::vector<std::string> m_partArguments;
    std::string m_qualifier;
    std::string m_settings;
    int m_processes = 1;    // at most, for a large part's faces
    std::string m_partList; // the parts of a list worker and their mesh files
    std::string m_written;  // where a list worker tells each part it meshed
};

// A qualifier too long for a command line comes in a file, byte for byte.
bool ReadQualifierFile(const std::string& path, std::string& qualifier)
{
    std::ifstream in(path, std::ios::binary);
    if (in.is_open()) {
        qualifier.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (!in.is_open() || in.bad()) {
        std::fprintf(stderr, "asmrep-mesh: %s: cannot read the qualifier (%s)\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

bool ReadOptions(int argc, char** argv, WorkerOptions& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--") {
            options.m_partArguments.assign(argv + i + 1, argv + argc);
            break;
        } else if (arg == "--relative") {
            options.m_relative = true;
        } else if (hasValue && arg == "--asmrep") {
            options.m_asmrep = argv[++i];
        } else if (hasValue && arg == "--part-file") {
            options.m_partFile = argv[++i];
        } else if (hasValue && arg == "--settings") {
            options.m_settings = argv[++i];
        } else if (hasValue && arg == "--processes") {
            options.m_processes = std::max(1, std::atoi(argv[++i]));
        } else if (hasValue && arg == "--part-list") {
            options.m_partList = argv[++i];
        } else if (hasValue && arg == "--written") {
            options.m_written = argv[++i];
        } else if (hasValue && arg == "--output") {
            options.m_output = argv[++i];
        } else if (hasValue && arg == "--linear-deflection") {
            options.m_linearDeflection = std::strtod(argv[++i], nullptr);
        } else if (hasValue && arg == "--angular-deflection") {
            options.m_angularDeflection = std::strtod(argv[++i], nullptr);
        } else {
            std::fprintf(stderr, "asmrep-mesh: unknown argument '%s'\n", arg.c_str());
            return false;
        }
    }
    for (std::size_t i = 0; i + 1 < options.m_partArguments.size(); ++i) {
        if (options.m_partArguments[i] == "--qualification-name") {
            options.m_qualifier = options.m_partArguments[i + 1];
        } else if (options.m_partArguments[i] == "--qualification-name-file" &&
                   !ReadQualifierFile(options.m_partArguments[i + 1], options.m_qualifier)) {
            return false;
        }
    }
    const bool list = !options.m_partList.empty() && !options.m_written.empty();
    if (options.m_asmrep.empty() || (!list && (options.m_partFile.empty() || options.m_output.empty())) ||
        !(options.m_linearDeflection > 0) || !(options.m_angularDeflection > 0) || options.m_partArguments.empty()) {
        std::fprintf(stderr, "asmrep-mesh: usage: asmrep-mesh --asmrep ASMREP --part-file TMP.stp --output "
                             "PART.mesh --linear-deflection D [--relative] --angular-deflection RAD -- FILE "
                             "--qualification-name Q [options]\n");
        return false;
    }
    return true;
}

// Runs `asmrep part` with `output` (the part's file, or a list of parts
// and their files) after the options; it says itself on standard error why
// it failed.
bool RunAsmrepPart(const WorkerOptions& options, const std::vector<std::string>& output)
{
    std::vector<std::string> arguments = {options.m_asmrep, "part"};
    arguments.insert(arguments.end(), options.m_partArguments.begin(), options.m_partArguments.end());
    arguments.insert(arguments.end(), output.begin(), output.end());
    arguments.push_back("--deferred-flush");
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        std::fprintf(stderr, "asmrep-mesh: cannot start asmrep part (%s)\n", std::strerror(errno));
        return false;
    }
    if (child == 0) {
        // Stopped with the worker when the mesh run stops it at its timeout.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::execv(argv[0], argv.data());
        std::fprintf(stderr, "asmrep-mesh: cannot run %s (%s)\n", argv[0], std::strerror(errno));
        std::_Exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Open CASCADE's STEP scanner fails on a token longer than its buffer of
// 16 KiB (a string of 16,381 characters), and a part's qualifier or name
// may be longer. The mesher needs none of the file's texts, so each string
// longer than this is emptied before the part file is read.
constexpr std::size_t kLongestText = 8192;

// `text` with every string longer than kLongestText emptied; false when it
// has none (and `shortened` is left alone). Strings are quoted with ' and
// hold a quote as ''; comments (/* */) stand outside them.
bool EmptyLongTexts(const std::string& text, std::string& shortened)
{
    std::string out;
    std::size_t copied = 0; // text before this is in `out`
    std::size_t at = 0;
    bool found = false;
    while (true) {
        at = text.find_first_of("'/", at);
        if (at == std::string::npos) {
            break;
        }
        if (text[at] == '/') {
            if (at + 1 < text.size() && text[at + 1] == '*') {
                const std::size_t end = text.find("*/", at + 2);
                at = end == std::string::npos ? text.size() : end + 2;
            } else {
                ++at;
            }
            continue;
        }
        // A string from the quote at `at` to its closing quote.
        std::size_t end = at + 1;
        while (true) {
            end = text.find('\'', end);
            if (end == std::string::npos || end + 1 >= text.size() || text[end + 1] != '\'') {
                break;
            }
            end += 2;
        }
        if (end == std::string::npos) {
            break;
        }
        if (end - at - 1 > kLongestText) {
            out.append(text, copied, at + 1 - copied);
            copied = end;
            found = true;
        }
        at = end + 1;
    }
    if (found) {
        out.append(text, copied, std::string::npos);
        shortened.swap(out);
    }
    return found;
}

// The part file as Open CASCADE can read it: rewritten without its long
// strings where it has one.
bool EmptyLongTextsOf(const std::string& path)
{
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in.is_open()) {
            std::fprintf(stderr, "asmrep-mesh: %s: cannot read the part file (%s)\n", path.c_str(),
                         std::strerror(errno));
            return false;
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string shortened;
    if (!EmptyLongTexts(text, shortened)) {
        return true;
    }
    text.clear();
    text.shrink_to_fit();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(shortened.data(), static_cast<std::streamsize>(shortened.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "asmrep-mesh: %s: cannot write the part file (%s)\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// The colour of every face the file styles, as the reader resolves it (a
// face's own style over its solid's over its part's), keyed by the located
// face whatever its orientation.
using FaceColours = NCollection_DataMap<TopoDS_Shape, Quantity_ColorRGBA, TopTools_ShapeMapHasher>;

// Reads the faces' colours of `document`; its shapes must be meshed, for
// the reader's face iterator visits only faces with triangles.
void ReadFaceColours(const Handle(TDocStd_Document) & document, FaceColours& colours)
{
    for (XCAFPrs_DocumentExplorer nodes(document, XCAFPrs_DocumentExplorerFlags_OnlyLeafNodes); nodes.More();
         nodes.Next()) {
        const XCAFPrs_DocumentNode& node = nodes.Current();
        for (RWMesh_FaceIterator faces(node.RefLabel, node.Location, Standard_True, node.Style); faces.More();
             faces.Next()) {
            if (faces.HasFaceColor()) {
                colours.Bind(faces.Face(), faces.FaceColor());
            }
        }
    }
}

// The run of `colour`, made when it is the first face of that colour. The
// runs are few: a linear search keeps them in the order faces show them.
std::uint32_t GroupOf(const Quantity_ColorRGBA* colour, std::vector<AsmrepMeshGroup>& groups)
{
    AsmrepMeshGroup group;
    if (colour != nullptr) {
        const Quantity_Color& rgb = colour->GetRGB();
        const float rgba[4] = {static_cast<float>(rgb.Red()), static_cast<float>(rgb.Green()),
                               static_cast<float>(rgb.Blue()), colour->Alpha()};
        std::copy(std::begin(rgba), std::end(rgba), group.m_rgba);
        group.m_styled = true;
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].m_styled == group.m_styled &&
            std::equal(std::begin(group.m_rgba), std::end(group.m_rgba), std::begin(groups[g].m_rgba))) {
            return static_cast<std::uint32_t>(g);
        }
    }
    groups.push_back(group);
    return static_cast<std::uint32_t>(groups.size() - 1);
}

// Orders the triangles by their run, `runOf` holding each one's, and counts
// each run's triangles.
void SortByColour(const std::vector<std::uint32_t>& runOf, AsmrepMeshData& mesh)
{
    std::vector<std::uint32_t> first(mesh.m_groups.size() + 1, 0);
    for (std::uint32_t run : runOf) {
        ++mesh.m_groups[run].m_triangles;
    }
    for (std::size_t g = 0; g < mesh.m_groups.size(); ++g) {
        first[g + 1] = first[g] + mesh.m_groups[g].m_triangles;
    }
    std::vector<std::uint32_t> sorted(mesh.m_indices.size());
    for (std::size_t t = 0; t < runOf.size(); ++t) {
        std::copy_n(mesh.m_indices.begin() + static_cast<std::ptrdiff_t>(3 * t), 3,
                    sorted.begin() + static_cast<std::ptrdiff_t>(3 * first[runOf[t]]++));
    }
    mesh.m_indices.swap(sorted);
}

// Every face's triangles in one list, in the part's coordinates, in runs of
// one colour.
void CollectTriangles(const TopoDS_Shape& shape, const FaceColours& colours, AsmrepMeshData& mesh)
{
    std::vector<std::uint32_t> runOf; // per triangle
    for (TopExp_Explorer faces(shape, TopAbs_FACE); faces.More(); faces.Next()) {
        const TopoDS_Face& face = TopoDS::Face(faces.Current());
        TopLoc_Location location;
        Handle(Poly_Triangulation) triangulation = BRep_Tool::Triangulation(face, location);
        if (triangulation.IsNull() || triangulation->NbTriangles() == 0) {
            continue;
        }
        runOf.insert(runOf.end(), static_cast<std::size_t>(triangulation->NbTriangles()),
                     GroupOf(colours.Seek(face), mesh.m_groups));
        if (!triangulation->HasNormals()) {
            triangulation->ComputeNormals();
        }
        const gp_Trsf placement = location.Transformation();
        const gp_Mat linear = placement.VectorialPart();
        const bool reversed = face.Orientation() == TopAbs_REVERSED;
        // A mirroring placement turns the triangles' winding.
        const bool mirrored = linear.Determinant() < 0;
        const auto base = static_cast<std::uint32_t>(mesh.m_positions.size() / 3);
        for (Standard_Integer n = 1; n <= triangulation->NbNodes(); ++n) {
            const gp_Pnt point = triangulation->Node(n).Transformed(placement);
            gp_Vec3f stored;
            triangulation->Normal(n, stored);
            gp_XYZ normal(stored.x(), stored.y(), stored.z());
            normal.Multiply(linear);
            const double length = normal.Modulus();
            normal = length > 1e-12 ? normal / length : gp_XYZ(0, 0, 1);
            if (reversed) {
                normal.Reverse();
            }
            for (double value : {point.X(), point.Y(), point.Z()}) {
                mesh.m_positions.push_back(static_cast<float>(value));
            }
            for (double value : {normal.X(), normal.Y(), normal.Z()}) {
                mesh.m_normals.push_back(static_cast<float>(value));
            }
        }
        for (Standard_Integer t = 1; t <= triangulation->NbTriangles(); ++t) {
            Standard_Integer a = 0;
            Standard_Integer b = 0;
            Standard_Integer c = 0;
            triangulation->Triangle(t).Get(a, b, c);
            if (reversed != mirrored) {
                std::swap(b, c);
            }
            for (Standard_Integer node : {a, b, c}) {
                mesh.m_indices.push_back(base + static_cast<std::uint32_t>(node - 1));
            }
        }
    }
    SortByColour(runOf, mesh);
}

// The part file read into a document, colours and all, in metres; its
// top-level shapes in `shape` (null when it holds none). False once it said
// why.
bool ReadPartFile(const std::string& path, Handle(TDocStd_Document) & document, TopoDS_Shape& shape)
{
    XCAFApp_Application::GetApplication()->NewDocument("BinXCAF", document);
    // The mesh file is in metres whatever the part's unit.
    XCAFDoc_DocumentTool::SetLengthUnit(document, 1.0);
    STEPCAFControl_Reader reader;
    reader.SetColorMode(Standard_True);
    reader.SetNameMode(Standard_False);
    reader.SetLayerMode(Standard_False);
    reader.SetPropsMode(Standard_False);
    reader.SetGDTMode(Standard_False);
    reader.SetMatMode(Standard_False);
    reader.SetViewMode(Standard_False);
    if (reader.ReadFile(path.c_str()) != IFSelect_RetDone) {
        std::fprintf(stderr, "asmrep-mesh: %s: the part file does not read as STEP\n", path.c_str());
        return false;
    }
    if (!reader.Transfer(document)) {
        return true;
    }
    TDF_LabelSequence roots;
    XCAFDoc_DocumentTool::ShapeTool(document->Main())->GetFreeShapes(roots);
    if (roots.Length() == 1) {
        shape = XCAFDoc_ShapeTool::GetShape(roots.First());
    } else if (roots.Length() > 1) {
        TopoDS_Compound all;
        BRep_Builder builder;
        builder.MakeCompound(all);
        for (Standard_Integer r = 1; r <= roots.Length(); ++r) {
            builder.Add(all, XCAFDoc_ShapeTool::GetShape(roots.Value(r)));
        }
        shape = all;
    }
    return true;
}

// How one of the processes of a large part collects the triangles of its
// run of faces, in runs of one colour: the document's faces are the
// unhealed ones, so each is given the triangles of what it was healed into
// for the document's colours to be read, and their colours are handed on
// to the healed faces.
AsmrepCollectTriangles CollectRunTriangles(const Handle(TDocStd_Document) & document)
{
    return [document](const std::vector<TopoDS_Shape>& faces, const std::vector<TopoDS_Shape>& healed,
                      const TopoDS_Shape& all, AsmrepMeshData& mesh) {
        BRep_Builder builder;
        for (std::size_t i = 0; i < faces.size(); ++i) {
            for (TopExp_Explorer into(healed[i], TopAbs_FACE); into.More(); into.Next()) {
                TopLoc_Location location;
                const Handle(Poly_Triangulation) triangles =
                    BRep_Tool::Triangulation(TopoDS::Face(into.Current()), location);
                if (!triangles.IsNull()) {
                    builder.UpdateFace(TopoDS::Face(faces[i]), triangles);
                    break;
                }
            }
        }
        FaceColours colours;
        ReadFaceColours(document, colours);
        FaceColours healedColours;
        for (std::size_t i = 0; i < faces.size(); ++i) {
            if (const Quantity_ColorRGBA* colour = colours.Seek(faces[i])) {
                for (TopExp_Explorer into(healed[i], TopAbs_FACE); into.More(); into.Next()) {
                    healedColours.Bind(into.Current(), *colour);
                }
            }
        }
        CollectTriangles(all, healedColours, mesh);
    };
}

// A part file from this size on may have faces enough to be healed and
// meshed by several processes (AsmrepMeshFaces.h); smaller ones are read
// and healed as the reader does.
constexpr std::uintmax_t kLargePartFile = 2u << 20;

// The number of processes for the faces of the just read `shape`, 0 when
// the reader healed it. A shape left unhealed goes to AsmrepMeshFacesApart
// even for one process, which hands the document's colours on to the
// healed faces.
int FaceProcesses(const AsmrepDeferredHealing& healing, int most, const TopoDS_Shape& shape)
{
    if (!healing.Deferred() || shape.IsNull()) {
        return 0;
    }
    int faces = 0;
    for (TopExp_Explorer explorer(shape, TopAbs_FACE); explorer.More(); explorer.Next()) {
        ++faces;
    }
    return std::min(most, AsmrepFaceProcesses(faces));
}

bool Mesh(const WorkerOptions& options, AsmrepMeshData& mesh)
{
    Handle(TDocStd_Document) document;
    TopoDS_Shape shape;
    AsmrepDeferredHealing healing;
    std::error_code sized;
    if (options.m_processes > 1 && std::filesystem::file_size(options.m_partFile, sized) >= kLargePartFile && !sized) {
        healing.Defer();
    }
    if (!ReadPartFile(options.m_partFile, document, shape)) {
        return false;
    }
    const int processes = FaceProcesses(healing, options.m_processes, shape);
    if (processes > 0) {
        // The read's entities are gone with its reader: what it freed goes
        // back before the processes copy the pages they touch.
        ::malloc_trim(0);
    }
    mesh.m_qualifier = options.m_qualifier;
    mesh.m_settings = options.m_settings;
    mesh.m_angularDeflection = options.m_angularDeflection;
    if (shape.IsNull()) {
        return true;
    }
    double deflection = options.m_linearDeflection;
    if (options.m_relative) {
        Bnd_Box box;
        BRepBndLib::Add(shape, box);
        if (box.IsVoid()) {
            return true;
        }
        deflection *= std::sqrt(box.SquareExtent());
        if (!(deflection > 0)) {
            return true;
        }
    }
    mesh.m_linearDeflection = deflection;
    if (processes > 0) {
        return AsmrepMeshFacesApart(shape, healing, deflection, options.m_angularDeflection, processes,
                                    options.m_output, CollectRunTriangles(document), mesh);
    }
    BRepMesh_IncrementalMesh meshing(shape, deflection, Standard_False, options.m_angularDeflection, Standard_True);
    FaceColours colours;
    ReadFaceColours(document, colours);
    CollectTriangles(shape, colours, mesh);
    return true;
}

bool WriteMeshFile(const std::string& path, const AsmrepMeshData& mesh)
{
    const std::string bytes = AsmrepEncodeMesh(mesh);
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "asmrep-mesh: %s: write failed (%s)\n", temporary.c_str(), std::strerror(errno));
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "asmrep-mesh: %s: cannot rename into place (%s)\n", path.c_str(), std::strerror(errno));
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// Meshes the part whose file `asmrep part` wrote into options.m_partFile
// and writes its mesh file; the part file is gone after.
bool MeshPartFile(const WorkerOptions& options)
{
    if (!EmptyLongTextsOf(options.m_partFile)) {
        std::remove(options.m_partFile.c_str());
        return false;
    }
    AsmrepMeshData mesh;
    bool meshed = false;
    try {
        meshed = Mesh(options, mesh);
    } catch (const Standard_Failure& failure) {
        std::fprintf(stderr, "asmrep-mesh: the part could not be meshed (%s: %s)\n", failure.DynamicType()->Name(),
                     failure.GetMessageString());
    }
    std::remove(options.m_partFile.c_str());
    return meshed && WriteMeshFile(options.m_output, mesh);
}

// A worker for several parts, which saves a process start (and the load of
// Open CASCADE's libraries) per part: one `asmrep part` writes all their
// part files, then each is meshed as a worker of its own would mesh it, its
// number in the list told in the --written file once its mesh file is in
// place. The first part that fails ends the worker; asmrep mesh then runs
// every part not told meshed in a worker of its own, which says why.
int MeshList(const WorkerOptions& options)
{
    std::vector<std::pair<std::string, std::string>> parts;
    {
        std::ifstream in(options.m_partList, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.is_open() || in.bad() || !AsmrepReadPartList(text, parts)) {
            std::fprintf(stderr, "asmrep-mesh: %s: cannot read the list of parts\n", options.m_partList.c_str());
            return 1;
        }
    }
    std::vector<std::pair<std::string, std::string>> partFiles;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        partFiles.emplace_back(parts[k].first, options.m_partList + "-" + std::to_string(k) + ".stp");
    }
    const std::string partList = options.m_partList + "-parts";
    const std::string partWritten = options.m_partList + "-written";
    std::ofstream written(options.m_written, std::ios::binary | std::ios::app);
    bool ok = static_cast<bool>(written);
    {
        std::ofstream out(partList, std::ios::binary | std::ios::trunc);
        out << AsmrepPartListText(partFiles);
        out.close();
        ok = ok && static_cast<bool>(out);
    }
    if (ok) {
        // A part asmrep part did not write stops the list there; those it
        // wrote after it are not meshed here.
        RunAsmrepPart(options, {"--part-list", partList, "--written", partWritten});
    }
    const std::vector<bool> partsWritten = AsmrepWrittenOf(partWritten, parts.size());
    for (std::size_t k = 0; ok && k < parts.size(); ++k) {
        WorkerOptions one = options;
        one.m_qualifier = parts[k].first;
        one.m_output = parts[k].second;
        one.m_partFile = partFiles[k].second;
        ok = partsWritten[k] && MeshPartFile(one);
        if (ok) {
            written << k << '\n' << std::flush;
            ok = static_cast<bool>(written);
        }
    }
    for (const std::pair<std::string, std::string>& file : partFiles) {
        std::remove(file.second.c_str());
    }
    std::remove(partList.c_str());
    std::remove(partWritten.c_str());
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    WorkerOptions options;
    if (!ReadOptions(argc, argv, options)) {
        return 2;
    }
    if (!options.m_partList.empty()) {
        return MeshList(options);
    }
    if (!RunAsmrepPart(options, {"--output", options.m_partFile})) {
        std::remove(options.m_partFile.c_str());
        return 1;
    }
    return MeshPartFile(options) ? 0 : 1;
}
