// A command line run in-process, read by the tool's own parser, so that a
// call of Asmrep.h (split, pack, merge, report) does the work of the
// command through the command's own code.
#pragma once

#include <string>
#include <vector>

// Reads `args` ("asmrep", the command, its arguments) as main() does and
// runs the chosen command; returns its exit status, or the parser's when
// it refused the line.
int AsmrepCallCommand(std::vector<std::string> args);
