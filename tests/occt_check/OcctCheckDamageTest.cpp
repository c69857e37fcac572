// The outside reader's check must see a damaged split: the output of
// asmrep split on a sample assembly, damaged one way per row, is compared
// with its source by zemb_occt_check --compare, which must report the
// difference where it is and exit 1. The undamaged output must pass.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "AsmrepTestProcess.h"
#include "ZEMBTestSupport.h"

namespace fs = std::filesystem;

namespace
{

const std::string kSource = std::string(ZEMB_STEP_DATA_DIR) + "/cax-if-occt-import-js/as1-oc-214.stp";

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Removes the file's first solid: its entity and its place in the list of
// items that held it, so the file stays well formed.
void RemoveFirstSolid(const fs::path& file)
{
    std::string text = ReadText(file);
    std::smatch solid;
    ASSERT_TRUE(std::regex_search(text, solid, std::regex("(^|\n)#([0-9]+)=MANIFOLD_SOLID_BREP[^;]*;")));
    std::string id = solid[2];
    text.erase(static_cast<std::size_t>(solid.position(0)) + solid[1].length(),
               static_cast<std::size_t>(solid.length(0) - solid[1].length()));
    std::string emptied = std::regex_replace(text, std::regex(",#" + id + "([,)])"), "$1");
    emptied = std::regex_replace(emptied, std::regex("\\(#" + id + ","), "(");
    ASSERT_NE(emptied, text) << "no reference to #" << id;
    WriteText(file, emptied);
}

// Leaves the header and an empty data section.
void RemoveBody(const fs::path& file)
{
    std::string text = ReadText(file);
    std::size_t data = text.find("DATA;");
    ASSERT_NE(data, std::string::npos);
    WriteText(file, text.substr(0, data) + "DATA;\nENDSEC;\nEND-ISO-10303-21;\n");
}

void RenameProduct(const fs::path& file)
{
    std::string text = ReadText(file);
    std::string renamed = std::regex_replace(text, std::regex("PRODUCT\\('plate','plate'"), "PRODUCT('plate','slab'");
    ASSERT_NE(renamed, text);
    WriteText(file, renamed);
}

struct DamageRow {
    const char* m_name;
    const char* m_file; // in the split output folder
    std::function<void(const fs::path&)> m_damage;
    const char* m_reported; // a line of the report must hold this
};

void PrintTo(const DamageRow& row, std::ostream* out)
{
    *out << row.m_name;
}

// nut.stp holds the nut placed 8 times in the assembly.
const DamageRow kRows[] = {
    {"PartLostItsSolid", "plate.stp", RemoveFirstSolid, "plate.stp (part 'plate'): solids: 1 in the source, 0"},
    {"PartLostItsSolidSeenInTheWhole", "plate.stp", RemoveFirstSolid,
     "as1-oc-214.stp (the whole assembly): solids: 18 in the source, 17 in the output"},
    {"PartFileWithoutBody", "nut.stp", RemoveBody, "solids: 18 in the source, 10 in the output"},
    {"ProductRenamedInTheAssembly", "as1-oc-214.stp", RenameProduct, "product names only in the output: 'slab'"},
};

class OcctCheckDamage : public ::testing::TestWithParam<DamageRow>
{
protected:
    static void SetUpTestSuite()
    {
        if (!fs::exists(kSource)) {
            return;
        }
        s_split = new ZEMBTempDir();
        AsmrepRun split = RunProgram({ASMREP_PATH, "split", kSource, s_split->Path() + "/out"});
        ASSERT_EQ(split.m_exitStatus, 0) << split.Describe();
    }
    static void TearDownTestSuite()
    {
        delete s_split;
        s_split = nullptr;
    }
    void SetUp() override
    {
        if (!fs::exists(kSource)) {
            GTEST_SKIP() << "no sample file at " << kSource;
        }
    }
    // A fresh copy of the split output to damage.
    std::string Copy(const ZEMBTempDir& into) const
    {
        std::string copy = into.Path() + "/out";
        fs::copy(s_split->Path() + "/out", copy, fs::copy_options::recursive);
        return copy;
    }
    static AsmrepRun Compare(const std::string& folder)
    {
        return RunProgram({OCCT_CHECK_PATH, kSource, folder, "--compare"});
    }

    static ZEMBTempDir* s_split;
};

ZEMBTempDir* OcctCheckDamage::s_split = nullptr;

TEST_F(OcctCheckDamage, UndamagedSplitAgrees)
{
    ZEMBTempDir work;
    AsmrepRun run = Compare(Copy(work));
    EXPECT_EQ(run.m_exitStatus, 0) << run.m_stdout << run.Describe();
}

TEST_P(OcctCheckDamage, DifferenceReported)
{
    const DamageRow& row = GetParam();
    ZEMBTempDir work;
    std::string folder = Copy(work);
    row.m_damage(fs::path(folder) / row.m_file);
    AsmrepRun run = Compare(folder);
    EXPECT_EQ(run.m_exitStatus, 1) << row.m_name << "\n" << run.m_stdout << run.Describe();
    EXPECT_NE(run.m_stdout.find(row.m_reported), std::string::npos)
        << row.m_name << ": expected a line with \"" << row.m_reported << "\" in\n"
        << run.m_stdout;
}

INSTANTIATE_TEST_SUITE_P(Rows, OcctCheckDamage, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<DamageRow>& row) { return row.param.m_name; });

TEST(OcctCheck, AbsentSourceIsSkipped)
{
    ZEMBTempDir work;
    AsmrepRun run = RunProgram({OCCT_CHECK_PATH, work.Path() + "/absent.stp", work.Path(), "--compare"});
    EXPECT_EQ(run.m_exitStatus, 77) << run.Describe();
}

} // namespace
