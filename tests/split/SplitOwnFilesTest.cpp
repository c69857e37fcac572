// What asmrep split and asmrep part may write: never a file they read
// (compared by identity, so hard links count), part files that keep apart
// from the tool's temporaries whatever the parts are called, names that fit
// the file system however long the source's names are, and an output
// folder that a rerun cleans of what a killed run left.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "SplitTestSupport.h"
#include "ZEMBTestSupport.h"

namespace fs = std::filesystem;

namespace
{

const std::string kCar = std::string(ZEMB_EXAMPLES_DIR) + "/car/car.stp";
const std::string kPlant = std::string(ZEMB_EXAMPLES_DIR) + "/plant";

std::vector<std::string> HiddenNames(const std::string& dir)
{
    std::vector<std::string> hidden;
    for (const std::string& name : ListTree(dir)) {
        if (fs::path(name).filename().string().front() == '.') {
            hidden.push_back(name);
        }
    }
    return hidden;
}

// One way of pointing an output of asmrep at one of its inputs.
struct OwnInputCase {
    std::string m_row;
    // Makes the files in `dir` and returns the command line.
    std::function<std::vector<std::string>(const std::string& dir)> m_setup;
    std::vector<std::string> m_inputs; // relative to dir: must keep their bytes
    int m_status;
    std::string m_error;               // in the one line of standard error; empty: none
    std::set<std::string> m_treeAfter; // the whole folder afterwards; empty: not checked
};

void PrintTo(const OwnInputCase& row, std::ostream* out)
{
    *out << row.m_row;
}

class SplitNeverWritesItsInput : public ::testing::TestWithParam<OwnInputCase>
{
};

TEST_P(SplitNeverWritesItsInput, RefusedOrWrittenElsewhere)
{
    const OwnInputCase& row = GetParam();
    ZEMBTempDir temp;
    std::vector<std::string> command = row.m_setup(temp.Path());
    std::map<std::string, std::string> before;
    for (const std::string& input : row.m_inputs) {
        before[input] = ReadText(temp.Path() + "/" + input);
        ASSERT_FALSE(before[input].empty()) << row.m_row << ": " << input;
    }
    AsmrepRun run = RunAsmrep(command);
    EXPECT_EQ(run.m_exitStatus, row.m_status) << row.m_row << ": " << run.Describe();
    for (const std::string& input : row.m_inputs) {
        EXPECT_EQ(ReadText(temp.Path() + "/" + input), before[input]) << row.m_row << ": " << input << " was changed";
    }
    if (!row.m_error.empty()) {
        ASSERT_EQ(run.StderrLines().size(), 1u) << row.m_row << ": " << run.m_stderr;
        EXPECT_NE(run.m_stderr.find(row.m_error), std::string::npos) << row.m_row << ": " << run.m_stderr;
        EXPECT_TRUE(run.m_stdout.empty()) << row.m_row << ": " << run.m_stdout;
    }
    if (!row.m_treeAfter.empty()) {
        EXPECT_EQ(ListTree(temp.Path()), row.m_treeAfter) << row.m_row;
    }
}

// A copy of the plant whose part files carry a comment of their own, so
// that a part file written over one of them would show.
void PlantIn(const std::string& dir)
{
    fs::copy(kPlant, dir + "/plant", fs::copy_options::recursive);
    for (const char* part : {"parts/pump.stp", "parts/motor.stp", "lib/valve.stp", "lib/elbow.stp"}) {
        const std::string path = dir + "/plant/" + part;
        std::string text = ReadText(path);
        text.replace(text.find("HEADER;"), 7, "HEADER;\n/* the user's own copy */");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
}

std::vector<std::string> CarIn(const std::string& dir, const std::string& relative)
{
    fs::create_directories(fs::path(dir + "/" + relative).parent_path());
    fs::copy_file(kCar, dir + "/" + relative);
    return {};
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SplitNeverWritesItsInput,
    ::testing::Values(
        // The assembly file of the split would be the source itself.
        OwnInputCase{"IntoTheSourceFolder",
                     [](const std::string& dir) {
                         CarIn(dir, "d/car.stp");
                         return std::vector<std::string>{"split", dir + "/d/car.stp", dir + "/d"};
                     },
                     {"d/car.stp"},
                     1,
                     "refusing to write over a file the split reads; choose another OUTDIR",
                     {"d", "d/car.stp"}},
        // The same file under another name: identity, not names, decides.
        OwnInputCase{"AssemblyFileIsAHardLinkOfTheSource",
                     [](const std::string& dir) {
                         CarIn(dir, "src/engine.stp");
                         fs::create_directories(dir + "/out");
                         fs::create_hard_link(dir + "/src/engine.stp", dir + "/out/engine.stp");
                         return std::vector<std::string>{"split", dir + "/src/engine.stp", dir + "/out"};
                     },
                     {"src/engine.stp"},
                     1,
                     "(it is ",
                     {"src", "src/engine.stp", "out", "out/engine.stp"}},
        OwnInputCase{
            "PlanNamesTheSource",
            [](const std::string& dir) {
                CarIn(dir, "car.stp");
                return std::vector<std::string>{"split", dir + "/car.stp", dir + "/out", "--plan", dir + "/car.stp"};
            },
            {"car.stp"},
            1,
            "choose another --plan file",
            {"car.stp"}},
        OwnInputCase{"PlanNamesAPartSource",
                     [](const std::string& dir) {
                         PlantIn(dir);
                         return std::vector<std::string>{"split", dir + "/plant/plant.stp", dir + "/out", "--plan",
                                                         dir + "/plant/parts/pump.stp"};
                     },
                     {"plant/plant.stp", "plant/parts/pump.stp"},
                     1,
                     "choose another --plan file",
                     {}},
        OwnInputCase{"PlanNamesTheManifest",
                     [](const std::string& dir) {
                         CarIn(dir, "car.stp");
                         return std::vector<std::string>{"split", dir + "/car.stp", dir + "/out", "--plan",
                                                         dir + "/out/car.manifest.json"};
                     },
                     {"car.stp"},
                     1,
                     "--plan names a file the split writes itself",
                     {"car.stp"}},
        // Part files beside their sources: those keep their bytes and the
        // parts take the next free names.
        OwnInputCase{"IntoTheFolderOfThePartSources",
                     [](const std::string& dir) {
                         PlantIn(dir);
                         return std::vector<std::string>{"split", dir + "/plant/plant.stp", dir + "/plant/parts"};
                     },
                     {"plant/plant.stp", "plant/parts/pump.stp", "plant/parts/motor.stp", "plant/lib/valve.stp"},
                     0,
                     "",
                     {}},
        OwnInputCase{"PartOutputIsItsSource",
                     [](const std::string& dir) {
                         CarIn(dir, "car.stp");
                         return std::vector<std::string>{"part", dir + "/car.stp", "--qualification-name",
                                                         "bolt", "--output",       dir + "/car.stp"};
                     },
                     {"car.stp"},
                     1,
                     "refusing to write over a file the part is read from",
                     {"car.stp"}},
        OwnInputCase{"PartOutputIsAReferencedFile",
                     [](const std::string& dir) {
                         PlantIn(dir);
                         return std::vector<std::string>{
                             "part",     dir + "/plant/plant.stp",    "--qualification-name", "pump",
                             "--output", dir + "/plant/lib/valve.stp"};
                     },
                     {"plant/plant.stp", "plant/lib/valve.stp"},
                     1,
                     "refusing to write over a file the part is read from",
                     {}},
        // A source that cannot be read: nothing is made.
        OwnInputCase{"MissingSource",
                     [](const std::string& dir) {
                         CarIn(dir, "car.stp");
                         return std::vector<std::string>{"split", dir + "/nothing.stp", dir + "/out"};
                     },
                     {"car.stp"},
                     1,
                     "nothing.stp: cannot open",
                     {"car.stp"}}),
    [](const ::testing::TestParamInfo<OwnInputCase>& row) { return row.param.m_row; });

TEST(SplitNeverWritesItsInput, PartsBesideTheirSourcesGetOtherNamesAndTheSplitReadsTheSame)
{
    ZEMBTempDir temp;
    fs::copy(kPlant, temp.Path() + "/plant", fs::copy_options::recursive);
    const std::string source = temp.Path() + "/plant/plant.stp";
    const std::string outdir = temp.Path() + "/plant/parts";
    AsmrepRun split = RunAsmrep({"split", source, outdir, "--jobs", "2"});
    ASSERT_EQ(split.m_exitStatus, 0) << split.Describe();
    TestJson manifest;
    ASSERT_TRUE(ReadManifest(outdir, "plant", manifest));
    const TestJson* pump = ManifestPart(manifest, "pump");
    ASSERT_NE(pump, nullptr);
    EXPECT_EQ((*pump)["file"].String(), "pump_1.stp");
    EXPECT_TRUE((*pump)["renamed"].Bool());
    EXPECT_EQ(manifest["summary"]["written"].Integer(), 6);
    ExpectSameStructure(ReadInfoStructure(source), ReadInfoStructure(outdir + "/plant.stp"), "split beside");
}

// Parts named like the tool's temporaries, old and new, and like its
// temporary area: every part file is written and stays, in the first run
// and in a rerun.
TEST(SplitTemporaries, NoPartNameReachesTheToolsOwnFiles)
{
    ZEMBTempDir temp;
    const std::vector<std::string> names = {".victim.stp.partial-1", "victim", ".asmrep-12345678.partial",
                                            ".asmrep-tmp", "victim.stp.partial-2"};
    std::vector<FixturePart> parts;
    for (std::size_t i = 0; i < names.size(); ++i) {
        parts.push_back({"q" + std::to_string(i), names[i], 1, ""});
    }
    const std::string source = WriteFixtureAssembly(temp.Path() + "/engine.stp", parts);
    const std::string outdir = temp.Path() + "/out";
    for (const char* run : {"first run", "rerun"}) {
        AsmrepRun split = RunAsmrep({"split", source, outdir, "--jobs", "1"});
        ASSERT_EQ(split.m_exitStatus, 0) << run << ": " << split.Describe();
        TestJson manifest;
        ASSERT_TRUE(ReadManifest(outdir, "engine", manifest)) << run;
        std::set<std::string> expected = {"engine.stp", "engine.manifest.json"};
        for (std::size_t i = 0; i < names.size(); ++i) {
            const TestJson* part = ManifestPart(manifest, "q" + std::to_string(i));
            ASSERT_NE(part, nullptr) << run << ": " << names[i];
            EXPECT_EQ((*part)["status"].String(), "written") << run << ": " << names[i];
            EXPECT_EQ((*part)["file"].String(), names[i] + ".stp") << run;
            expected.insert((*part)["file"].String());
        }
        EXPECT_EQ(ListTree(outdir), expected) << run;
    }
}

// What killed runs leave in OUTDIR: the temporary area with its files, the
// temporary of an assembly file cut short. A rerun removes them and nothing
// of the user's.
TEST(SplitTemporaries, ARerunCleansWhatAKilledRunLeft)
{
    ZEMBTempDir temp;
    const std::string outdir = temp.Path() + "/out";
    temp.AddFile("out/.asmrep-tmp/.asmrep-0badf00d.partial", "ISO-10303-21;\nHEADER;\n");
    temp.AddFile("out/.asmrep-tmp/log-abc123", "half a log");
    temp.AddFile("out/.asmrep-1a2b3c4d.partial", "ISO-10303-21;\nHEADER;\n");
    temp.AddFile("out/.notes", "the user's");
    temp.AddFile("out/.asmrep-notes", "the user's too");
    AsmrepRun split = RunAsmrep({"split", kCar, outdir, "--jobs", "2"});
    ASSERT_EQ(split.m_exitStatus, 0) << split.Describe();
    std::vector<std::string> hidden = HiddenNames(outdir);
    std::sort(hidden.begin(), hidden.end());
    EXPECT_EQ(hidden, (std::vector<std::string>{".asmrep-notes", ".notes"}));
}

// A split that finds OUTDIR taken by another run leaves it alone.
TEST(SplitTemporaries, OneSplitAtATimeIntoAFolder)
{
    ZEMBTempDir temp;
    const std::string outdir = temp.AddDirectory("out");
    const std::string area = temp.AddDirectory("out/.asmrep-tmp");
    temp.AddFile("out/.asmrep-tmp/.asmrep-00000001.partial", "another run's");
    int held = ::open(area.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    AsmrepRun split = RunAsmrep({"split", kCar, outdir});
    ::close(held);
    EXPECT_EQ(split.m_exitStatus, 1) << split.Describe();
    ASSERT_EQ(split.StderrLines().size(), 1u) << split.m_stderr;
    EXPECT_NE(split.m_stderr.find(outdir + ": another asmrep split is writing into this folder"), std::string::npos)
        << split.m_stderr;
    EXPECT_EQ(ListTree(outdir), (std::set<std::string>{".asmrep-tmp", ".asmrep-tmp/.asmrep-00000001.partial"}));
}

// The parent is killed while a worker runs: the manifest it keeps up to
// date lets the rerun skip the parts that were finished, and the rerun
// leaves no temporaries.
TEST(SplitTemporaries, KilledParentLeavesARecordThatARerunFollows)
{
    ZEMBTempDir temp;
    std::vector<FixturePart> parts;
    for (int i = 0; i < 5; ++i) {
        parts.push_back({"p" + std::to_string(i), "Part " + std::to_string(i), 1, ""});
    }
    const std::string source = WriteFixtureAssembly(temp.Path() + "/engine.stp", parts);
    const std::string outdir = temp.Path() + "/out";
    const std::string log = temp.Path() + "/log.txt";
    // p3 waits for the manifest to catch up, then kills asmrep split.
    WriteWorkerWrapper(temp.Path() + "/kill.sh", log,
                       "if [ \"$q\" = p3 ]; then\n  sleep 2.5\n  kill -KILL $PPID\n  exit 1\nfi");
    {
        ScopedEnvironment wrapper("ASMREP_WORKER_WRAPPER", temp.Path() + "/kill.sh");
        AsmrepRun split = RunAsmrep({"split", source, outdir, "--jobs", "1"});
        EXPECT_EQ(split.m_signal, 9) << split.Describe();
    }
    fs::remove(log);
    WriteWorkerWrapper(temp.Path() + "/count.sh", log);
    ScopedEnvironment wrapper("ASMREP_WORKER_WRAPPER", temp.Path() + "/count.sh");
    AsmrepRun rerun = RunAsmrep({"split", source, outdir, "--jobs", "1"});
    EXPECT_EQ(rerun.m_exitStatus, 0) << rerun.Describe();
    EXPECT_EQ(ReadLines(log), (std::vector<std::string>{"p3", "p4"}));
    EXPECT_TRUE(HiddenNames(outdir).empty());
    ExpectSameStructure(ReadInfoStructure(source), ReadInfoStructure(outdir + "/engine.stp"), "after the rerun");
}

// Names too long for a file name, up to a megabyte: every part is written
// under a name that fits, names stay apart, the qualifier in the manifest
// tells which part a file holds.
TEST(SplitLongNames, EveryPartIsWrittenUnderANameThatFits)
{
    ZEMBTempDir temp;
    const std::string common(250, 'a');
    std::string utf8;
    for (int i = 0; i < 200; ++i) {
        utf8 += "\xC3\x98"; // Ø
    }
    const std::vector<FixturePart> parts = {
        {"near", std::string(240, 'n'), 1, ""}, // fits, but not with a temporary's suffix
        {"long1", common + "-one", 1, ""},      // too long, sharing a long start
        {"long2", common + "-two", 2, ""},
        {"utf8", utf8, 1, ""},                                         // 400 bytes, cut between characters only
        {std::string(1 << 20, 'q'), std::string(1 << 20, 'm'), 1, ""}, // a megabyte: qualifier and name
    };
    const std::string source = WriteFixtureAssembly(temp.Path() + "/engine.stp", parts);
    const std::string outdir = temp.Path() + "/out";
    AsmrepRun split = RunAsmrep({"split", source, outdir, "--jobs", "2"});
    ASSERT_EQ(split.m_exitStatus, 0) << split.Describe().substr(0, 2000) << split.m_stderr.substr(0, 2000);
    TestJson manifest;
    ASSERT_TRUE(ReadManifest(outdir, "engine", manifest));
    std::set<std::string> files;
    for (const FixturePart& part : parts) {
        const TestJson* entry = ManifestPart(manifest, part.m_id);
        ASSERT_NE(entry, nullptr) << part.m_id.substr(0, 20);
        const std::string file = (*entry)["file"].String();
        EXPECT_EQ((*entry)["status"].String(), "written") << part.m_id.substr(0, 20);
        EXPECT_LE(file.size(), 255u) << file;
        EXPECT_TRUE(fs::exists(outdir + "/" + file)) << file;
        EXPECT_EQ((*entry)["renamed"].Bool(), part.m_name.size() + 4 > 255) << file;
        EXPECT_TRUE(files.insert(file).second) << "twice: " << file;
    }
    EXPECT_EQ(files.count(std::string(240, 'n') + ".stp"), 1u);
    const std::string utf8File = (*ManifestPart(manifest, "utf8"))["file"].String();
    ZEMBString decoded(utf8File.c_str());
    EXPECT_EQ(decoded.toUtf8(), utf8File) << "a character was cut";
    EXPECT_TRUE(HiddenNames(outdir).empty());
    ExpectSameStructure(ReadInfoStructure(source), ReadInfoStructure(outdir + "/engine.stp"), "long names");
}

// A source name that fits the file system, but not with ".manifest.json"
// or ".parts.idx" in place of its extension: the split, its plan and
// --finish all work (the split used to end in an uncaught exception).
TEST(SplitLongNames, ASourceNameThatFitsOnlyAsItIs)
{
    ZEMBTempDir temp;
    const std::string stem(246, 's');
    const std::string source = temp.Path() + "/" + stem + ".stp";
    fs::copy_file(kCar, source);
    for (const char* mode : {"workers", "plan"}) {
        SCOPED_TRACE(mode);
        const std::string outdir = temp.Path() + "/" + mode;
        std::vector<std::string> command = {"split", source, outdir};
        if (mode == std::string("plan")) {
            command.insert(command.end(), {"--plan", temp.Path() + "/jobs.txt"});
        }
        AsmrepRun split = RunAsmrep(command);
        ASSERT_EQ(split.m_exitStatus, 0) << split.Describe();
        EXPECT_TRUE(split.m_stderr.empty()) << split.m_stderr;
        std::string manifest;
        for (const std::string& name : ListTree(outdir)) {
            EXPECT_LE(name.size(), 255u) << name;
            if (name.size() > 14 && name.compare(name.size() - 14, 14, ".manifest.json") == 0) {
                manifest = name;
            }
        }
        EXPECT_FALSE(manifest.empty());
        EXPECT_TRUE(fs::exists(outdir + "/" + stem + ".stp"));
        if (mode == std::string("plan")) {
            for (const std::string& line : ReadLines(temp.Path() + "/jobs.txt")) {
                EXPECT_EQ(RunProgram({"sh", "-c", line}).m_exitStatus, 0) << line.substr(0, 200);
            }
            AsmrepRun finish = RunAsmrep({"split", source, outdir, "--finish"});
            EXPECT_EQ(finish.m_exitStatus, 0) << finish.Describe();
        }
    }
}

} // namespace
