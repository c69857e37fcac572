// asmrep merge: every external-reference assembly of the shared data, and
// split outputs of the shared files and of our examples, merged into one
// file that our reader reads back as the same tree (totals, bill of
// materials, every instance's placement) with no external reference left;
// a missing part stops the merge; the output is never one of its inputs;
// a merge that fails after writing part of its text leaves nothing.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "AsmrepTestSupport.h"
#include "ZEMBTestSupport.h"

namespace
{

namespace fs = std::filesystem;

// Each instance path of the tree (instance names from the root) with its
// placement rounded, one entry per occurrence.
void Placements(const TestJson& nodes, const std::string& path, std::multiset<std::string>& out)
{
    for (const TestJson& node : nodes.Items()) {
        std::ostringstream line;
        line << path << "/" << node["instance"].String() << " [" << node["definition"].String() << "]";
        for (const TestJson& value : node["transform"].Items()) {
            double rounded = std::round(value.Number() * 1e6) / 1e6;
            line << " " << (rounded == 0 ? 0.0 : rounded);
        }
        out.insert(line.str());
        Placements(node["children"], path + "/" + node["instance"].String(), out);
    }
}

std::map<std::string, long long> BomByName(const TestJson& info)
{
    std::map<std::string, long long> bom;
    for (const TestJson& line : info["bom"].Items()) {
        bom[line["name"].String()] += line["quantity"].Integer();
    }
    return bom;
}

// `merged` read back as `source`: the same tree, BOM and placements, in one
// file without references.
void ExpectMergedAs(const std::string& source, const std::string& merged)
{
    TestJson before;
    TestJson after;
    AsmrepRun first = RunAsmrepJson({"info", source, "--json"}, before);
    AsmrepRun second = RunAsmrepJson({"info", merged, "--json"}, after);
    ASSERT_EQ(second.m_exitStatus, 0) << second.Describe() << second.m_stderr;
    for (const char* total : {"instances", "unique_parts", "sub_assemblies", "definitions", "roots", "depth"}) {
        EXPECT_EQ(after["totals"][total].Integer(), before["totals"][total].Integer()) << total;
    }
    EXPECT_EQ(after["totals"]["files"].Integer(), 1);
    EXPECT_EQ(BomByName(after), BomByName(before));
    std::multiset<std::string> placed;
    std::multiset<std::string> expected;
    Placements(after["tree"], "", placed);
    Placements(before["tree"], "", expected);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(placed, expected);
    TestJson references;
    RunAsmrepJson({"locate", merged, "--json"}, references);
    EXPECT_EQ(references["summary"]["references"].Integer(), 0) << "no external reference is left";
}

const char* const kExternal[] = {
    "occt-dataset/xr1-tc-214/trj4_xr1-tc-214.stp",
    "occt-dataset/xr1-db-214/trj4_xr1-db-214.stp",
    "cax-if-occt-import-js/s1-c5-214/s1-c5-214.stp",
    "cax-if-occt-import-js/s1_pe_214/s1_pe_214.stp",
};

TEST(AsmrepMerge, EveryExternalReferenceAssemblyOfTheSharedData)
{
    if (!fs::is_directory(StepDataDir())) {
        GTEST_SKIP() << "no STEP data folder at " << StepDataDir();
    }
    ZEMBTempDir temp;
    for (const char* name : kExternal) {
        SCOPED_TRACE(name);
        const std::string source = StepDataDir() + "/" + name;
        const std::string merged = temp.Path() + "/" + fs::path(name).filename().string();
        AsmrepRun run = RunAsmrep({"merge", source, merged});
        ASSERT_EQ(run.m_exitStatus, 0) << run.Describe() << run.m_stderr;
        ExpectMergedAs(source, merged);
    }
}

// split, then merge, gives the source back.
TEST(AsmrepMerge, SplitThenMergeIsTheSource)
{
    std::vector<std::string> sources = {ExamplesDir() + "/car/car.stp", ExamplesDir() + "/plant/plant.stp"};
    if (fs::is_directory(StepDataDir())) {
        for (const char* name : {"cax-if-occt-import-js/as1-oc-214.stp", "occt-dataset/as1_motor.step",
                                 "occt-dataset/xr1-tc-214/trj4_xr1-tc-214.stp"}) {
            sources.push_back(StepDataDir() + "/" + name);
        }
    }
    ZEMBTempDir temp;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(sources[i]);
        const std::string out = temp.Path() + "/split" + std::to_string(i);
        TestJson manifest;
        AsmrepRun split = RunAsmrepJson({"split", sources[i], out, "--json", "--jobs", "2"}, manifest);
        ASSERT_EQ(split.m_exitStatus, 0) << split.Describe() << split.m_stderr;
        const std::string merged = temp.Path() + "/merged" + std::to_string(i) + ".stp";
        AsmrepRun run = RunAsmrep({"merge", manifest["assembly"].String(), merged});
        ASSERT_EQ(run.m_exitStatus, 0) << run.Describe() << run.m_stderr;
        ExpectMergedAs(sources[i], merged);
    }
}

// An AP203 top with an AP214 and an AP242 part: the merged file keeps the
// top's header, and the files of other schemas are named.
TEST(AsmrepMerge, FilesOfOtherSchemasAreNamed)
{
    const std::string dir = ZEMB_MIXED_SCHEMAS_DIR;
    ZEMBTempDir temp;
    const std::string out = temp.Path() + "/merged.stp";
    AsmrepRun run = RunAsmrep({"merge", dir + "/top.stp", out});
    ASSERT_EQ(run.m_exitStatus, 0) << run.Describe() << run.m_stderr;
    EXPECT_EQ(run.StderrLines(),
              std::vector<std::string>{"asmrep: warning: " + out + ": written under the schema of " + dir +
                                       "/top.stp, CONFIG_CONTROL_DESIGN; " + dir + "/bolt.stp is AUTOMOTIVE_DESIGN, " +
                                       dir + "/nut.stp is AP242_MANAGED_MODEL_BASED_3D_ENGINEERING_MIM_LF"});
    std::ifstream merged(out);
    std::string text((std::istreambuf_iterator<char>(merged)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\nFILE_SCHEMA(('CONFIG_CONTROL_DESIGN'));\n"), std::string::npos);
    EXPECT_EQ(text.find("AUTOMOTIVE_DESIGN {"), std::string::npos);
    ExpectMergedAs(dir + "/top.stp", out);

    // Files of one schema merge without a word.
    AsmrepRun same = RunAsmrep({"merge", ExamplesDir() + "/plant/plant.stp", temp.Path() + "/plant.stp"});
    EXPECT_EQ(same.m_exitStatus, 0) << same.Describe();
    EXPECT_EQ(same.m_stderr, "");
}

TEST(AsmrepMerge, AMissingPartOrAnInputAsOutputIsRefused)
{
    ZEMBTempDir temp;
    const std::string copy = temp.Path() + "/plant";
    fs::copy(ExamplesDir() + "/plant", copy, fs::copy_options::recursive);
    const std::string out = temp.Path() + "/merged.stp";

    AsmrepRun overSource = RunAsmrep({"merge", copy + "/plant.stp", copy + "/lib/valve.stp"});
    EXPECT_EQ(overSource.m_exitStatus, 1) << overSource.Describe();
    EXPECT_NE(overSource.m_stderr.find("one of the files merged"), std::string::npos) << overSource.m_stderr;

    fs::remove(copy + "/lib/valve.stp");
    AsmrepRun missing = RunAsmrep({"merge", copy + "/plant.stp", out});
    EXPECT_EQ(missing.m_exitStatus, 1) << missing.Describe();
    EXPECT_NE(missing.m_stderr.find("valve.stp is missing"), std::string::npos) << missing.m_stderr;
    EXPECT_FALSE(fs::exists(out));
}

// The text is written while it is made: a fault found after more than a
// piece of it was written leaves neither a file nor a temporary, and the
// file the output would have replaced stays as it was.
TEST(AsmrepMerge, AFaultPartWayLeavesTheOutputAsItWas)
{
    ZEMBTempDir temp;
    const std::string source = temp.Path() + "/dangling.stp";
    {
        std::ofstream out(source, std::ios::binary);
        out << "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
               "FILE_NAME('dangling.stp','2024-01-01T00:00:00',(''),(''),'','','');\n"
               "FILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\nENDSEC;\nDATA;\n"
               "#1=PRODUCT('p','p','',(#2));\n#2=PRODUCT_CONTEXT('',#3,'mechanical');\n"
               "#3=APPLICATION_CONTEXT('automotive design');\n#4=PRODUCT_DEFINITION_FORMATION('','',#1);\n"
               "#5=PRODUCT_DEFINITION('design','',#4,#6);\n"
               "#6=PRODUCT_DEFINITION_CONTEXT('part definition',#3,'design');\n";
        // Some megabytes before the entity that names what is not there.
        const int points = 60000;
        for (int i = 0; i < points; ++i) {
            out << "#" << 10 + i << "=CARTESIAN_POINT('',(" << i << ".,0.,0.));\n";
        }
        out << "#" << 10 + points << "=CARTESIAN_POINT('',(0.,0.,0.),#9);\nENDSEC;\nEND-ISO-10303-21;\n";
    }
    const std::string output = temp.Path() + "/out/merged.stp";
    fs::create_directories(temp.Path() + "/out");
    std::ofstream(output) << "before\n";

    AsmrepRun run = RunAsmrep({"merge", source, output});
    EXPECT_EQ(run.m_exitStatus, 1) << run.Describe();
    EXPECT_NE(run.m_stderr.find("refers to #9, which the merge left out"), std::string::npos) << run.m_stderr;
    std::ifstream in(output);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "before\n");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(temp.Path() + "/out")) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"merged.stp"});
}

} // namespace
