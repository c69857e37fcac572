// One part's mesh as a file of its own, for asmrep mesh --per-part: a
// binary STL, an OBJ or a GLB. STL and OBJ carry no unit and are written in
// millimetres, as slicers and mesh tools take them; the GLB is in metres
// with glTF's Y-up, like the assembly's GLB. The coordinates are the part's
// own.
#pragma once

#include <string>

#include "AsmrepMeshFile.h"

enum class AsmrepMeshFormat { Stl, Obj, Glb };

// ".stl", ".obj" or ".glb".
const char* AsmrepMeshExtension(AsmrepMeshFormat format);

// Writes `mesh`, named `name` where the format keeps a name, into `path`,
// replacing it only once it is complete. False with a one-line `error`
// that names the file.
bool AsmrepWritePartMesh(const AsmrepMeshData& mesh, const std::string& name, AsmrepMeshFormat format,
                         const std::string& path, std::string& error);
