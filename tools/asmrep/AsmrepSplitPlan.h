// asmrep split --plan: the part commands written into a file, one shell
// command a line, for the user to run elsewhere (a job runner, another
// machine) instead of the split's own workers; `split --finish` then
// checks their files.
#pragma once

#include <string>
#include <vector>

#include "AsmrepSplitManifest.h"

// Writes one `asmrep part` command for each of `todo` into `plan`: `self`
// run on `source` with `workerArguments`. Each part written down is
// "planned"; one whose qualifier cannot go on a command line is "failed"
// with the reason. False with `error` when the plan cannot be written.
bool AsmrepWriteSplitPlan(const std::string& plan, const std::string& self, const std::string& source,
                          const std::vector<std::string>& workerArguments, std::vector<AsmrepPartState*>& todo,
                          std::string& error);
