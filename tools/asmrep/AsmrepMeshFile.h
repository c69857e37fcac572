// The mesh file of one part: what an asmrep-mesh worker writes and asmrep
// mesh reads back to build the glTF file. Positions in metres and unit
// normals, one vertex each, in the part's own coordinates; triangles as
// vertex indices, counter-clockwise seen from outside, in runs of one
// colour each (the faces' colours as the file styles them). A small binary file
// of our own, read and written by this standard-library code on both sides,
// so that the tool itself needs no mesher and the worker no glTF writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A run of consecutive triangles that show one colour.
struct AsmrepMeshGroup {
    // Linear red, green and blue, and alpha (1 opaque), each 0 to 1; all
    // left at 0 when the file gives the faces no colour.
    float m_rgba[4] = {0, 0, 0, 0};
    bool m_styled = false;
    std::uint32_t m_triangles = 0;
};

struct AsmrepMeshData {
    std::string m_qualifier; // the part it is the mesh of
    // The deflection options it was made with, as asmrep mesh words them:
    // a rerun with other options meshes the part again.
    std::string m_settings;
    double m_linearDeflection = 0;        // as used, in metres
    double m_angularDeflection = 0;       // as used, in radians
    std::vector<float> m_positions;       // x, y, z per vertex
    std::vector<float> m_normals;         // x, y, z per vertex
    std::vector<std::uint32_t> m_indices; // three per triangle
    // The triangles in order, one colour per run; together they are all
    // the triangles (none when there are none).
    std::vector<AsmrepMeshGroup> m_groups;

    std::size_t Triangles() const { return m_indices.size() / 3; }
};

// The file's bytes for `mesh`.
std::string AsmrepEncodeMesh(const AsmrepMeshData& mesh);
// Reads `bytes` into `mesh`. False with a one-line `error` when they are not
// a complete mesh file (a worker stopped while writing leaves none, for it
// renames the file into place, but a file of another program may be there)
// or an index points past the vertices or the colour runs do not cover the
// triangles.
bool AsmrepDecodeMesh(const std::string& bytes, AsmrepMeshData& mesh, std::string& error);
