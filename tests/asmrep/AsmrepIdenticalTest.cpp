// bom --identical and info --identical on the demo board of the shared
// data, whose thirteen parts are eight geometries: the identical column
// beside the property columns, per file over several files, and info's
// identical_to and unique_shapes in the JSON it writes as it makes it.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AsmrepTestSupport.h"

namespace
{

class AsmrepIdentical : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_demo = StepDataDir() + "/kicad-stepup/demo.step";
        if (!std::filesystem::is_regular_file(m_demo)) {
            GTEST_SKIP() << "no shared data at " << StepDataDir();
        }
    }
    std::string m_demo;
};

TEST_F(AsmrepIdentical, BomCountsEachGeometryOnceBesideThePropertyColumns)
{
    AsmrepRun run = RunAsmrep({"bom", m_demo, "--identical", "--format", "json", "--columns",
                               "qualifier,quantity,identical,volume,material"});
    ASSERT_EQ(run.m_exitStatus, 0) << run.Describe() << run.m_stderr;
    const nlohmann::json table = nlohmann::json::parse(run.m_stdout);
    const nlohmann::json& rows = table["rows"];
    ASSERT_EQ(rows.size(), 8u) << run.m_stdout;
    std::map<std::string, std::size_t> copies;
    std::uint64_t quantity = 0;
    for (const nlohmann::json& row : rows) {
        copies[row["qualifier"].get<std::string>()] = row["identical"].size();
        quantity += row["quantity"].get<std::uint64_t>();
        EXPECT_TRUE(row.contains("volume_mm3") && row.contains("material")) << row.dump();
    }
    // Four resistors, two capacitors and two tantalum capacitors are copies.
    std::multiset<std::size_t> sizes;
    for (const auto& entry : copies) {
        sizes.insert(entry.second);
    }
    EXPECT_EQ(sizes, (std::multiset<std::size_t>{0, 0, 0, 0, 0, 1, 1, 3}));
    EXPECT_EQ(quantity, 13u);

    // The default columns take identical after file; CSV joins the copies.
    AsmrepRun csv = RunAsmrep({"bom", m_demo, "--identical"});
    ASSERT_EQ(csv.m_exitStatus, 0) << csv.Describe();
    const std::vector<std::string> lines = csv.StdoutLines();
    ASSERT_EQ(lines.size(), 9u) << csv.m_stdout;
    EXPECT_EQ(lines[0], "qualifier,name,quantity,unit,file,identical\r");
    EXPECT_NE(csv.m_stdout.find(",res_0603_;res_0603_001;res_0603_002\r\n"), std::string::npos) << csv.m_stdout;
}

TEST_F(AsmrepIdentical, BomOverSeveralFilesComparesEachFile)
{
    const std::string other = ExamplesDir() + "/car/car.stp";
    AsmrepRun run = RunAsmrep({"bom", m_demo, other, m_demo, "--identical", "--columns", "qualifier,identical"});
    ASSERT_EQ(run.m_exitStatus, 0) << run.Describe() << run.m_stderr;
    const std::vector<std::string> lines = run.StdoutLines();
    EXPECT_EQ(lines.at(0), "assembly,qualifier,identical\r");
    std::map<std::string, int> rows;
    for (std::size_t k = 1; k < lines.size(); ++k) {
        ++rows[lines[k].substr(0, lines[k].find(','))];
    }
    EXPECT_EQ(rows[m_demo], 16); // eight geometries, twice
    EXPECT_GT(rows[other], 0);
    EXPECT_EQ(lines.size(), 1u + 16u + static_cast<std::size_t>(rows[other]));
}

TEST_F(AsmrepIdentical, ColumnsAndOptionsThatNeedIdentical)
{
    const struct {
        std::vector<std::string> m_args;
        std::string m_message;
    } cases[] = {
        {{"bom", m_demo, "--columns", "qualifier,identical"}, "--columns identical needs --identical"},
        {{"bom", m_demo, "--columns", "weight"}, "identical, description"},
        {{"bom", m_demo, "--identical", "--levels"}, "--levels"},
        {{"bom", m_demo, "--tolerance", "0.1"}, "--identical"},
        {{"info", m_demo, "--tolerance", "0.1"}, "--identical"},
    };
    for (const auto& c : cases) {
        AsmrepRun run = RunAsmrep(c.m_args);
        EXPECT_EQ(run.m_exitStatus, 2) << c.m_args[2] << ": " << run.Describe();
        EXPECT_NE(run.m_stderr.find(c.m_message), std::string::npos) << run.m_stderr;
        EXPECT_TRUE(run.m_stdout.empty()) << run.m_stdout;
    }
}

TEST_F(AsmrepIdentical, InfoJsonNamesTheFirstOfEachGeometry)
{
    AsmrepRun run = RunAsmrep({"info", m_demo, "--json", "--identical"});
    ASSERT_EQ(run.m_exitStatus, 0) << run.Describe() << run.m_stderr;
    // Written piece by piece, in the bytes a dump of the whole value gives.
    const nlohmann::ordered_json info = nlohmann::ordered_json::parse(run.m_stdout);
    EXPECT_EQ(info.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n", run.m_stdout);
    std::set<std::string> seen;
    std::size_t firsts = 0;
    for (const auto& entry : info["bom"]) {
        if (entry.contains("identical_to")) {
            EXPECT_EQ(seen.count(entry["identical_to"].get<std::string>()), 1u) << entry.dump();
        } else {
            ++firsts;
        }
        seen.insert(entry["qualifier"].get<std::string>());
    }
    EXPECT_EQ(info["bom"].size(), 13u);
    EXPECT_EQ(firsts, 8u);
    EXPECT_EQ(info["totals"]["unique_shapes"], 8);

    AsmrepRun plain = RunAsmrep({"info", m_demo, "--json"});
    EXPECT_EQ(plain.m_stdout.find("identical_to"), std::string::npos);
    EXPECT_EQ(plain.m_stdout.find("unique_shapes"), std::string::npos);
}

} // namespace
