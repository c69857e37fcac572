// asmrep: inspects STEP assemblies, finds the files of components that were
// moved, and splits an assembly into one file per part.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "AsmrepCommon.h"
#include "AsmrepFinder.h"

#ifndef ASMREP_VERSION
#define ASMREP_VERSION "0.0.0"
#endif

namespace
{

const char* const kUsage =
    "usage: asmrep <command> [options]\n"
    "\n"
    "commands:\n"
    "  info FILE [--json] [--no-tree]\n"
    "      the assembly tree, the bill of materials and the totals\n"
    "  locate FILE [--search-path \"DIR;DIR\"] [--mode relative-then-root|root-only|root-then-relative]\n"
    "         [--old-root DIR] [--root DIR] [--listing-cache] [--trace] [--json]\n"
    "      the file found for every externally referenced component, or \"missing\"\n"
    "  split FILE OUTDIR [--ascii-names] [--jobs N] [--part-timeout SECONDS] [--json] [--links]\n"
    "        [--plan JOBS.txt] [--finish]\n"
    "      writes the assembly and one STEP file per unique part into OUTDIR\n"
    "  part FILE --qualification-name Q --output FILE\n"
    "      converts the one part whose qualifier is Q into its own file\n"
    "\n"
    "options:\n"
    "  --help       this text\n"
    "  --version    the version\n"
    "\n"
    "exit status: 0 success, 1 failure (malformed input, missing files), 2 usage error\n";

void PrintUsage(std::FILE* out)
{
    std::fputs(kUsage, out);
    std::fputs("\n", out);
    std::fputs(kAsmrepFinderOrder, out);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const std::string command = args[0];
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h" || command == "help") {
        PrintUsage(stdout);
        return kExitOk;
    }
    if (command == "--version") {
        std::printf("asmrep %s\n", ASMREP_VERSION);
        return kExitOk;
    }
    for (const std::string& arg : rest) {
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            return kExitOk;
        }
    }
    if (command == "info") {
        return AsmrepInfo(rest);
    }
    if (command == "locate") {
        return AsmrepLocate(rest);
    }
    if (command == "split") {
        return AsmrepSplit(rest);
    }
    if (command == "part") {
        return AsmrepPart(rest);
    }
    std::fprintf(stderr, "asmrep: unknown command '%s'\nusage: asmrep <command> [options] (try asmrep --help)\n",
                 command.c_str());
    return kExitUsage;
}
