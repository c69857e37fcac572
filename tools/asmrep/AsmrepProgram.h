// The asmrep program that a command's worker processes run: split's
// `part`, mesh's `asmrep-mesh` beside it, report's mesh run for its 3D
// view. From the command line that is this process's own executable; an
// in-process caller (the Python module, whose process is the interpreter)
// names one with AsmrepProgramScope for the command it runs on its thread.
#pragma once

#include <string>

// The program to start, or "asmrep" when this process cannot name its own.
std::string AsmrepProgram();

// Makes `program` the one AsmrepProgram gives on this thread for as long as
// the object lives; an empty `program` leaves this process's own.
class AsmrepProgramScope
{
public:
    explicit AsmrepProgramScope(std::string program);
    ~AsmrepProgramScope();
    AsmrepProgramScope(const AsmrepProgramScope&) = delete;
    AsmrepProgramScope& operator=(const AsmrepProgramScope&) = delete;

private:
    std::string m_program;
    const std::string* m_previous;
};
