// The split as a call: the command line it stands for, read and run as the
// tool does, so that the split has one implementation (AsmrepSplit.cpp).
#include "Asmrep.h"
#include "AsmrepCommandCall.h"
#include "AsmrepFinderOptions.h"
#include "AsmrepProgram.h"
#include "AsmrepSplitCaller.h"

#include <cstdio>
#include <utility>

int AsmrepRunSplit(const AsmrepSplitSettings& settings)
{
    std::vector<std::string> args{"asmrep", "split", settings.m_file, settings.m_outdir};
    if (settings.m_asciiNames) {
        args.push_back("--ascii-names");
    }
    if (settings.m_jobs > 0) {
        args.insert(args.end(), {"--jobs", std::to_string(settings.m_jobs)});
    }
    if (settings.m_partTimeout > 0) {
        char seconds[64];
        std::snprintf(seconds, sizeof seconds, "%.6f", settings.m_partTimeout);
        args.insert(args.end(), {"--part-timeout", seconds});
    }
    if (settings.m_json) {
        args.push_back("--json");
    }
    if (settings.m_links) {
        args.push_back("--links");
    }
    if (!settings.m_plan.empty()) {
        args.insert(args.end(), {"--plan", settings.m_plan});
    }
    if (settings.m_finish) {
        args.push_back("--finish");
    }
    const std::vector<std::string> finder = AsmrepFinderArguments(settings.m_finder);
    args.insert(args.end(), finder.begin(), finder.end());
    const AsmrepSplitCallerScope caller(settings);
    const AsmrepProgramScope program(settings.m_workerProgram);
    return AsmrepCallCommand(std::move(args));
}
