#include "AsmrepMeshCounts.h"

#include <fstream>
#include <sstream>

#include "AsmrepJson.h"
#include "ZEMBStepFiles.h"

bool AsmrepMeshCounts::Read(const std::string& path, std::string& error)
{
    m_path = path;
    m_source.clear();
    m_triangles.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot read the mesh manifest";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        error = path + ": cannot read the mesh manifest";
        return false;
    }
    const AsmrepJson manifest = AsmrepJson::parse(text.str(), nullptr, false);
    const auto refused = [&](const std::string& why) {
        error = path + ": not a manifest of asmrep mesh (" + why + ")";
        m_triangles.clear();
        return false;
    };
    if (manifest.is_discarded()) {
        return refused("not JSON");
    }
    if (!manifest.is_object() || !manifest.contains("source") || !manifest["source"].is_string() ||
        !manifest.contains("parts") || !manifest["parts"].is_array()) {
        return refused("no \"source\" and \"parts\"");
    }
    m_source = manifest["source"].get<std::string>();
    for (const AsmrepJson& part : manifest["parts"]) {
        if (!part.is_object() || !part.contains("qualifier") || !part["qualifier"].is_string()) {
            return refused("a part without a qualifier");
        }
        const auto status = part.find("status");
        if (status == part.end() || *status != "meshed") {
            continue;
        }
        const auto triangles = part.find("triangles");
        if (triangles == part.end() || !triangles->is_number_unsigned()) {
            return refused("a meshed part without its triangles");
        }
        m_triangles.emplace(part["qualifier"].get<std::string>(), triangles->get<std::uint64_t>());
    }
    return true;
}

std::optional<std::uint64_t> AsmrepMeshCounts::Triangles(const std::string& qualifier) const
{
    const auto found = m_triangles.find(qualifier);
    if (found == m_triangles.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::string AsmrepMeshCounts::OtherSource(const std::string& file) const
{
    // The manifest keeps the source as it was given, which may be spelt
    // otherwise from here (another folder, a link) and still be this file.
    if (m_source == file || ZEMBStepSameFile(m_source, file)) {
        return std::string();
    }
    return "the mesh run read " + m_source + ", not " + file + ": triangles shown for the parts of the same qualifier";
}
