// The part index a split writes beside its manifest: every worker that
// reads its part through it writes the file a worker reading the whole
// source writes; it reads nothing of the source but its part; and when the
// source changed since the index was made, it says so and reads the source.
#include <filesystem>
#include <fstream>

#include "SplitTestSupport.h"
#include "ZEMBTestSupport.h"

namespace fs = std::filesystem;

namespace
{

// Two parts share a product id, so their qualifiers carry the entity id:
// a worker reading one part alone must still answer to that name.
const std::vector<FixturePart> kParts = {
    {"bolt", "Bolt", 4, ""}, {"dup", "Left bracket", 1, ""}, {"dup", "Right bracket", 2, ""}, {"nut", "Nut", 3, ""}};

struct Planned {
    std::string m_index;
    std::vector<std::string> m_qualifiers;
};

Planned Plan(const std::string& source, const std::string& outdir)
{
    Planned planned;
    AsmrepRun run = RunAsmrep({"split", source, outdir, "--plan", outdir + "/jobs.txt"});
    EXPECT_EQ(run.m_exitStatus, 0) << run.Describe();
    planned.m_index = outdir + "/" + fs::path(source).stem().string() + ".parts.idx";
    EXPECT_TRUE(fs::is_regular_file(planned.m_index));
    for (const std::string& line : ReadLines(outdir + "/jobs.txt")) {
        EXPECT_NE(line.find("'--part-index' '" + fs::absolute(planned.m_index).string() + "'"), std::string::npos)
            << line;
    }
    TestJson manifest;
    EXPECT_TRUE(ReadManifest(outdir, fs::path(source).stem().string(), manifest));
    for (const TestJson& part : manifest["parts"].Items()) {
        planned.m_qualifiers.push_back(part["qualifier"].String());
    }
    return planned;
}

AsmrepRun Part(const std::string& source, const std::string& qualifier, const std::string& output,
               const std::string& index = "")
{
    std::vector<std::string> args = {"part", source, "--qualification-name", qualifier, "--output", output};
    if (!index.empty()) {
        args.insert(args.end(), {"--part-index", index});
    }
    return RunAsmrep(args);
}

// Replaces `from` by `to` (same length) in the file, keeping its time.
void EditInPlace(const std::string& path, const std::string& from, const std::string& to)
{
    ASSERT_EQ(from.size(), to.size());
    std::string text = ReadText(path);
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    const auto time = fs::last_write_time(path);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    fs::last_write_time(path, time);
}

} // namespace

TEST(SplitPartIndex, IndexedWorkerWritesWhatAWholeReadWrites)
{
    ZEMBTempDir temp;
    const std::string source = WriteFixtureAssembly(temp.Path() + "/shop.stp", kParts);
    Planned planned = Plan(source, temp.Path() + "/out");
    ASSERT_EQ(planned.m_qualifiers.size(), kParts.size());
    for (const std::string& q : planned.m_qualifiers) {
        const std::string indexed = temp.Path() + "/indexed.stp";
        const std::string whole = temp.Path() + "/whole.stp";
        AsmrepRun a = Part(source, q, indexed, planned.m_index);
        AsmrepRun b = Part(source, q, whole);
        ASSERT_EQ(a.m_exitStatus, 0) << a.Describe();
        ASSERT_EQ(b.m_exitStatus, 0) << b.Describe();
        EXPECT_EQ(a.m_stderr, "") << q;
        // The part files name themselves: give both the same name.
        std::string text = ReadText(indexed);
        const std::string name = "FILE_NAME('indexed.stp'";
        ASSERT_NE(text.find(name), std::string::npos);
        text.replace(text.find(name), name.size(), "FILE_NAME('whole.stp'");
        EXPECT_EQ(text, ReadText(whole)) << q;
    }
}

TEST(SplitPartIndex, IndexedWorkerReadsOnlyItsPart)
{
    ZEMBTempDir temp;
    const std::string source = WriteFixtureAssembly(temp.Path() + "/shop.stp", kParts);
    Planned planned = Plan(source, temp.Path() + "/out");
    const std::string expected = temp.Path() + "/expected.stp";
    ASSERT_EQ(Part(source, "bolt", expected).m_exitStatus, 0);
    // Another part's product made unreadable, the size and time kept: a
    // whole read fails, the worker of the bolt does not notice.
    EditInPlace(source, "PRODUCT('nut'", "PRODUCT(#nut'");
    const std::string output = temp.Path() + "/expected2.stp";
    AsmrepRun whole = Part(source, "bolt", output);
    EXPECT_EQ(whole.m_exitStatus, 1) << whole.Describe();
    AsmrepRun indexed = Part(source, "bolt", output, planned.m_index);
    ASSERT_EQ(indexed.m_exitStatus, 0) << indexed.Describe();
    EXPECT_EQ(indexed.m_stderr, "");
    std::string text = ReadText(output);
    text.replace(text.find("expected2.stp"), 13, "expected.stp");
    EXPECT_EQ(text, ReadText(expected));
}

TEST(SplitPartIndex, SourceChangedSinceTheIndexIsRefusedAndNoIndexReadsTheWholeSource)
{
    ZEMBTempDir temp;
    const std::string source = WriteFixtureAssembly(temp.Path() + "/shop.stp", kParts);
    Planned planned = Plan(source, temp.Path() + "/out");
    const std::string expected = temp.Path() + "/expected.stp";
    ASSERT_EQ(Part(source, "nut", expected).m_exitStatus, 0);
    {
        std::ofstream(source, std::ios::app) << "\n";
    }
    // The source the plan was made from is gone: a part of the new one
    // would not fit the assembly file the plan wrote.
    const std::string output = temp.Path() + "/expected.stp.new";
    AsmrepRun run = Part(source, "nut", output, planned.m_index);
    EXPECT_EQ(run.m_exitStatus, 1) << run.Describe();
    EXPECT_NE(
        run.m_stderr.find("asmrep: " + fs::absolute(source).lexically_normal().string() + ": changed while being read"),
        std::string::npos)
        << run.m_stderr;
    EXPECT_FALSE(fs::exists(output));

    // A part the index does not know, and no index at all: the whole source.
    fs::remove(planned.m_index);
    run = Part(source, "nut", output, planned.m_index);
    ASSERT_EQ(run.m_exitStatus, 0) << run.Describe();
    EXPECT_NE(run.m_stderr.find("cannot read the part index"), std::string::npos) << run.m_stderr;
    EXPECT_NE(run.m_stderr.find("reading the whole source instead"), std::string::npos) << run.m_stderr;
    std::string text = ReadText(output);
    text.replace(text.find("expected.stp.new"), 16, "expected.stp");
    EXPECT_EQ(text, ReadText(expected));
}
