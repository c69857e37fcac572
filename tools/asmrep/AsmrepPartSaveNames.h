// The library's save-path rules for part files that asmrep writes itself
// (pack's parts/ folder, mesh --per-part), as the split's writer applies
// them: a file named after the part's stored name, in the folder of the
// document the names are made for, unique ignoring case and clear of the
// names reserved.
#pragma once

#include <filesystem>
#include <string>

#include "ZEMBDefaultAssemblyImporter.h"

class AsmrepPartSaveNames : public ZEMBDefaultAssemblyImporter
{
public:
    explicit AsmrepPartSaveNames(ZEMBDocument& document) : ZEMBDefaultAssemblyImporter(document) {}
    // Keeps `path` (without extension) from being handed out.
    void Reserve(const std::filesystem::path& path)
    {
        m_usedSavePaths.Add(ZEMBFilePath(ZEMBString(path.string().c_str())));
    }
    // Keeps the name of the assembly file `assemblyFile` (without its
    // extension) from being handed out, as the split's writer does.
    void ReserveAssemblyName(const std::string& assemblyFile)
    {
        const ZEMBFilePath assembly(ZEMBString(assemblyFile.c_str()), false);
        m_usedSavePaths.Add(ZEMBFilePath(assembly.GetNameWithoutLastExtension(), true).ResolveAgainst(assembly));
    }
};
