// What asmrep merge hands the STEP merge writer, worked out from the model
// the STEP plug-in read: each file once, told apart by its canonical path,
// and a link for every definition that stands for the product of another
// file. The merge command and the fuzzing harness's check of merges call it,
// so that both merge alike.
#pragma once

#include <string>
#include <vector>

#include "StepMergeWriter.h"
#include "ZEMBStepAssemblyModel.h"

struct AsmrepMergeInputs {
    std::vector<StepMergeSource> m_sources;
    std::vector<std::string> m_paths; // canonical, by source
    std::vector<std::string> m_names; // as the model opened them, by source
    std::vector<StepMergeLink> m_links;
    // Why not, when AsmrepMergeInputsOf fails: the referencing file and the
    // reason.
    std::string m_failedFile;
    std::string m_failure;
};

// False when a reference cannot be merged (it names a file that holds no
// product). The model must have no missing references.
bool AsmrepMergeInputsOf(const ZEMBStepAssemblyModel& model, AsmrepMergeInputs& inputs);
