// Runs the committed regression inputs of one fuzz target through that
// target's own LLVMFuzzerTestOneInput, compiled into a unit test, so the
// ordinary test suite keeps every invariant the fuzzer once broke. A broken
// invariant aborts; each input runs in a child process so that the failure
// names the input.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// The files of fuzz/regressions/<target>, in name order.
inline std::vector<std::string> FuzzRegressionInputs(const std::string& target)
{
    std::vector<std::string> paths;
    const std::filesystem::path directory = std::filesystem::path(ZEMB_FUZZ_REGRESSIONS_DIR) / target;
    if (std::filesystem::is_directory(directory)) {
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            if (entry.is_regular_file()) {
                paths.push_back(entry.path().string());
            }
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

inline void ReplayFuzzRegressions(const std::string& target)
{
    const std::vector<std::string> inputs = FuzzRegressionInputs(target);
    ASSERT_FALSE(inputs.empty()) << "no regression inputs for " << target;
    for (const std::string& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EXIT(
            {
                LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << path;
    }
}
