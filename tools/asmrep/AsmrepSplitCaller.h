// What an in-process caller of AsmrepRunSplit adds to the split command:
// the program its workers run, a progress callback and a quiet standard
// output. AsmrepRunSplit sets it for the one command line it runs, on its
// own thread; the split command reads it, and finds none when run from
// asmrep's own command line.
#pragma once

#include "Asmrep.h"

// The caller's settings of the split running on this thread, or nullptr.
const AsmrepSplitSettings* AsmrepSplitCaller();

// Makes `settings` the caller's for as long as the object lives.
class AsmrepSplitCallerScope
{
public:
    explicit AsmrepSplitCallerScope(const AsmrepSplitSettings& settings);
    ~AsmrepSplitCallerScope();
    AsmrepSplitCallerScope(const AsmrepSplitCallerScope&) = delete;
    AsmrepSplitCallerScope& operator=(const AsmrepSplitCallerScope&) = delete;

private:
    const AsmrepSplitSettings* m_previous;
};
