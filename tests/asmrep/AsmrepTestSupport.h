// Shared helpers of the asmrep tests: the data and example folders, and
// running asmrep with --json and reading its output.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AsmrepTestJson.h"
#include "AsmrepTestProcess.h"

inline std::string StepDataDir()
{
    return ZEMB_STEP_DATA_DIR;
}

inline std::string ExamplesDir()
{
    return ZEMB_EXAMPLES_DIR;
}

// Runs asmrep and parses its standard output as JSON; a parse failure is
// a test failure that shows the output.
inline AsmrepRun RunAsmrepJson(const std::vector<std::string>& args, TestJson& json)
{
    AsmrepRun run = RunAsmrep(args);
    std::string error;
    EXPECT_TRUE(TestJson::Parse(run.m_stdout, json, error))
        << error << "\nstdout: " << run.m_stdout.substr(0, 2000) << "\n"
        << run.Describe();
    return run;
}
