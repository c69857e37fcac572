// What asmrep tells its user, in the user's terms: the help of each command
// and of the tool, a qualifier that names no part, a split's summary and
// manifest, the names of the files it writes, and the trace of locate.
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <vector>

#include "AsmrepTestSupport.h"
#include "ZEMBTestSupport.h"

namespace
{

namespace fs = std::filesystem;

const std::string kCar = ExamplesDir() + "/car/car.stp";

TEST(AsmrepMessages, AQualifierThatNamesNoPartGetsTheClosestOnesAndWhereToListThem)
{
    const struct {
        const char* m_asked;
        const char* m_closest; // the first qualifier offered
    } rows[] = {
        {"Bolt", "bolt"},    // only the case differs
        {"pistn", "piston"}, // a letter left out
        {"nosuch", nullptr}, // nothing alike: the closest are offered all the same
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.m_asked);
        ZEMBTempDir temp;
        const std::string output = temp.Path() + "/part.stp";
        AsmrepRun run = RunAsmrep({"part", kCar, "--qualification-name", row.m_asked, "-o", output});
        EXPECT_EQ(run.m_exitStatus, 1) << run.Describe();
        EXPECT_FALSE(fs::exists(output));
        const std::vector<std::string> lines = run.StderrLines();
        ASSERT_EQ(lines.size(), 2u) << run.m_stderr;
        // The library's own line stays, for those who look for it.
        EXPECT_NE(
            lines[0].find("Part with QualificationName " + std::string(row.m_asked) + " is not found in MP Process."),
            std::string::npos)
            << lines[0];
        EXPECT_NE(lines[1].find(kCar + ": no part has the qualifier '" + row.m_asked + "'; the closest are '"),
                  std::string::npos)
            << lines[1];
        if (row.m_closest != nullptr) {
            EXPECT_NE(lines[1].find("the closest are '" + std::string(row.m_closest) + "'"), std::string::npos)
                << lines[1];
        }
        EXPECT_NE(lines[1].find("asmrep info " + kCar + " lists them all"), std::string::npos) << lines[1];
        // Every qualifier offered is one a part has.
        const std::regex quoted("'([^']*)'");
        const std::string list = lines[1].substr(lines[1].find("the closest are "));
        for (auto it = std::sregex_iterator(list.begin(), list.end(), quoted); it != std::sregex_iterator(); ++it) {
            const std::string qualifier = (*it)[1];
            ZEMBTempDir other;
            AsmrepRun part =
                RunAsmrep({"part", kCar, "--qualification-name", qualifier, "--output", other.Path() + "/p.stp"});
            EXPECT_EQ(part.m_exitStatus, 0) << qualifier << ": " << part.Describe();
        }
    }
}

// No option the tool keeps for its own workers leaks into a help: no empty
// brackets, no kind without a name, no "Excludes:" without one.
TEST(AsmrepMessages, HelpShowsNoHiddenOption)
{
    for (const char* command : {"info", "locate", "split", "part", "bom", "pack", "merge", "report", "diff"}) {
        SCOPED_TRACE(command);
        AsmrepRun run = RunAsmrep({command, "--help"});
        EXPECT_EQ(run.m_exitStatus, 0) << run.Describe();
        EXPECT_EQ(run.m_stdout.find("[]"), std::string::npos) << run.m_stdout;
        EXPECT_EQ(run.m_stdout.find("[ "), std::string::npos) << run.m_stdout;
        EXPECT_FALSE(std::regex_search(run.m_stdout, std::regex("Excludes:\\s*\n"))) << run.m_stdout;
        EXPECT_EQ(run.m_stdout.find("--qualification-name-file"), std::string::npos);
        EXPECT_EQ(run.m_stdout.find("--deferred-flush"), std::string::npos);
        EXPECT_EQ(run.m_stdout.find("--latin-1-escapes"), std::string::npos);
    }
}

TEST(AsmrepMessages, PartTakesDashOAsReportDoes)
{
    ZEMBTempDir temp;
    for (const char* command : {"part", "report"}) {
        SCOPED_TRACE(command);
        const std::string output = temp.Path() + "/" + command + ".out";
        std::vector<std::string> args = {command, kCar, "-o", output};
        if (std::string(command) == "part") {
            args.insert(args.end(), {"--qualification-name", "bolt"});
        }
        AsmrepRun run = RunAsmrep(args);
        EXPECT_EQ(run.m_exitStatus, 0) << run.Describe();
        EXPECT_TRUE(fs::is_regular_file(output));
    }
}

// The tool's help names every command in its opening words and says what
// diff's exit status means, since it differs from every other command's.
TEST(AsmrepMessages, ToolHelpNamesEveryCommandAndDiffsExitStatus)
{
    AsmrepRun run = RunAsmrep({"--help"});
    EXPECT_EQ(run.m_exitStatus, 0) << run.Describe();
    const std::string opening = run.m_stdout.substr(0, run.m_stdout.find("usage:"));
    for (const char* command : {"info", "locate", "split", "part", "bom", "pack", "merge", "report", "diff"}) {
        EXPECT_TRUE(std::regex_search(opening, std::regex(std::string("\\b") + command + "\\b")))
            << command << " in " << opening;
    }
    EXPECT_NE(run.m_stdout.find("diff: 0 the assemblies are equal, 1 they differ, 2 trouble"), std::string::npos)
        << run.m_stdout;
}

TEST(AsmrepMessages, APlanCountsItsPartsPlannedAndTheManifestSaysTheyAreText)
{
    ZEMBTempDir temp;
    const std::string outdir = temp.Path() + "/out";
    AsmrepRun plan = RunAsmrep({"split", kCar, outdir, "--plan", temp.Path() + "/jobs.txt"});
    EXPECT_EQ(plan.m_exitStatus, 0) << plan.Describe();
    EXPECT_NE(plan.m_stdout.find("car.stp: 6 parts, 6 planned, 0 written, 0 not written\n"), std::string::npos)
        << plan.m_stdout;

    AsmrepRun split = RunAsmrep({"split", kCar, outdir});
    EXPECT_EQ(split.m_exitStatus, 0) << split.Describe();
    EXPECT_NE(split.m_stdout.find("car.stp: 6 parts, 6 written, 0 not written\n"), std::string::npos)
        << "no planned count where nothing is planned: " << split.m_stdout;
    TestJson manifest;
    std::string error;
    ASSERT_TRUE(TestJson::Parse(ReadWholeFile(outdir + "/car.manifest.json"), manifest, error)) << error;
    ASSERT_EQ(manifest["parts"].Size(), 6u);
    for (const TestJson& part : manifest["parts"].Items()) {
        EXPECT_FALSE(part["binary"].Bool()) << part["qualifier"].String();
        EXPECT_EQ(ReadWholeFile(outdir + "/" + part["file"].String()).rfind("ISO-10303-21;", 0), 0u)
            << part["file"].String() << " is a text STEP file";
    }
}

// The assembly and the parts a split writes take the source's extension,
// spelt as the source spells it, where it is a STEP one.
TEST(AsmrepMessages, SplitKeepsTheSourcesStepExtension)
{
    const struct {
        const char* m_source;
        const char* m_extension;
    } rows[] = {
        {"car.stp", ".stp"},
        {"car.step", ".step"},
        {"car.STEP", ".STEP"},
        {"car.p21", ".stp"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.m_source);
        ZEMBTempDir temp;
        const std::string source = temp.Path() + "/" + row.m_source;
        fs::copy_file(kCar, source);
        const std::string outdir = temp.Path() + "/out";
        AsmrepRun split = RunAsmrep({"split", source, outdir});
        EXPECT_EQ(split.m_exitStatus, 0) << split.Describe();
        std::set<std::string> extensions;
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(outdir)) {
            if (entry.path().extension() != ".json") {
                extensions.insert(entry.path().extension().string());
                ++files;
            }
        }
        EXPECT_EQ(extensions, std::set<std::string>{row.m_extension});
        EXPECT_EQ(files, 7u) << "the assembly and six parts";
        EXPECT_TRUE(fs::is_regular_file(outdir + "/car" + row.m_extension));
        AsmrepRun info = RunAsmrep({"info", outdir + "/car" + row.m_extension, "--no-tree"});
        EXPECT_EQ(info.m_exitStatus, 0) << info.Describe();
        EXPECT_NE(info.m_stdout.find("47 instances, 6 unique parts"), std::string::npos) << info.m_stdout;
    }
}

// locate --trace: every reference's trace on standard output, under it,
// found or missing; standard error only says which are missing.
// A summary names the output as every message names a file: a control
// character in the name is shown as its escape, never sent to the terminal.
TEST(AsmrepMessages, SummariesShowTheOutputsNameEscaped)
{
    ZEMBTempDir temp;
    const std::string odd = temp.Path() + "/out\x1B[2J";
    const struct {
        const char* m_case;
        std::vector<std::string> m_args;
    } rows[] = {
        {"split", {"split", kCar, odd}},
        {"mesh", {"mesh", kCar, odd + ".glb"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.m_case);
        const AsmrepRun run = RunAsmrep(row.m_args);
        const bool mesh = std::string(row.m_case) == "mesh";
#if defined(__SANITIZE_ADDRESS__)
        // LeakSanitizer takes Open CASCADE's own lasting allocations in the
        // mesh worker for leaks, as the tests of asmrep mesh note.
        if (mesh) {
            continue;
        }
#endif
        if (mesh && run.m_stderr.find("which was not built") != std::string::npos) {
            continue; // built without the mesher
        }
        EXPECT_EQ(run.m_exitStatus, 0) << run.Describe() << run.m_stderr;
        EXPECT_EQ(run.m_stdout.find('\x1B'), std::string::npos) << run.m_stdout;
        EXPECT_NE(run.m_stdout.find("out\\x1B[2J"), std::string::npos) << run.m_stdout;
    }
}

TEST(AsmrepMessages, LocateTracesEveryReferenceOnOneStream)
{
    ZEMBTempDir temp;
    const std::string plant = temp.Path() + "/plant";
    fs::copy(ExamplesDir() + "/plant", plant, fs::copy_options::recursive);
    fs::remove(plant + "/lib/valve.stp");
    AsmrepRun run = RunAsmrep({"locate", plant + "/plant.stp", "--trace"});
    EXPECT_EQ(run.m_exitStatus, 1) << run.Describe();
    EXPECT_EQ(run.m_stderr.find("tried"), std::string::npos) << run.m_stderr;
    std::string reference;
    std::map<std::string, std::size_t> traced;
    for (const std::string& line : run.StdoutLines()) {
        if (line.rfind("    tried ", 0) == 0) {
            ++traced[reference];
        } else {
            reference = line;
        }
    }
    EXPECT_GT(traced["lib\\valve.stp -> missing"], 0u) << run.m_stdout;
    EXPECT_GT(traced["parts/pump.stp -> " + plant + "/parts/pump.stp"], 0u) << run.m_stdout;
    ASSERT_EQ(run.StderrLines().size(), 1u) << run.m_stderr;
    EXPECT_NE(run.m_stderr.find("referenced file lib\\valve.stp is missing"), std::string::npos) << run.m_stderr;
}

} // namespace
