#include "Asmrep.h"

bool AsmrepOpenAssembly(const std::string& path, AsmrepOpened& opened, std::string& error)
{
    return opened.m_finder.Open(path, ZEMBStepModelOptions(), opened.m_assembly, error);
}

bool AsmrepReadOpened(const std::string& path, AsmrepOpened& opened, AsmrepStructure& structure, std::string& error)
{
    if (!AsmrepOpenAssembly(path, opened, error)) {
        return false;
    }
    if (!AsmrepReadStructure(opened.m_finder, *opened.m_assembly.Exporter(), structure, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

bool AsmrepReadFile(const std::string& path, const AsmrepFinderSettings& settings, AsmrepStructure& structure,
                    std::string& error)
{
    AsmrepOpened opened(settings);
    return AsmrepReadOpened(path, opened, structure, error);
}
