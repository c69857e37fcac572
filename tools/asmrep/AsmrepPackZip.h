// The zip archive asmrep pack writes of its files (AsmrepPackZip.cpp),
// beside or instead of OUTDIR. Only AsmrepPack.cpp calls it.
#pragma once

#include <string>
#include <vector>

#include "AsmrepPackLayout.h"

// Writes `files` and the report below `top` in a zip archive, whole or not
// at all; false with `error` naming the archive otherwise. libzip is loaded
// here, the first time an archive is written.
bool AsmrepWriteZip(const std::string& archive, const std::string& top, const std::vector<AsmrepPackedFile>& files,
                    const std::string& reportName, const std::string& report, std::string& error);
