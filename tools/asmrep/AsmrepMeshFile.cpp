#include "AsmrepMeshFile.h"

#include <cstring>

namespace
{

// A file of the first layout, without colours, reads as none: a rerun
// meshes its part again.
const char kMagic[] = "asmrep mesh 2\n";
const char kEnd[] = "end\n";

template <typename T>
void Put(std::string& out, const T& value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
void PutAll(std::string& out, const std::vector<T>& values)
{
    Put(out, static_cast<std::uint64_t>(values.size()));
    out.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

// Reads forward through the bytes; every read checks that they hold it.
class Reader
{
public:
    explicit Reader(const std::string& bytes) : m_bytes(bytes) {}

    bool Literal(const char* text)
    {
        const std::size_t size = std::strlen(text);
        if (m_bytes.size() - m_at < size || m_bytes.compare(m_at, size, text) != 0) {
            return false;
        }
        m_at += size;
        return true;
    }

    template <typename T>
    bool Get(T& value)
    {
        if (m_bytes.size() - m_at < sizeof value) {
            return false;
        }
        std::memcpy(&value, m_bytes.data() + m_at, sizeof value);
        m_at += sizeof value;
        return true;
    }

    template <typename T>
    bool GetAll(std::vector<T>& values)
    {
        std::uint64_t count = 0;
        if (!Get(count) || count > (m_bytes.size() - m_at) / sizeof(T)) {
            return false;
        }
        values.resize(static_cast<std::size_t>(count));
        std::memcpy(values.data(), m_bytes.data() + m_at, values.size() * sizeof(T));
        m_at += values.size() * sizeof(T);
        return true;
    }

    bool GetText(std::string& text)
    {
        std::vector<char> chars;
        if (!GetAll(chars)) {
            return false;
        }
        text.assign(chars.begin(), chars.end());
        return true;
    }

    bool AtEnd() const { return m_at == m_bytes.size(); }
    std::size_t Left() const { return m_bytes.size() - m_at; }

private:
    const std::string& m_bytes;
    std::size_t m_at = 0;
};

bool ReadGroups(Reader& reader, std::vector<AsmrepMeshGroup>& groups)
{
    std::uint64_t count = 0;
    // Each run takes 21 bytes; the count cannot promise more than are left.
    if (!reader.Get(count) || count > reader.Left() / 21) {
        return false;
    }
    groups.resize(static_cast<std::size_t>(count));
    for (AsmrepMeshGroup& group : groups) {
        std::uint8_t styled = 0;
        for (float& value : group.m_rgba) {
            if (!reader.Get(value)) {
                return false;
            }
        }
        if (!reader.Get(styled) || styled > 1 || !reader.Get(group.m_triangles)) {
            return false;
        }
        group.m_styled = styled == 1;
    }
    return true;
}

} // namespace

std::string AsmrepEncodeMesh(const AsmrepMeshData& mesh)
{
    std::string out(kMagic);
    PutAll(out, std::vector<char>(mesh.m_qualifier.begin(), mesh.m_qualifier.end()));
    PutAll(out, std::vector<char>(mesh.m_settings.begin(), mesh.m_settings.end()));
    Put(out, mesh.m_linearDeflection);
    Put(out, mesh.m_angularDeflection);
    PutAll(out, mesh.m_positions);
    PutAll(out, mesh.m_normals);
    PutAll(out, mesh.m_indices);
    Put(out, static_cast<std::uint64_t>(mesh.m_groups.size()));
    for (const AsmrepMeshGroup& group : mesh.m_groups) {
        for (float value : group.m_rgba) {
            Put(out, value);
        }
        Put(out, static_cast<std::uint8_t>(group.m_styled ? 1 : 0));
        Put(out, group.m_triangles);
    }
    out += kEnd;
    return out;
}

bool AsmrepDecodeMesh(const std::string& bytes, AsmrepMeshData& mesh, std::string& error)
{
    Reader reader(bytes);
    if (!reader.Literal(kMagic)) {
        error = "not a mesh file";
        return false;
    }
    if (!reader.GetText(mesh.m_qualifier) || !reader.GetText(mesh.m_settings) || !reader.Get(mesh.m_linearDeflection) ||
        !reader.Get(mesh.m_angularDeflection) || !reader.GetAll(mesh.m_positions) || !reader.GetAll(mesh.m_normals) ||
        !reader.GetAll(mesh.m_indices) || !ReadGroups(reader, mesh.m_groups) || !reader.Literal(kEnd) ||
        !reader.AtEnd()) {
        error = "the mesh file is incomplete";
        return false;
    }
    const std::size_t vertices = mesh.m_positions.size() / 3;
    if (mesh.m_positions.size() % 3 != 0 || mesh.m_normals.size() != mesh.m_positions.size() ||
        mesh.m_indices.size() % 3 != 0) {
        error = "the mesh file's arrays do not match";
        return false;
    }
    std::uint64_t grouped = 0;
    for (const AsmrepMeshGroup& group : mesh.m_groups) {
        grouped += group.m_triangles;
    }
    if (grouped != mesh.Triangles()) {
        error = "the mesh file's colours do not cover its triangles";
        return false;
    }
    for (std::uint32_t index : mesh.m_indices) {
        if (index >= vertices) {
            error = "a triangle of the mesh file names a vertex it does not have";
            return false;
        }
    }
    return true;
}
