// Two different parts stored in files of the same name in two folders
// (tests/data/same_name_parts: a/bolt.stp and b/bolt.stp, written by one
// exporter, so with the same product id and the same entity numbers, but
// boxes of other sizes). Every command must keep them apart: info and bom
// give each a qualifier of its own, split and part write each from its own
// file, merge keeps both solids, pack keeps both files and their
// qualifiers, diff names the one that changed. The name the two shared
// before their folder was part of it is refused, naming both.
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "AsmrepTestSupport.h"
#include "ZEMBTestSupport.h"

namespace fs = std::filesystem;

namespace
{

const std::string kFixture = std::string(ZEMB_SAME_NAME_PARTS_DIR);
const std::string kSharedName = "bolt@bolt.stp#13";

// The edge lengths of the boxes a STEP text holds (its VECTOR magnitudes):
// {5, 6, 70} for a's bolt, {10, 20, 30} for b's.
std::multiset<double> BoxEdges(const std::string& text)
{
    std::multiset<double> edges;
    static const std::regex vector("VECTOR\\('[^']*',#[0-9]+,([-+0-9.Ee]+)\\)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), vector); it != std::sregex_iterator(); ++it) {
        edges.insert(std::stod((*it)[1].str()));
    }
    return edges;
}

std::set<double> DistinctEdges(const std::string& text)
{
    const std::multiset<double> all = BoxEdges(text);
    return std::set<double>(all.begin(), all.end());
}

const std::set<double> kBoxOfA = {5, 6, 70};
const std::set<double> kBoxOfB = {10, 20, 30};

class SameNamedFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::copy(kFixture, m_temp.Path() + "/src", fs::copy_options::recursive);
        m_top = m_temp.Path() + "/src/top.stp";
    }

    // Qualifier -> the file the part is stored in, relative to the top's
    // folder, as info --json reports them.
    std::map<std::string, std::string> QualifiersByStorage(const std::string& top)
    {
        TestJson info;
        AsmrepRun run = RunAsmrepJson({"info", top, "--json", "--no-tree"}, info);
        EXPECT_EQ(run.m_exitStatus, 0) << run.Describe();
        std::map<std::string, std::string> byStorage;
        for (const TestJson& part : info["bom"].Items()) {
            const std::string storage =
                fs::relative(part["storage"].String(), fs::path(top).parent_path()).generic_string();
            EXPECT_TRUE(byStorage.emplace(storage, part["qualifier"].String()).second) << storage;
        }
        return byStorage;
    }

    ZEMBTempDir m_temp;
    std::string m_top;
};

TEST_F(SameNamedFiles, EachPartHasAQualifierOfItsOwnWithItsFolder)
{
    const std::map<std::string, std::string> qualifiers = QualifiersByStorage(m_top);
    const std::map<std::string, std::string> expected = {{"a/bolt.stp", "bolt@a/bolt.stp#13"},
                                                         {"b/bolt.stp", "bolt@b/bolt.stp#13"}};
    EXPECT_EQ(qualifiers, expected);
}

TEST_F(SameNamedFiles, SplitWritesEachPartFromItsOwnFileAndMergeKeepsBoth)
{
    const std::string out = m_temp.Path() + "/out";
    AsmrepRun split = RunAsmrep({"split", m_top, out, "--jobs", "2"});
    ASSERT_EQ(split.m_exitStatus, 0) << split.Describe();
    TestJson manifest;
    std::string error;
    ASSERT_TRUE(TestJson::Parse(ReadWholeFile(out + "/top.manifest.json"), manifest, error)) << error;
    ASSERT_EQ(manifest["parts"].Size(), 2u);
    std::set<std::string> qualifiers;
    for (const TestJson& part : manifest["parts"].Items()) {
        const std::string& storage = part["storage"].String();
        SCOPED_TRACE(storage);
        EXPECT_EQ(part["status"].String(), "written");
        qualifiers.insert(part["qualifier"].String());
        EXPECT_EQ(DistinctEdges(ReadWholeFile(out + "/" + part["file"].String())),
                  DistinctEdges(ReadWholeFile(storage)));
    }
    EXPECT_EQ(qualifiers.size(), 2u);

    // Merged back, from the split and from the source: one solid of each.
    for (const std::string& input : {out + "/top.stp", m_top}) {
        SCOPED_TRACE(input);
        const std::string merged = m_temp.Path() + "/merged-" + fs::path(input).parent_path().filename().string();
        AsmrepRun merge = RunAsmrep({"merge", input, merged + ".stp"});
        ASSERT_EQ(merge.m_exitStatus, 0) << merge.Describe();
        std::multiset<double> both = BoxEdges(ReadWholeFile(kFixture + "/a/bolt.stp"));
        const std::multiset<double> ofB = BoxEdges(ReadWholeFile(kFixture + "/b/bolt.stp"));
        both.insert(ofB.begin(), ofB.end());
        EXPECT_EQ(BoxEdges(ReadWholeFile(merged + ".stp")), both);
    }
}

TEST_F(SameNamedFiles, PartConvertsTheNamedOneAndRefusesTheNameTheyShared)
{
    for (const auto& item : QualifiersByStorage(m_top)) {
        SCOPED_TRACE(item.second);
        const std::string output = m_temp.Path() + "/part-" + item.first.substr(0, 1) + ".stp";
        AsmrepRun part = RunAsmrep({"part", m_top, "--qualification-name", item.second, "--output", output});
        ASSERT_EQ(part.m_exitStatus, 0) << part.Describe();
        EXPECT_EQ(DistinctEdges(ReadWholeFile(output)), item.first == "a/bolt.stp" ? kBoxOfA : kBoxOfB);
    }

    const std::string output = m_temp.Path() + "/shared.stp";
    AsmrepRun shared = RunAsmrep({"part", m_top, "--qualification-name", kSharedName, "--output", output});
    EXPECT_EQ(shared.m_exitStatus, 1) << shared.Describe();
    ASSERT_EQ(shared.StderrLines().size(), 1u) << shared.m_stderr;
    EXPECT_EQ(shared.m_stderr, "asmrep: " + m_top + ": the qualifier '" + kSharedName +
                                   "' names 2 parts; give one of bolt@a/bolt.stp#13, bolt@b/bolt.stp#13\n");
    EXPECT_FALSE(fs::exists(output));
}

TEST_F(SameNamedFiles, PackKeepsBothFilesAndTheirQualifiers)
{
    const std::string out = m_temp.Path() + "/packed";
    AsmrepRun pack = RunAsmrep({"pack", m_top, out});
    ASSERT_EQ(pack.m_exitStatus, 0) << pack.Describe();
    for (const char* file : {"a/bolt.stp", "b/bolt.stp"}) {
        EXPECT_EQ(ReadWholeFile(out + "/" + file), ReadWholeFile(kFixture + "/" + file)) << file;
    }
    const std::map<std::string, std::string> source = QualifiersByStorage(m_top);
    EXPECT_EQ(QualifiersByStorage(out + "/top.stp"), source);
    ASSERT_EQ(source.size(), 2u);
    EXPECT_NE(source.begin()->second, source.rbegin()->second);
}

TEST_F(SameNamedFiles, DiffNamesThePartWhoseFolderChanged)
{
    // Revision b: b's bolt moved to the folder c.
    const std::string revision = m_temp.Path() + "/revision";
    fs::copy(m_temp.Path() + "/src", revision, fs::copy_options::recursive);
    fs::rename(revision + "/b", revision + "/c");
    std::string top = ReadWholeFile(revision + "/top.stp");
    const std::string stored = "DOCUMENT_FILE('b/bolt.stp'";
    ASSERT_NE(top.find(stored), std::string::npos);
    top.replace(top.find(stored), stored.size(), "DOCUMENT_FILE('c/bolt.stp'");
    m_temp.AddFile("revision/top.stp", top);

    const std::map<std::string, std::string> after = QualifiersByStorage(revision + "/top.stp");
    ASSERT_EQ(after.size(), 2u);
    TestJson diff;
    AsmrepRun run = RunAsmrepJson({"diff", m_top, revision + "/top.stp", "--json"}, diff);
    EXPECT_EQ(run.m_exitStatus, 1) << run.Describe();
    ASSERT_EQ(diff["file_changed"].Size(), 1u) << run.m_stdout;
    const TestJson& changed = diff["file_changed"][0];
    EXPECT_EQ(changed["a"]["stored"].String(), "b/bolt.stp");
    EXPECT_EQ(changed["qualifier"].String(), after.at("c/bolt.stp"));
    EXPECT_NE(changed["qualifier"].String(), after.at("a/bolt.stp"));
}

} // namespace
