// The parts of asmrep split converted by its workers: one `asmrep part`
// process per part in the worker pool, and each part's status read from
// how its worker ended and whether its file is complete.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "AsmrepOutputFolder.h"
#include "AsmrepSplitManifest.h"

struct AsmrepSplitWorkers {
    std::string m_self;                   // the asmrep program
    std::string m_source;                 // the file every worker reads its part from
    std::vector<std::string> m_arguments; // for every worker: how to read the source
    int m_jobs = 1;
    double m_timeout = 0; // seconds a part may take; 0: no limit
};

// Converts each of `todo` in a worker of its own and sets its status. What
// a worker says comes back through a pipe, so no log file is left behind
// when the split is killed; a qualifier too long for a command line
// reaches its worker in a file of `folder`'s temporary area. `tick` is
// called at least once a second with the number of parts done.
void AsmrepConvertParts(const AsmrepSplitWorkers& workers, std::vector<AsmrepPartState*>& todo,
                        AsmrepOutputFolder& folder, const std::function<void(std::size_t)>& tick);
