// asmrep: inspects STEP assemblies, finds the files of components that were
// moved, and splits an assembly into one file per part.
#include "AsmrepCommandLine.h"

int main(int argc, char** argv)
{
    AsmrepRunner run;
    std::unique_ptr<CLI::App> asmrep = AsmrepCommandLine(run);
    int status = AsmrepReadCommandLine(*asmrep, argc, argv);
    return status >= 0 ? status : run();
}
