// asmrep rename read back by Open CASCADE's reader: shared assemblies, one
// with parts in files of its own renamed with --recursive, keep their solids
// where they were, every part instance keeps its placement, and every product
// shows its new name.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <gtest/gtest.h>

#include "AsmrepTestProcess.h"
#include "OcctStepModel.h"
#include "ZEMBTestSupport.h"

namespace fs = std::filesystem;

namespace
{

struct RenamedFile {
    const char* m_path; // under the shared data
    bool m_recursive;
};

void PrintTo(const RenamedFile& row, std::ostream* out)
{
    *out << row.m_path;
}

const RenamedFile kFiles[] = {
    {"cax-if-occt-import-js/as1-oc-214.stp", false},         {"kicad-stepup/demo.step", false},
    {"framework-laptop-13/13_5_hinge_R_assy.stp", false},    {"occt-dataset/xr1-tc-214/trj4_xr1-tc-214.stp", true},
    {"cax-if-occt-import-js/s1-c5-214/s1-c5-214.stp", true},
};

class OcctRename : public ::testing::TestWithParam<RenamedFile>
{
protected:
    void SetUp() override { Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream)); }
};

TEST_P(OcctRename, SameSolidsAndPlacementsWithTheNewNames)
{
    const RenamedFile& row = GetParam();
    const std::string source = std::string(ZEMB_STEP_DATA_DIR) + "/" + row.m_path;
    if (!fs::exists(source)) {
        GTEST_SKIP() << "no " << source;
    }
    ZEMBTempDir temp;
    const std::string output = temp.Path() + "/renamed/" + fs::path(source).filename().string();
    std::vector<std::string> args = {
        "rename", source, output, "--name-prefix", "R-", "--instance-pattern", "{name} #{position}"};
    if (row.m_recursive) {
        args.push_back("--recursive");
    }
    const AsmrepRun run = RunAsmrep(args);
    ASSERT_EQ(run.m_exitStatus, 0) << run.Describe() << run.m_stderr;

    OcctStepModel before;
    OcctStepModel after;
    std::string error;
    ASSERT_TRUE(before.Read(source, error)) << error;
    ASSERT_TRUE(after.Read(output, error)) << error;
    ShapeFigures expected = before.Whole();
    ASSERT_FALSE(expected.m_solids.empty());
    ASSERT_FALSE(expected.m_productNames.empty());
    for (std::string& name : expected.m_productNames) {
        name = "R-" + name;
    }
    std::sort(expected.m_productNames.begin(), expected.m_productNames.end());
    for (const std::string& difference : CompareFigures(expected, after.Whole())) {
        ADD_FAILURE() << difference;
    }
    const std::vector<std::array<double, 12>> placed = before.LeafPlacements();
    const std::vector<std::array<double, 12>> placedAfter = after.LeafPlacements();
    ASSERT_EQ(placed.size(), placedAfter.size());
    for (std::size_t i = 0; i < placed.size(); ++i) {
        for (std::size_t k = 0; k < 12; ++k) {
            EXPECT_NEAR(placed[i][k], placedAfter[i][k], 1e-9 * (1 + std::fabs(placed[i][k]))) << "instance " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, OcctRename, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<RenamedFile>& file) {
                             std::string name = fs::path(file.param.m_path).stem().string();
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                             return name;
                         });

} // namespace
