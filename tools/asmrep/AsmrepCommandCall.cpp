#include "AsmrepCommandCall.h"

#include "AsmrepCommandLine.h"

int AsmrepCallCommand(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    AsmrepRunner run;
    std::unique_ptr<CLI::App> asmrep = AsmrepCommandLine(run);
    const int status = AsmrepReadCommandLine(*asmrep, static_cast<int>(args.size()), argv.data());
    return status >= 0 ? status : run();
}
