// asmrep dedupe against Open CASCADE's reader: for shared files with parts
// of the same geometry under several names (and one without any), the
// folded file read back holds the same solids with the same volumes, boxes
// and centres, and every part instance at the same world placement, as the
// source; its products are some of the source's.
#include <algorithm>
#include <array>
#include <cctype>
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

namespace fs = std::filesystem;

namespace
{

struct Case {
    const char* m_file;
    int m_folded; // copies folded
};

const Case kCases[] = {
    {"kicad-stepup/demo.step", 5},
    {"occt-dataset/bug28454_directives.stp", 0}, // its copies are roots, which stay
    {"occt-dataset/as1_motor.step", 1},
    {"occt-dataset/trj4_pm2-ec-214.stp", 0},
};

class OcctDedupe : public ::testing::TestWithParam<Case>
{
protected:
    static void SetUpTestSuite() { Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream)); }
};

using Placement = std::array<double, 12>;

TEST_P(OcctDedupe, SameSolidsAndPlacementsAsTheSource)
{
    const Case& c = GetParam();
    const fs::path source = fs::path(ZEMB_STEP_DATA_DIR) / c.m_file;
    if (!fs::exists(source)) {
        GTEST_SKIP() << source << " is not there";
    }
    const fs::path work =
        fs::path(::testing::TempDir()) / ("occt_dedupe_" + std::to_string(std::hash<std::string>()(c.m_file)));
    fs::create_directories(work);
    const fs::path output = work / "deduped.stp";
    const AsmrepRun run = RunAsmrep({"dedupe", source.string(), output.string(), "--json"});
    ASSERT_EQ(run.m_exitStatus, 0) << run.Describe() << "\n" << run.m_stderr;
    EXPECT_NE(run.m_stdout.find("\"folded\":" + std::to_string(c.m_folded)), std::string::npos) << run.m_stdout;

    OcctStepModel before, after;
    std::string error;
    ASSERT_TRUE(before.Read(source.string(), error)) << error;
    ASSERT_TRUE(after.Read(output.string(), error)) << error;
    ShapeFigures wholeBefore = before.Whole();
    ShapeFigures wholeAfter = after.Whole();
    EXPECT_FALSE(wholeBefore.m_solids.empty());
    // Copies' own product names go with them.
    for (const std::string& name : wholeAfter.m_productNames) {
        EXPECT_TRUE(std::binary_search(wholeBefore.m_productNames.begin(), wholeBefore.m_productNames.end(), name))
            << name;
    }
    wholeAfter.m_productNames = wholeBefore.m_productNames;
    for (const std::string& difference : CompareFigures(wholeBefore, wholeAfter)) {
        ADD_FAILURE() << difference;
    }

    std::vector<Placement> placedBefore = before.LeafPlacements();
    std::vector<Placement> placedAfter = after.LeafPlacements();
    ASSERT_EQ(placedBefore.size(), placedAfter.size());
    std::sort(placedBefore.begin(), placedBefore.end());
    std::sort(placedAfter.begin(), placedAfter.end());
    for (std::size_t k = 0; k < placedBefore.size(); ++k) {
        for (std::size_t m = 0; m < 12; ++m) {
            EXPECT_NEAR(placedBefore[k][m], placedAfter[k][m], 1e-9 * (1 + std::fabs(placedBefore[k][m])))
                << "instance " << k << ", entry " << m;
        }
    }
}

// The demo board's 13 part definitions are 8 geometries: four resistors,
// two capacitors and two tantalum capacitors are copies.
TEST(OcctDedupeBom, TheDemoBoardHasEightGeometries)
{
    const fs::path source = fs::path(ZEMB_STEP_DATA_DIR) / "kicad-stepup/demo.step";
    if (!fs::exists(source)) {
        GTEST_SKIP() << source << " is not there";
    }
    const AsmrepRun run = RunAsmrep({"bom", "--identical", "--columns", "name,quantity,identical", source.string()});
    ASSERT_EQ(run.m_exitStatus, 0) << run.m_stderr;
    EXPECT_EQ(run.m_stdout, "name,quantity,identical\r\n"
                            "Pcb,1,\r\n"
                            "cap_0603_,2,cap_0603_001\r\n"
                            "dpak-to252_,1,\r\n"
                            "sot23_,1,\r\n"
                            "sod80_,1,\r\n"
                            "res_0603_003,4,res_0603_;res_0603_001;res_0603_002\r\n"
                            "led0603_,1,\r\n"
                            "c_tant_D_,2,c_tant_D_001\r\n");
}

INSTANTIATE_TEST_SUITE_P(SharedFiles, OcctDedupe, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& row) {
                             std::string name = row.param.m_file;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

} // namespace
