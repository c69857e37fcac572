// Helpers shared by the STEP reader tests: a minimal file wrapper for
// inline fixtures and the location of the shared sample data.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace steptest
{

inline std::string wrapData(const std::string& data)
{
    return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
           "FILE_NAME('t','',(''),(''),'','','');\nFILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\nENDSEC;\nDATA;\n" +
           data + "ENDSEC;\nEND-ISO-10303-21;\n";
}

// Lines before the first data line in wrapData().
constexpr int kWrapHeaderLines = 7;

inline std::filesystem::path dataDir()
{
    if (const char* env = std::getenv("ZEMB_STEP_DATA_DIR"))
        return env;
#ifdef ZEMB_STEP_DATA_DIR
    return ZEMB_STEP_DATA_DIR;
#else
    return {};
#endif
}

} // namespace steptest
