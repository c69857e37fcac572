// asmrep split and asmrep part.
#include <cstdio>
#include <string>
#include <vector>

#include "AsmrepCommon.h"

int AsmrepSplit(const std::vector<std::string>&)
{
    std::fprintf(stderr, "asmrep split: not available yet\n");
    return kExitUsage;
}

int AsmrepPart(const std::vector<std::string>&)
{
    std::fprintf(stderr, "asmrep part: not available yet\n");
    return kExitUsage;
}
