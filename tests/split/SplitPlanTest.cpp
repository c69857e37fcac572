// asmrep split --plan, the plan run by GNU parallel, and --finish: the
// same result as --jobs N; --finish with a part file gone; --links.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "SplitTestSupport.h"
#include "ZEMBTestSupport.h"

namespace fs = std::filesystem;

namespace
{

// The stem of this path, "car", fixes the names the tests look for in an output folder, such as
// car.manifest.json.
const std::string kCar = std::string(ZEMB_EXAMPLES_DIR) + "/car/car.stp";

// Lets a test skip itself where the tool is absent, since std::system hands the text to a shell
// and "command -v" gives status 0 only for a command the shell can find.
bool HaveParallel()
{
    return std::system("command -v parallel > /dev/null 2>&1") == 0;
}

// Wraps the text in single quotes, inside which the shell expands nothing. A single quote cannot
// stand there, so it closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string QuoteForShell(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The manifest's parts as "qualifier file status" lines.
std::vector<std::string> PartLines(const TestJson& manifest)
{
    // The lines keep the manifest's order, so comparing two of these lists also compares the order
    // of the parts.
    std::vector<std::string> lines;
    for (const TestJson& part : manifest["parts"].Items()) {
        lines.push_back(part["qualifier"].String() + " " + part["file"].String() + " " + part["status"].String());
    }
    return lines;
}

// The same source is split twice, once by --jobs and once by plan, parallel run and finish, and
// the two folders are then compared. The three steps of the second way must run in this order, as
// each uses what the one before left on disk.
TEST(SplitPlan, ParallelRunOfThePlanEqualsJobs)
{
    if (!HaveParallel()) {
        GTEST_SKIP() << "GNU parallel is not installed (Debian package parallel)";
    }
    ZEMBTempDir temp;
    const std::string byJobs = temp.Path() + "/jobs";
    const std::string byPlan = temp.Path() + "/plan";
    const std::string plan = temp.Path() + "/jobs.txt";
    AsmrepRun direct = RunAsmrep({"split", kCar, byJobs, "--jobs", "4"});
    ASSERT_EQ(direct.m_exitStatus, 0) << direct.Describe();

    AsmrepRun planned = RunAsmrep({"split", kCar, byPlan, "--plan", plan});
    ASSERT_EQ(planned.m_exitStatus, 0) << planned.Describe();
    TestJson plannedManifest;
    ASSERT_TRUE(ReadManifest(byPlan, "car", plannedManifest));
    for (const TestJson& part : plannedManifest["parts"].Items()) {
        EXPECT_EQ(part["status"].String(), "planned") << part["qualifier"].String();
        EXPECT_FALSE(fs::exists(byPlan + "/" + part["file"].String())) << "planned parts are not converted";
    }
    // Nothing is converted yet, so the plan must hold one command for every part in the manifest.
    EXPECT_EQ(ReadLines(plan).size(), plannedManifest["parts"].Size());

    // With --halt never a failed job does not stop the others, and parallel still exits nonzero if
    // any job failed. The log takes both output streams, because 2>&1 comes after the redirection,
    // and is printed if the run fails.
    std::string command = "parallel --will-cite --jobs 4 --halt never < " + QuoteForShell(plan) + " > " +
                          QuoteForShell(temp.Path() + "/parallel.log") + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadText(temp.Path() + "/parallel.log");
    AsmrepRun finish = RunAsmrep({"split", kCar, byPlan, "--finish"});
    ASSERT_EQ(finish.m_exitStatus, 0) << finish.Describe();

    std::set<std::string> files = ListTree(byJobs);
    // Asserted, not just expected, because the loop below opens each name in both folders.
    ASSERT_EQ(ListTree(byPlan), files);
    TestJson jobsManifest;
    TestJson planManifest;
    ASSERT_TRUE(ReadManifest(byJobs, "car", jobsManifest));
    ASSERT_TRUE(ReadManifest(byPlan, "car", planManifest));
    // The plan folder's parts were all "planned" before --finish, so this also shows that --finish
    // brought their statuses up to date.
    EXPECT_EQ(PartLines(planManifest), PartLines(jobsManifest));
    for (const std::string& file : files) {
        // Only STEP files are compared as text. The manifests are compared through their part
        // lines above.
        if (fs::path(file).extension() == ".stp") {
            EXPECT_EQ(ReadText(byPlan + "/" + file), ReadText(byJobs + "/" + file)) << file;
        }
    }
}

// Starts from a complete split and removes one part file, so that whatever --finish and the second
// plan report can only come from that file.
TEST(SplitPlan, FinishReportsADeletedPartAndANewPlanListsOnlyIt)
{
    ZEMBTempDir temp;
    const std::string outdir = temp.Path() + "/out";
    ASSERT_EQ(RunAsmrep({"split", kCar, outdir}).m_exitStatus, 0);
    TestJson manifest;
    ASSERT_TRUE(ReadManifest(outdir, "car", manifest));
    const TestJson* rim = ManifestPart(manifest, "rim");
    // ManifestPart gives null for an unknown qualifier, and the next line dereferences the result.
    ASSERT_NE(rim, nullptr);
    fs::remove(outdir + "/" + (*rim)["file"].String());

    AsmrepRun finish = RunAsmrep({"split", kCar, outdir, "--finish"});
    EXPECT_EQ(finish.m_exitStatus, 1) << finish.Describe();
    EXPECT_NE(finish.m_stderr.find("part 'rim' missing"), std::string::npos) << finish.m_stderr;
    TestJson finished;
    ASSERT_TRUE(ReadManifest(outdir, "car", finished));
    EXPECT_EQ((*ManifestPart(finished, "rim"))["status"].String(), "missing");
    // A part whose file is still there keeps its status, so --finish judges each part separately.
    EXPECT_EQ((*ManifestPart(finished, "tire"))["status"].String(), "written");

    const std::string plan = temp.Path() + "/again.txt";
    ASSERT_EQ(RunAsmrep({"split", kCar, outdir, "--plan", plan}).m_exitStatus, 0);
    std::vector<std::string> lines = ReadLines(plan);
    // Asserted because the next line reads lines[0]. A plan that listed the parts already written
    // would have more than one line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("--qualification-name 'rim'"), std::string::npos) << lines[0];
}

// The output folder is never created, so there is no manifest to finish. The run must fail with a
// message that mentions it.
TEST(SplitPlan, FinishWithoutManifestFails)
{
    ZEMBTempDir temp;
    AsmrepRun finish = RunAsmrep({"split", kCar, temp.Path() + "/never", "--finish"});
    EXPECT_EQ(finish.m_exitStatus, 1) << finish.Describe();
    EXPECT_NE(finish.m_stderr.find("manifest"), std::string::npos) << finish.m_stderr;
}

// --finish on a manifest it cannot use: exit 1, one line that names the
// manifest and why, and the manifest left as it was.
TEST(SplitPlan, FinishRefusesABrokenManifest)
{
    // Each row gives the manifest's text and the start of the expected reason. The parse error
    // reasons stop before the closing bracket because the parser's own detail follows there. In
    // the UTF-8 row the hex escape ends at the dot, so the file name begins with the single byte
    // FF.
    const struct {
        const char* m_name;
        std::string m_text;
        const char* m_reason;
    } rows[] = {
        {"empty", "", "not a manifest (parse error"},
        {"cut short", "{\"parts\": [{\"file\": \"Rim.stp\"", "not a manifest (parse error"},
        {"not UTF-8", "{\"parts\": [{\"file\": \"\xff.stp\"}]}", "not a manifest (parse error"},
        {"no parts", "{\"source\": \"car.stp\"}", "not a manifest (no parts)"},
        {"parts not a list", "{\"parts\": {}}", "not a manifest (no parts)"},
        {"a list at the top", "[]", "not a manifest (no parts)"},
        {"a part file outside the folder", "{\"parts\": [{\"file\": \"../car.stp\"}]}",
         "bad part file name '../car.stp'"},
        {"a part file name that is not text", "{\"parts\": [{\"file\": 7}]}", "bad part file name ''"},
        {"a part that is not an object", "{\"parts\": [3]}", "bad part file name ''"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.m_name);
        // A new folder for each row, so no row sees the manifest of the one before.
        ZEMBTempDir temp;
        const std::string outdir = temp.AddDirectory("out");
        // The name must be the source's stem plus .manifest.json, or --finish would not find this
        // file.
        const std::string manifest = temp.AddFile("out/car.manifest.json", row.m_text);
        AsmrepRun finish = RunAsmrep({"split", kCar, outdir, "--finish"});
        ASSERT_TRUE(finish.EndedCleanly()) << finish.Describe();
        EXPECT_EQ(finish.m_exitStatus, 1) << finish.Describe();
        std::vector<std::string> lines = finish.StderrLines();
        ASSERT_EQ(lines.size(), 1u) << finish.m_stderr;
        // Path, colon and reason are searched as one string, so the reason has to follow the
        // manifest's name directly.
        EXPECT_NE(lines[0].find(manifest + ": " + row.m_reason), std::string::npos) << lines[0];
        EXPECT_EQ(ReadText(manifest), row.m_text) << "the manifest is left as it was";
    }
}

// The links that asmrep info's tree implies: each instance is written once,
// in its sub-assembly, however often that is used, so there is a path for
// each instance of a part as first met depth first (a shared sub-assembly's
// first use), leading to the part file the manifest names for its part.
void ExpectedLinks(const TestJson& nodes, const std::vector<std::string>& above,
                   const std::map<std::string, std::string>& fileOf, std::vector<std::string>& links,
                   std::set<std::string>& expanded)
{
    for (const TestJson& node : nodes.Items()) {
        std::vector<std::string> path = above;
        path.push_back(node["instance"].String());
        if (node["kind"].String() == "part") {
            std::string joined;
            for (const std::string& name : path) {
                joined += (joined.empty() ? "" : "/") + name;
            }
            const std::string& qualifier = node["qualifier"].String();
            auto file = fileOf.find(qualifier);
            links.push_back(joined + " -> " + (file == fileOf.end() ? "?" : file->second) + " (part '" + qualifier +
                            "')");
        } else if (expanded.insert(node["qualifier"].String() + "/" + node["definition"].String()).second) {
            ExpectedLinks(node["children"], path, fileOf, links, expanded);
        }
    }
}

// --links says each linked place in the user's terms, once, though the
// framework is told of it by both passes.
TEST(SplitLinks, EachWrittenInstancePathLeadsToItsPartFileOnce)
{
    ZEMBTempDir temp;
    const std::string outdir = temp.Path() + "/out";
    AsmrepRun split = RunAsmrep({"split", kCar, outdir, "--links"});
    ASSERT_EQ(split.m_exitStatus, 0) << split.Describe();
    std::vector<std::string> printed;
    for (const std::string& line : split.StdoutLines()) {
        if (line.find(" -> ") != std::string::npos) {
            printed.push_back(line);
        }
    }
    TestJson manifest;
    ASSERT_TRUE(ReadManifest(outdir, "car", manifest));
    std::map<std::string, std::string> fileOf;
    for (const TestJson& part : manifest["parts"].Items()) {
        fileOf[part["qualifier"].String()] = part["file"].String();
    }
    TestJson info;
    std::string error;
    AsmrepRun run = RunAsmrep({"info", kCar, "--json"});
    ASSERT_TRUE(TestJson::Parse(run.m_stdout, info, error)) << error;
    std::vector<std::string> expected;
    std::set<std::string> expanded;
    ExpectedLinks(info["tree"], {}, fileOf, expected, expanded);
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(printed.size(), 21u) << "each written instance of a part once, not every wheel's";
    EXPECT_EQ(split.m_stdout.find("entity"), std::string::npos) << split.m_stdout;
}

} // namespace

// A plan is read line by line, so a raw line break in a quoted qualifier would cut its command in
// two. The test runs each line by itself in a shell and then checks that the part was written
// under its real name.
TEST(SplitPlan, QualifierWithALineBreakKeepsOneCommandALine)
{
    ZEMBTempDir temp;
    const std::string source =
        WriteFixtureAssembly(temp.Path() + "/two.stp", {{"plain", "Plain", 1, ""}, {"lineXbreak", "Broken", 2, ""}});
    // The product id "line\nbreak", as STEP writes a line break in a string.
    std::string text = ReadText(source);
    // The escape is put in after writing because the fixture writer doubles backslashes and would
    // turn it into plain text. The loop ends because the replacement no longer contains the ten
    // characters searched for.
    for (std::size_t at = text.find("lineXbreak"); at != std::string::npos; at = text.find("lineXbreak")) {
        text.replace(at, 10, "line\\X\\0Abreak");
    }
    std::ofstream(source, std::ios::binary | std::ios::trunc) << text;
    const std::string out = temp.Path() + "/out";
    const std::string plan = temp.Path() + "/jobs.txt";
    AsmrepRun planned = RunAsmrep({"split", source, out, "--plan", plan});
    ASSERT_EQ(planned.m_exitStatus, 0) << planned.Describe();
    const std::vector<std::string> lines = ReadLines(plan);
    // Two parts, two lines. A line break let through would make three.
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
        const std::string log = temp.Path() + "/line.log";
        ASSERT_EQ(std::system((line + " > " + QuoteForShell(log) + " 2>&1").c_str()), 0) << line << "\n"
                                                                                         << ReadText(log);
    }
    AsmrepRun finish = RunAsmrep({"split", source, out, "--finish"});
    EXPECT_EQ(finish.m_exitStatus, 0) << finish.Describe();
    TestJson manifest;
    ASSERT_TRUE(ReadManifest(out, "two", manifest));
    // Looked up with a real line feed, as the manifest's string must decode to the product id and
    // not to its escaped form.
    ASSERT_NE(ManifestPart(manifest, "line\nbreak"), nullptr);
    EXPECT_EQ((*ManifestPart(manifest, "line\nbreak"))["status"].String(), "written");
}
