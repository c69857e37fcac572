// Shared helpers of the asmrep tests: the data and example folders, and
// running asmrep with --json and reading its output.
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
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

// Every byte of the file at `path` ("" when it cannot be read).
inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every STEP file of the shared data folder, relative to it and sorted; a
// single empty name when the folder is not there, for a parameterised test
// to skip on.
inline std::vector<std::string> StepDataFiles()
{
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    std::error_code error;
    if (!fs::is_directory(StepDataDir(), error)) {
        return {std::string()};
    }
    for (const auto& entry : fs::recursive_directory_iterator(StepDataDir(), error)) {
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (entry.is_regular_file() && (extension == ".stp" || extension == ".step")) {
            files.push_back(fs::relative(entry.path(), StepDataDir()).generic_string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A test name made of a StepDataFiles entry: every character that may not
// stand in a name becomes '_'; the empty entry is "absent".
inline std::string FileTestName(const ::testing::TestParamInfo<std::string>& info)
{
    std::string name = info.param.empty() ? std::string("absent") : info.param;
    for (char& c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            c = '_';
        }
    }
    return name;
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
