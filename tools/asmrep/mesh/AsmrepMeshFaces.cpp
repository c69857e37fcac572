#include "AsmrepMeshFaces.h"

#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Builder.hxx>
#include <Interface_Static.hxx>
#include <Message_ProgressRange.hxx>
#include <Resource_Manager.hxx>
#include <STEPControl_Controller.hxx>
#include <ShapeAlgo.hxx>
#include <ShapeAlgo_AlgoContainer.hxx>
#include <ShapeAlgo_ToolContainer.hxx>
#include <ShapeBuild_ReShape.hxx>
#include <ShapeExtend_MsgRegistrator.hxx>
#include <ShapeFix_Face.hxx>
#include <ShapeFix_Shape.hxx>
#include <ShapeFix_Solid.hxx>
#include <ShapeFix_Wire.hxx>
#include <ShapeProcess.hxx>
#include <ShapeProcess_Context.hxx>
#include <ShapeProcess_UOperator.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS_Compound.hxx>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

namespace
{

// What the reader would have healed with, as its one deferring operator
// saw it.
struct Recorded {
    bool m_called = false;
    double m_precision = 0;
    double m_maxTolerance = 0;
};
Recorded g_recorded;

constexpr const char* kOperator = "AsmrepDeferHealing";
constexpr const char* kSequence = "AsmrepRead";

// The operator the reader's shape processing runs in place of its
// healing: it records the reader's precision and leaves the shape as it is.
Standard_Boolean RecordHealing(const Handle(ShapeProcess_Context) & context, const Message_ProgressRange&)
{
    const Handle(Resource_Manager)& resources = context->ResourceManager();
    if (resources.IsNull() || !resources->Find("Runtime.Tolerance") || !resources->Find("Runtime.MaxTolerance")) {
        return Standard_False;
    }
    const double precision = resources->Real("Runtime.Tolerance");
    const double maxTolerance = resources->Real("Runtime.MaxTolerance");
    // A part file of several representations may give each its own
    // precision: the finest and the largest tolerance are kept.
    g_recorded.m_precision = g_recorded.m_called ? std::min(g_recorded.m_precision, precision) : precision;
    g_recorded.m_maxTolerance = std::max(g_recorded.m_maxTolerance, maxTolerance);
    g_recorded.m_called = true;
    return Standard_True;
}

// Heals and meshes the faces [begin, end) and writes their mesh to `file`:
// the body of one process of AsmrepMeshFacesApart. Its exit status.
int MeshRun(const std::vector<TopoDS_Shape>& faces, std::size_t begin, std::size_t end,
            const AsmrepDeferredHealing& healing, double deflection, double angularDeflection,
            const AsmrepCollectTriangles& collect, const std::string& file)
{
    try {
        TopoDS_Compound run;
        BRep_Builder builder;
        builder.MakeCompound(run);
        for (std::size_t i = begin; i < end; ++i) {
            builder.Add(run, faces[i]);
        }
        const std::vector<TopoDS_Shape> mine(faces.begin() + static_cast<std::ptrdiff_t>(begin),
                                             faces.begin() + static_cast<std::ptrdiff_t>(end));
        std::vector<TopoDS_Shape> into;
        const TopoDS_Shape healed = healing.Heal(run, &mine, &into);
        // One process per run already: no threads in it.
        BRepMesh_IncrementalMesh meshing(healed, deflection, Standard_False, angularDeflection, Standard_False);
        AsmrepMeshData mesh;
        collect(mine, into, healed, mesh);
        const std::string bytes = AsmrepEncodeMesh(mesh);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "asmrep-mesh: %s: write failed (%s)\n", file.c_str(), std::strerror(errno));
            return 1;
        }
        return 0;
    } catch (const Standard_Failure& failure) {
        std::fprintf(stderr, "asmrep-mesh: faces %zu to %zu could not be meshed (%s: %s)\n", begin + 1, end,
                     failure.DynamicType()->Name(), failure.GetMessageString());
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "asmrep-mesh: faces %zu to %zu could not be meshed (%s)\n", begin + 1, end,
                     failure.what());
    }
    return 1;
}

// The runs' meshes as one, each colour's triangles together (a run's
// mesh holds its triangles sorted by colour, its groups in that order).
bool Join(const std::vector<AsmrepMeshData>& runs, AsmrepMeshData& mesh)
{
    std::size_t vertices = 0;
    for (const AsmrepMeshData& run : runs) {
        vertices += run.m_positions.size() / 3;
    }
    if (vertices > 0xffffffffu) {
        std::fprintf(stderr, "asmrep-mesh: the part has more vertices than a mesh file holds\n");
        return false;
    }
    // Where each run's vertices start, and each of its groups' triangles.
    std::vector<std::uint32_t> bases;
    std::vector<AsmrepMeshGroup> groups;
    for (const AsmrepMeshData& run : runs) {
        bases.push_back(static_cast<std::uint32_t>(mesh.m_positions.size() / 3));
        mesh.m_positions.insert(mesh.m_positions.end(), run.m_positions.begin(), run.m_positions.end());
        mesh.m_normals.insert(mesh.m_normals.end(), run.m_normals.begin(), run.m_normals.end());
        for (const AsmrepMeshGroup& group : run.m_groups) {
            auto same = std::find_if(groups.begin(), groups.end(), [&group](const AsmrepMeshGroup& known) {
                return known.m_styled == group.m_styled &&
                       std::equal(std::begin(known.m_rgba), std::end(known.m_rgba), std::begin(group.m_rgba));
            });
            if (same == groups.end()) {
                groups.push_back(group);
                groups.back().m_triangles = 0;
            }
        }
    }
    for (AsmrepMeshGroup& group : groups) {
        for (std::size_t r = 0; r < runs.size(); ++r) {
            std::size_t first = 0; // the run's triangle where its group starts
            for (const AsmrepMeshGroup& own : runs[r].m_groups) {
                if (own.m_styled == group.m_styled &&
                    std::equal(std::begin(own.m_rgba), std::end(own.m_rgba), std::begin(group.m_rgba))) {
                    for (std::size_t i = 3 * first; i < 3 * (first + own.m_triangles); ++i) {
                        mesh.m_indices.push_back(bases[r] + runs[r].m_indices[i]);
                    }
                    group.m_triangles += own.m_triangles;
                }
                first += own.m_triangles;
            }
        }
    }
    mesh.m_groups = groups;
    return true;
}

bool Waited(pid_t child)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "asmrep-mesh: a process meshing the part's faces was killed by signal %d\n",
                     WTERMSIG(status));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

bool AsmrepDeferredHealing::Defer()
{
    STEPControl_Controller::Init();
    static const bool registered = ShapeProcess::RegisterOperator(kOperator, new ShapeProcess_UOperator(RecordHealing));
    if (!registered) {
        std::fprintf(stderr, "asmrep-mesh: the deferred healing could not be set up\n");
        return false;
    }
    // Open CASCADE reads a resource file NAME from the folder that the
    // environment variable CSF_NAMEDefaults names. This one is a file in
    // memory, /proc/self/fd/N, so that a worker killed at its timeout
    // leaves nothing behind (and a folder whose name starts with a dot, as
    // the mesh run's temporary area does, would not be found).
    const int file = ::memfd_create("asmrep-mesh-healing", MFD_CLOEXEC);
    if (file < 0) {
        std::fprintf(stderr, "asmrep-mesh: cannot make the healing's resource file (%s)\n", std::strerror(errno));
        return false;
    }
    m_file = file;
    const std::string text = std::string(kSequence) + ".exec.op : " + kOperator + "\n";
    if (::write(file, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        std::fprintf(stderr, "asmrep-mesh: cannot write the healing's resource file (%s)\n", std::strerror(errno));
        return false;
    }
    const std::string name = std::to_string(file);
    ::setenv(("CSF_" + name + "Defaults").c_str(), "/proc/self/fd", 1);
    Interface_Static::SetCVal("read.step.resource.name", name.c_str());
    Interface_Static::SetCVal("read.step.sequence", kSequence);
    return true;
}

AsmrepDeferredHealing::~AsmrepDeferredHealing()
{
    if (m_file >= 0) {
        ::close(m_file);
    }
}

bool AsmrepDeferredHealing::Deferred() const
{
    return m_file >= 0 && g_recorded.m_called;
}

double AsmrepDeferredHealing::Precision() const
{
    return g_recorded.m_precision;
}

double AsmrepDeferredHealing::MaxTolerance() const
{
    return g_recorded.m_maxTolerance;
}

TopoDS_Shape AsmrepDeferredHealing::Heal(const TopoDS_Shape& shape, const std::vector<TopoDS_Shape>* faces,
                                         std::vector<TopoDS_Shape>* healed) const
{
    // As the reader heals when its resources name no other processing.
    Handle(ShapeFix_Shape) fix = ShapeAlgo::AlgoContainer()->ToolContainer()->FixShape();
    fix->Init(shape);
    fix->SetMsgRegistrator(new ShapeExtend_MsgRegistrator);
    fix->SetPrecision(Precision());
    fix->SetMaxTolerance(MaxTolerance());
    fix->FixFaceTool()->FixWireTool()->FixSameParameterMode() = Standard_False;
    fix->FixSolidTool()->CreateOpenSolidMode() = Standard_False;
    fix->Perform();
    const TopoDS_Shape result = fix->Shape();
    if (faces != nullptr && healed != nullptr) {
        healed->clear();
        for (const TopoDS_Shape& face : *faces) {
            healed->push_back(result.IsNull() ? face : fix->Context()->Apply(face));
        }
    }
    return result.IsNull() ? shape : result;
}

bool AsmrepMeshFacesApart(const TopoDS_Shape& shape, const AsmrepDeferredHealing& healing, double deflection,
                          double angularDeflection, int processes, const std::string& scratch,
                          const AsmrepCollectTriangles& collect, AsmrepMeshData& mesh)
{
    std::vector<TopoDS_Shape> faces;
    for (TopExp_Explorer explorer(shape, TopAbs_FACE); explorer.More(); explorer.Next()) {
        faces.push_back(explorer.Current());
    }
    const std::size_t runs = std::max<std::size_t>(1, std::min<std::size_t>(faces.size(), processes));
    std::vector<pid_t> children;
    std::vector<std::string> files;
    const pid_t parent = ::getpid();
    std::fflush(nullptr);
    bool ok = true;
    for (std::size_t run = 0; run < runs; ++run) {
        // Runs of neighbouring faces (files list a solid's faces mostly in
        // order), so that few edges are meshed by two processes.
        const std::size_t begin = faces.size() * run / runs;
        const std::size_t end = faces.size() * (run + 1) / runs;
        const std::string file = scratch + "." + std::to_string(run) + ".faces";
        const pid_t child = ::fork();
        if (child < 0) {
            std::fprintf(stderr, "asmrep-mesh: cannot start a process for the part's faces (%s)\n",
                         std::strerror(errno));
            ok = false;
            break;
        }
        if (child == 0) {
            // Stopped with the worker when the mesh run stops it at its
            // timeout.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) {
                std::_Exit(1);
            }
            std::_Exit(MeshRun(faces, begin, end, healing, deflection, angularDeflection, collect, file));
        }
        children.push_back(child);
        files.push_back(file);
    }
    for (pid_t child : children) {
        ok = Waited(child) && ok;
    }
    std::vector<AsmrepMeshData> meshes(files.size());
    for (std::size_t run = 0; run < files.size(); ++run) {
        if (ok) {
            std::ifstream in(files[run], std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::string error;
            if (!AsmrepDecodeMesh(bytes, meshes[run], error)) {
                std::fprintf(stderr, "asmrep-mesh: %s: %s\n", files[run].c_str(), error.c_str());
                ok = false;
            }
        }
        std::remove(files[run].c_str());
    }
    return ok && Join(meshes, mesh);
}

int AsmrepFaceProcesses(int faces)
{
    // About 0.4 ms of healing and 0.2 ms of meshing a face: a process
    // (its start and its copy of the pages it touches) pays for itself
    // from some hundred faces on; past eight the read decides.
    constexpr int kFewest = 2000;
    constexpr int kFacesEach = 500;
    constexpr int kMost = 8;
    if (faces < kFewest) {
        return 1;
    }
    const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::min({kMost, faces / kFacesEach, processors});
}
