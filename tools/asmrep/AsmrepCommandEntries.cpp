// pack, merge and report as calls: the command line each stands for, run
// by the tool's own parser with what it prints kept for the caller, so
// that each has one implementation (AsmrepPack.cpp, AsmrepMerge.cpp,
// AsmrepReport.cpp). A file named on its own that starts with "-" is
// given as "./-...", and options take their values after "=", so that such
// a name is not read as an option.
#include <utility>

#include "Asmrep.h"
#include "AsmrepCommandCall.h"
#include "AsmrepFinderOptions.h"
#include "AsmrepMessages.h"
#include "AsmrepProgram.h"

namespace
{

AsmrepCommandOutcome Call(std::vector<std::string> args, const AsmrepFinderSettings& finder,
                          const std::vector<std::string>& files)
{
    const std::vector<std::string> finderArgs = AsmrepFinderArguments(finder);
    args.insert(args.end(), finderArgs.begin(), finderArgs.end());
    for (const std::string& file : files) {
        args.push_back(!file.empty() && file[0] == '-' ? "./" + file : file);
    }
    AsmrepCapture capture;
    AsmrepCommandOutcome outcome;
    {
        const AsmrepCaptureScope scope(capture);
        outcome.m_status = AsmrepCallCommand(std::move(args));
    }
    outcome.m_output = std::move(capture.m_output);
    outcome.m_errors = std::move(capture.m_errors);
    return outcome;
}

} // namespace

AsmrepCommandOutcome AsmrepRunPack(const AsmrepPackSettings& settings)
{
    std::vector<std::string> args{"asmrep", "pack", "--json"};
    if (!settings.m_zip.empty()) {
        args.push_back("--zip=" + settings.m_zip);
    }
    if (settings.m_allowMissing) {
        args.push_back("--allow-missing");
    }
    std::vector<std::string> files{settings.m_file};
    if (!settings.m_outdir.empty()) {
        files.push_back(settings.m_outdir);
    }
    return Call(std::move(args), settings.m_finder, files);
}

AsmrepCommandOutcome AsmrepRunMerge(const AsmrepMergeSettings& settings)
{
    return Call({"asmrep", "merge", "--json"}, settings.m_finder, {settings.m_file, settings.m_output});
}

AsmrepCommandOutcome AsmrepRunReport(const AsmrepReportSettings& settings)
{
    std::vector<std::string> args{"asmrep", "report", "--output=" + settings.m_output};
    if (!settings.m_dot.empty()) {
        args.push_back("--dot=" + settings.m_dot);
    }
    if (settings.m_view) {
        args.push_back("--3d");
    }
    if (!settings.m_glb.empty()) {
        args.push_back("--glb=" + settings.m_glb);
    }
    if (!settings.m_linearDeflection.empty()) {
        args.push_back("--linear-deflection=" + settings.m_linearDeflection);
    }
    if (!settings.m_mesh.empty()) {
        args.push_back("--mesh=" + settings.m_mesh);
    }
    const AsmrepProgramScope program(settings.m_workerProgram);
    return Call(std::move(args), settings.m_finder, {settings.m_file});
}
