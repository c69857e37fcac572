#include "ZEMBStepWriting.h"

bool ZEMBStepAssemblyText(const ZEMBStepAssemblyDescription&, const std::string&, std::string&, std::string& error)
{
    error = "STEP assembly writer not available";
    return false;
}

bool ZEMBStepPartText(const StepFile&, const StepProductStructure&, std::uint64_t, const std::string&, std::string&,
                      std::string& error)
{
    error = "STEP part writer not available";
    return false;
}
