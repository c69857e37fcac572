#include "AsmrepMeshPartFile.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "AsmrepGltfScene.h"
#include "ZEMBStepFiles.h"

namespace
{

constexpr double kMillimetres = 1000.0; // per metre, the mesh file's unit

void PutFloat(std::string& out, float value)
{
    char bytes[4];
    std::memcpy(bytes, &value, 4);
    out.append(bytes, 4); // STL is little-endian, as are the machines we build for
}

// Binary STL: an 80-byte header that does not start with "solid" (which
// readers take for the text form), the triangle count, then per triangle
// its unit normal, its three corners and a zero attribute word.
bool StlBytes(const AsmrepMeshData& mesh, std::string& out, std::string& error)
{
    const std::size_t triangles = mesh.Triangles();
    if (triangles > std::numeric_limits<std::uint32_t>::max()) {
        error = "more triangles than an STL file can count; mesh with a coarser --linear-deflection";
        return false;
    }
    out.reserve(84 + 50 * triangles);
    std::string header = "binary STL of asmrep mesh, millimetres";
    header.resize(80, ' ');
    out += header;
    const auto count = static_cast<std::uint32_t>(triangles);
    out.append(reinterpret_cast<const char*>(&count), 4);
    for (std::size_t t = 0; t < triangles; ++t) {
        double corner[3][3];
        for (int c = 0; c < 3; ++c) {
            const std::size_t vertex = mesh.m_indices[3 * t + static_cast<std::size_t>(c)];
            for (int k = 0; k < 3; ++k) {
                corner[c][k] = mesh.m_positions[3 * vertex + static_cast<std::size_t>(k)] * kMillimetres;
            }
        }
        const double u[3] = {corner[1][0] - corner[0][0], corner[1][1] - corner[0][1], corner[1][2] - corner[0][2]};
        const double v[3] = {corner[2][0] - corner[0][0], corner[2][1] - corner[0][1], corner[2][2] - corner[0][2]};
        double normal[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
        for (double& n : normal) {
            n = length > 0 ? n / length : 0.0;
        }
        for (double n : normal) {
            PutFloat(out, static_cast<float>(n));
        }
        for (const auto& point : corner) {
            for (double x : point) {
                PutFloat(out, static_cast<float>(x));
            }
        }
        out.append(2, '\0');
    }
    return true;
}

// A name on one line of an OBJ file.
std::string OneLine(const std::string& name)
{
    std::string line = name;
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = ' ';
        }
    }
    return line;
}

std::string ObjBytes(const AsmrepMeshData& mesh, const std::string& name)
{
    std::string out = "# asmrep mesh, millimetres\no " + OneLine(name) + "\n";
    char line[128];
    for (std::size_t i = 0; i + 2 < mesh.m_positions.size(); i += 3) {
        std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", mesh.m_positions[i] * kMillimetres,
                      mesh.m_positions[i + 1] * kMillimetres, mesh.m_positions[i + 2] * kMillimetres);
        out += line;
    }
    for (std::size_t i = 0; i + 2 < mesh.m_normals.size(); i += 3) {
        std::snprintf(line, sizeof line, "vn %.7g %.7g %.7g\n", static_cast<double>(mesh.m_normals[i]),
                      static_cast<double>(mesh.m_normals[i + 1]), static_cast<double>(mesh.m_normals[i + 2]));
        out += line;
    }
    for (std::size_t t = 0; t + 2 < mesh.m_indices.size(); t += 3) {
        const unsigned long long a = mesh.m_indices[t] + 1ull;
        const unsigned long long b = mesh.m_indices[t + 1] + 1ull;
        const unsigned long long c = mesh.m_indices[t + 2] + 1ull;
        std::snprintf(line, sizeof line, "f %llu//%llu %llu//%llu %llu//%llu\n", a, a, b, b, c, c);
        out += line;
    }
    return out;
}

} // namespace

const char* AsmrepMeshExtension(AsmrepMeshFormat format)
{
    switch (format) {
    case AsmrepMeshFormat::Stl: return ".stl";
    case AsmrepMeshFormat::Obj: return ".obj";
    case AsmrepMeshFormat::Glb: return ".glb";
    }
    return "";
}

bool AsmrepWritePartMesh(const AsmrepMeshData& mesh, const std::string& name, AsmrepMeshFormat format,
                         const std::string& path, std::string& error)
{
    if (format == AsmrepMeshFormat::Glb) {
        // One node that turns Z-up into Y-up and carries the mesh; a part
        // without triangles is the node alone.
        AsmrepGltfScene scene;
        AsmrepGltfScene::Node node;
        node.m_name = name;
        const double zUpToYUp[16] = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
        std::copy(std::begin(zUpToYUp), std::end(zUpToYUp), node.m_matrix);
        if (mesh.Triangles() > 0) {
            scene.m_meshes.push_back(&mesh);
            scene.m_meshNames.push_back(name);
            node.m_mesh = 0;
        }
        node.m_extras = {{"qualifier", mesh.m_qualifier}};
        scene.m_nodes.push_back(node);
        return AsmrepWriteGlb(scene, path, error);
    }
    std::string bytes;
    if (format == AsmrepMeshFormat::Obj) {
        bytes = ObjBytes(mesh, name);
    } else if (!StlBytes(mesh, bytes, error)) {
        error = path + ": " + error;
        return false;
    }
    return ZEMBStepWriteFileAtomically(path, bytes, error);
}
