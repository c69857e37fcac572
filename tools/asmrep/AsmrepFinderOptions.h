// The command-line face of the finder: the options every reading command
// registers (AsmrepInfo.cpp, AsmrepLocate.cpp, AsmrepSplit.cpp and the
// others call AsmrepAddFinderOptions), and the same settings written back
// as arguments for the `part` workers that split starts. The finder itself
// (AsmrepFinder.h) knows nothing of the command line.
#pragma once

#include <string>
#include <vector>

#include "AsmrepCommandLine.h"
#include "AsmrepCommon.h"
#include "AsmrepFinder.h"

// Where a referenced file is looked for, in order, for the help texts.
extern const char* const kAsmrepFinderOrder;

// Registers the options every reading command accepts on `command`; the
// parse fills `settings`, which must outlive the command line.
void AsmrepAddFinderOptions(CLI::App& command, AsmrepFinderSettings& settings);
// The finder's mode of a --mode name (relative-then-root, root-only,
// root-then-relative), or -1, for front ends that take the same names.
int AsmrepFinderModeOf(const std::string& name);
// The same settings as command-line arguments, for worker processes.
std::vector<std::string> AsmrepFinderArguments(const AsmrepFinderSettings& settings);
// The arguments of workers that read the source of `assembly` again (the
// parts of split and mesh): `settings`, with the code page this run
// detected in place of "auto", for a worker that reads only its part's
// slice has fewer names to tell it by.
std::vector<std::string> AsmrepWorkerFinderArguments(const AsmrepFinderSettings& settings,
                                                     const AsmrepAssembly& assembly);
