// The triangles each part got in a mesh run, read from the manifest that
// asmrep mesh writes beside its output, so that info and report can show
// the mesh cost of each bill-of-materials line. The commands read it once
// and look parts up by qualifier.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

class AsmrepMeshCounts
{
public:
    // Reads the manifest at `path`. False, with a one-line message in
    // `error`, when it cannot be read or is not a manifest of asmrep mesh.
    bool Read(const std::string& path, std::string& error);

    // The triangles of the part of `qualifier`; none when the run did not
    // mesh it or does not name it.
    std::optional<std::uint64_t> Triangles(const std::string& qualifier) const;

    // "" when the run meshed `file`; else the message of the warning that
    // it meshed another one (the figures of parts of the same qualifier
    // are still shown).
    std::string OtherSource(const std::string& file) const;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::string m_source;
    std::unordered_map<std::string, std::uint64_t> m_triangles;
};
