// A large part healed and meshed by several processes: the asmrep-mesh
// worker reads the part file once with the reader's healing deferred, then
// forks processes that each heal and mesh one run of the part's faces. The
// read of a part is sequential, and so is Open CASCADE's healing of one
// solid, which takes most of a large part's transfer; meshing faces on
// threads shortens only the last step. Only the worker (AsmrepMeshWorker.cpp)
// calls this.
#pragma once

#include <TopoDS_Shape.hxx>

#include <functional>
#include <string>
#include <vector>

#include "AsmrepMeshFile.h"

// The reader's healing, left to the worker. Defer before the read; after
// it, Deferred() says whether the reader left the shape as the file has it.
class AsmrepDeferredHealing
{
public:
    AsmrepDeferredHealing() = default;
    AsmrepDeferredHealing(const AsmrepDeferredHealing&) = delete;
    AsmrepDeferredHealing& operator=(const AsmrepDeferredHealing&) = delete;
    // Sets the reader up to transfer shapes unhealed, recording the
    // precision and the largest tolerance it would have healed with. Once
    // per process, before the read. False, with a line on standard error,
    // when it could not: the read then heals.
    bool Defer();
    // After the read.
    ~AsmrepDeferredHealing();

    bool Deferred() const;
    double Precision() const;
    double MaxTolerance() const;
    // `shape` healed as the reader would have healed it; with `faces`,
    // what each of them became (a face, several, or nothing) in `healed`.
    TopoDS_Shape Heal(const TopoDS_Shape& shape, const std::vector<TopoDS_Shape>* faces = nullptr,
                      std::vector<TopoDS_Shape>* healed = nullptr) const;

private:
    int m_file = -1; // the resource file's descriptor
};

// Puts into `mesh` the triangles of `all`, the healed and meshed run of
// `faces` (as the unhealed shape has them), `healed` holding what each
// became.
using AsmrepCollectTriangles =
    std::function<void(const std::vector<TopoDS_Shape>& faces, const std::vector<TopoDS_Shape>& healed,
                       const TopoDS_Shape& all, AsmrepMeshData& mesh)>;

// The faces of the unhealed `shape` split into `processes` runs, each
// healed (`healing`), meshed and collected by a process of its own; their
// triangles are put into `mesh` in the order of the faces within each
// colour, the colours in the order the runs show them. `scratch` is
// a path the processes write their meshes beside. False, with a line on
// standard error, when a process failed.
bool AsmrepMeshFacesApart(const TopoDS_Shape& shape, const AsmrepDeferredHealing& healing, double deflection,
                          double angularDeflection, int processes, const std::string& scratch,
                          const AsmrepCollectTriangles& collect, AsmrepMeshData& mesh);

// The number of processes for a part of `faces` faces: one below a few
// thousand, so that a small part is healed and meshed as before.
int AsmrepFaceProcesses(int faces);
