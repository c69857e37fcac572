// Runs an asmrep command inside the test's own process, through the
// library's command line, with standard output and standard error caught
// in temporary files: what a process shows (its streams and exit status)
// without starting one. Not for commands that start workers (split) or
// that wait on their input.
#pragma once

#include <string>
#include <vector>

#include "AsmrepTestProcess.h"

// Runs `args` (without the program's name) as asmrep would.
AsmrepRun RunInProcess(const std::vector<std::string>& args);
