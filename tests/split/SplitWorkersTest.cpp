// The worker processes of asmrep split: asmrep part on its own, a worker
// killed in the middle and the rerun that finishes the job, a hanging
// worker and --part-timeout, each part converted exactly once with at
// most --jobs workers at a time, workers that end with a split that is
// killed, and an output folder that cannot be written.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "SplitTestSupport.h"
#include "ZEMBTestSupport.h"

namespace fs = std::filesystem;

namespace
{

const std::string kCar = std::string(ZEMB_EXAMPLES_DIR) + "/car/car.stp";

std::vector<FixturePart> ManyParts(int count)
{
    std::vector<FixturePart> parts;
    for (int i = 0; i < count; ++i) {
        parts.push_back({"p" + std::to_string(i), "Part " + std::to_string(i), 1 + i % 3, ""});
    }
    return parts;
}

// Names in `dir` that look like temporaries: hidden files.
std::vector<std::string> HiddenFiles(const std::string& dir)
{
    std::vector<std::string> hidden;
    for (const std::string& name : ListTree(dir)) {
        if (fs::path(name).filename().string().front() == '.') {
            hidden.push_back(name);
        }
    }
    return hidden;
}

TEST(AsmrepPart, UnknownQualifierFailsWithoutOutput)
{
    ZEMBTempDir temp;
    const std::string output = temp.Path() + "/nope.stp";
    AsmrepRun run = RunAsmrep({"part", kCar, "--qualification-name", "nope", "--output", output});
    EXPECT_EQ(run.m_exitStatus, 1) << run.Describe();
    EXPECT_NE(run.m_stderr.find("Part with QualificationName nope is not found in MP Process."), std::string::npos)
        << run.m_stderr;
    EXPECT_TRUE(ListTree(temp.Path()).empty()) << "no output and no temporary";
}

TEST(AsmrepPart, KnownQualifierWritesThatPartOnly)
{
    ZEMBTempDir temp;
    const std::string output = temp.Path() + "/bolt.stp";
    AsmrepRun run = RunAsmrep({"part", kCar, "--qualification-name", "bolt", "--output", output});
    ASSERT_EQ(run.m_exitStatus, 0) << run.Describe();
    EXPECT_EQ(ListTree(temp.Path()), std::set<std::string>{"bolt.stp"});
    std::string text = ReadText(output);
    EXPECT_NE(text.find("PRODUCT('bolt','Bolt M12'"), std::string::npos);
    EXPECT_EQ(text.find("PRODUCT('rim'"), std::string::npos);
    EXPECT_EQ(text.find("NEXT_ASSEMBLY_USAGE_OCCURRENCE"), std::string::npos);
}

// A part that cannot be written is told in one line that names the
// source once (the reader's messages name their file themselves).
TEST(AsmrepPart, AMalformedPartIsToldInOneLineNamingTheSourceOnce)
{
    ZEMBTempDir temp;
    const std::string source = temp.AddFile(
        "bad.stp", "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('','',(''),(''),'','','');\n"
                   "FILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\nENDSEC;\nDATA;\n"
                   "#1=APPLICATION_CONTEXT('automotive design');\n#2=PRODUCT_CONTEXT('',#1,'mechanical');\n"
                   "#3=PRODUCT_DEFINITION_CONTEXT('part definition',#1,'design');\n"
                   "#10=PRODUCT('bolt','Bolt','',(#2,#77));\n#11=PRODUCT_DEFINITION_FORMATION('','',#10);\n"
                   "#12=PRODUCT_DEFINITION('design','',#11,#3);\nENDSEC;\nEND-ISO-10303-21;\n");
    AsmrepRun run = RunAsmrep({"part", source, "--qualification-name", "bolt", "--output", temp.Path() + "/bolt.stp"});
    EXPECT_EQ(run.m_exitStatus, 1) << run.Describe();
    EXPECT_EQ(run.m_stderr, "asmrep: " + source + ": #10 refers to #77, which does not exist\n");
    EXPECT_EQ(ListTree(temp.Path()), std::set<std::string>{"bad.stp"});
}

// A part file appears whole under its name or not at all, whether a file
// stands there already (it is replaced) or not, and whether the part waits
// for the disk or leaves that to a split; nothing else is left beside it.
TEST(AsmrepPart, WritesTheWholeFileOverWhatStandsThereAndNothingElse)
{
    const std::string expected = [] {
        ZEMBTempDir first;
        RunAsmrep({"part", kCar, "--qualification-name", "bolt", "--output", first.Path() + "/bolt.stp"});
        return ReadText(first.Path() + "/bolt.stp");
    }();
    ASSERT_NE(expected.find("PRODUCT('bolt','Bolt M12'"), std::string::npos);
    struct Row {
        const char* m_row;
        bool m_existing;
        bool m_deferred;
    };
    const Row rows[] = {
        {"new file", false, false},
        {"over a longer file", true, false},
        {"new file, flush left to the split", false, true},
        {"over a longer file, flush left to the split", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.m_row);
        ZEMBTempDir temp;
        const std::string output = temp.Path() + "/bolt.stp";
        if (row.m_existing) {
            std::ofstream(output) << std::string(expected.size() * 3, 'x');
        }
        std::vector<std::string> args = {"part", kCar, "--qualification-name", "bolt", "--output", output};
        if (row.m_deferred) {
            args.push_back("--deferred-flush");
        }
        AsmrepRun run = RunAsmrep(args);
        ASSERT_EQ(run.m_exitStatus, 0) << run.Describe();
        EXPECT_EQ(ReadText(output), expected);
        EXPECT_EQ(ListTree(temp.Path()), std::set<std::string>{"bolt.stp"});
    }
}

// The split flushes its own workers' part files itself, once, before its
// manifest records them. A worker that a wrapper runs (perhaps on another
// machine, through a job runner) and a planned command, which no split
// follows where it runs, wait for the disk themselves.
TEST(SplitWorkers, WrappedWorkersAndPlannedCommandsFlushTheirOwnFiles)
{
    ZEMBTempDir temp;
    const std::string source = WriteFixtureAssembly(temp.Path() + "/engine.stp", ManyParts(5));
    const std::string log = temp.Path() + "/commands.txt";
    WriteScript(temp.Path() + "/log.sh", "printf '%s\\n' \"$*\" >> '" + log + "'\nexec \"$@\"\n");
    {
        ScopedEnvironment wrapper("ASMREP_WORKER_WRAPPER", temp.Path() + "/log.sh");
        AsmrepRun split = RunAsmrep({"split", source, temp.Path() + "/out", "--jobs", "2"});
        ASSERT_EQ(split.m_exitStatus, 0) << split.Describe();
    }
    const std::vector<std::string> commands = ReadLines(log);
    EXPECT_EQ(commands.size(), 5u);
    for (const std::string& command : commands) {
        EXPECT_EQ(command.find("--deferred-flush"), std::string::npos) << command;
    }
    const std::string plan = temp.Path() + "/jobs.txt";
    AsmrepRun planned = RunAsmrep({"split", source, temp.Path() + "/planned", "--plan", plan});
    ASSERT_EQ(planned.m_exitStatus, 0) << planned.Describe();
    const std::vector<std::string> lines = ReadLines(plan);
    EXPECT_EQ(lines.size(), 5u);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("--deferred-flush"), std::string::npos) << line;
    }
    // Without a wrapper the workers leave the flush to the split, which
    // still records every part as written.
    AsmrepRun split = RunAsmrep({"split", source, temp.Path() + "/local", "--jobs", "2"});
    ASSERT_EQ(split.m_exitStatus, 0) << split.Describe();
    TestJson manifest;
    ASSERT_TRUE(ReadManifest(temp.Path() + "/local", "engine", manifest));
    EXPECT_EQ(manifest["parts"].Items().size(), 5u);
    for (const TestJson& part : manifest["parts"].Items()) {
        EXPECT_EQ(part["status"].String(), "written") << part["file"].String();
    }
}

// A qualifier longer than one command-line argument may be reaches its
// worker in a file of the temporary area, which goes with the run; a plan,
// whose commands must stand on their own, names the part failed instead.
TEST(SplitWorkers, AQualifierTooLongForACommandLineReachesItsWorkerInAFile)
{
    ZEMBTempDir temp;
    const std::string longId(70000, 'q');
    const std::string source =
        WriteFixtureAssembly(temp.Path() + "/engine.stp", {{"short", "Short", 1, ""}, {longId, "Long", 2, ""}});
    const std::string outdir = temp.Path() + "/out";
    AsmrepRun split = RunAsmrep({"split", source, outdir, "--jobs", "2"});
    ASSERT_EQ(split.m_exitStatus, 0) << split.Describe();
    TestJson manifest;
    ASSERT_TRUE(ReadManifest(outdir, "engine", manifest));
    const TestJson* part = ManifestPart(manifest, longId);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ((*part)["status"].String(), "written");
    EXPECT_NE(ReadText(outdir + "/" + (*part)["file"].String()).find("PRODUCT('" + longId + "'"), std::string::npos);
    EXPECT_TRUE(HiddenFiles(outdir).empty()) << "the qualifier file goes with the run";

    const std::string plan = temp.Path() + "/jobs.txt";
    AsmrepRun planned = RunAsmrep({"split", source, temp.Path() + "/planned", "--plan", plan});
    EXPECT_EQ(planned.m_exitStatus, 1) << planned.Describe();
    EXPECT_EQ(ReadLines(plan).size(), 1u) << "the short part only";
    ASSERT_TRUE(ReadManifest(temp.Path() + "/planned", "engine", manifest));
    part = ManifestPart(manifest, longId);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ((*part)["status"].String(), "failed");
    EXPECT_NE((*part)["error"].String().find("too long for a command line (70000 bytes)"), std::string::npos)
        << (*part)["error"].String();
}

TEST(SplitWorkers, KilledWorkerIsReportedAndARerunConvertsOnlyThatPart)
{
    ZEMBTempDir temp;
    const std::string source = WriteFixtureAssembly(temp.Path() + "/engine.stp", ManyParts(6));
    const std::string outdir = temp.Path() + "/out";
    const std::string log = temp.Path() + "/log.txt";
    // Part p3 dies by SIGKILL after leaving half a file where the tool's
    // own temporaries go.
    WriteWorkerWrapper(
        temp.Path() + "/kill.sh", log,
        "if [ \"$q\" = p3 ]; then\n"
        "  printf 'ISO-10303-21;\\nHEADER;\\n' > \"$(dirname \"$out\")/.asmrep-tmp/.asmrep-123.partial\"\n"
        "  kill -KILL $$\n"
        "fi");
    {
        ScopedEnvironment wrapper("ASMREP_WORKER_WRAPPER", temp.Path() + "/kill.sh");
        AsmrepRun split = RunAsmrep({"split", source, outdir, "--jobs", "2"});
        EXPECT_EQ(split.m_exitStatus, 1) << split.Describe();
        EXPECT_NE(split.m_stderr.find("part 'p3' failed"), std::string::npos) << split.m_stderr;
    }
    TestJson manifest;
    ASSERT_TRUE(ReadManifest(outdir, "engine", manifest));
    const TestJson* killed = ManifestPart(manifest, "p3");
    ASSERT_NE(killed, nullptr);
    EXPECT_EQ((*killed)["status"].String(), "failed");
    EXPECT_NE((*killed)["error"].String().find("signal 9"), std::string::npos) << (*killed)["error"].String();
    EXPECT_FALSE(fs::exists(outdir + "/" + (*killed)["file"].String()));
    EXPECT_TRUE(HiddenFiles(outdir).empty());
    EXPECT_EQ(manifest["summary"]["written"].Integer(), 5);
    EXPECT_EQ(manifest["summary"]["failed"].Integer(), 1);

    fs::remove(log);
    WriteWorkerWrapper(temp.Path() + "/count.sh", log);
    ScopedEnvironment wrapper("ASMREP_WORKER_WRAPPER", temp.Path() + "/count.sh");
    AsmrepRun rerun = RunAsmrep({"split", source, outdir, "--jobs", "2"});
    EXPECT_EQ(rerun.m_exitStatus, 0) << rerun.Describe();
    EXPECT_EQ(ReadLines(log), std::vector<std::string>{"p3"});
    TestJson finished;
    ASSERT_TRUE(ReadManifest(outdir, "engine", finished));
    EXPECT_EQ(finished["summary"]["written"].Integer(), 6);
    ExpectSameStructure(ReadInfoStructure(source), ReadInfoStructure(outdir + "/engine.stp"), "after the rerun");
}

TEST(SplitWorkers, HangingWorkerTimesOut)
{
    ZEMBTempDir temp;
    const std::string source = WriteFixtureAssembly(temp.Path() + "/engine.stp", ManyParts(3));
    const std::string outdir = temp.Path() + "/out";
    WriteWorkerWrapper(temp.Path() + "/hang.sh", temp.Path() + "/log.txt",
                       "if [ \"$q\" = p1 ]; then exec sleep 60; fi");
    ScopedEnvironment wrapper("ASMREP_WORKER_WRAPPER", temp.Path() + "/hang.sh");
    AsmrepRun split = RunAsmrep({"split", source, outdir, "--part-timeout", "0.5"});
    EXPECT_EQ(split.m_exitStatus, 1) << split.Describe();
    EXPECT_NE(split.m_stderr.find("part 'p1' timed out"), std::string::npos) << split.m_stderr;
    TestJson manifest;
    ASSERT_TRUE(ReadManifest(outdir, "engine", manifest));
    ASSERT_NE(ManifestPart(manifest, "p1"), nullptr);
    EXPECT_EQ((*ManifestPart(manifest, "p1"))["status"].String(), "timed out");
    EXPECT_EQ((*ManifestPart(manifest, "p0"))["status"].String(), "written");
    EXPECT_EQ((*ManifestPart(manifest, "p2"))["status"].String(), "written");
    EXPECT_EQ(manifest["summary"]["timed_out"].Integer(), 1);
    EXPECT_TRUE(HiddenFiles(outdir).empty());
}

TEST(SplitWorkers, EachPartOnceWithAtMostJobsWorkersAtATime)
{
    ZEMBTempDir temp;
    const int parts = 12;
    const std::string source = WriteFixtureAssembly(temp.Path() + "/engine.stp", ManyParts(parts));
    const std::string log = temp.Path() + "/log.txt";
    // Each worker marks its start and end and lasts long enough for the
    // four slots to fill.
    WriteScript(temp.Path() + "/mark.sh", "printf 'start %s\\n' \"$5\" >> '" + log +
                                              "'\nsleep 0.2\n\"$@\"\nstatus=$?\nprintf 'end %s\\n' \"$5\" >> '" + log +
                                              "'\nexit $status\n");
    ScopedEnvironment wrapper("ASMREP_WORKER_WRAPPER", temp.Path() + "/mark.sh");
    AsmrepRun split = RunAsmrep({"split", source, temp.Path() + "/out", "--jobs", "4"});
    ASSERT_EQ(split.m_exitStatus, 0) << split.Describe();

    std::map<std::string, int> starts;
    int running = 0;
    int most = 0;
    for (const std::string& line : ReadLines(log)) {
        if (line.compare(0, 6, "start ") == 0) {
            ++starts[line.substr(6)];
            most = std::max(most, ++running);
        } else {
            --running;
        }
    }
    EXPECT_EQ(starts.size(), static_cast<std::size_t>(parts));
    for (const auto& entry : starts) {
        EXPECT_EQ(entry.second, 1) << entry.first << " converted more than once";
    }
    EXPECT_EQ(running, 0);
    EXPECT_EQ(most, 4);
}

// True while the process `pid` runs: it exists and is not a zombie.
bool StillRunning(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    // "pid (name) S ...": the name may hold spaces and parentheses.
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// A split started with SIGCHLD ignored (a disposition a program inherits
// from whoever starts it) still sees its workers end; it used to wait for
// them for ever.
TEST(SplitWorkers, AnInheritedIgnoredChildSignalDoesNotHangTheSplit)
{
    ZEMBTempDir temp;
    const std::string source = WriteFixtureAssembly(temp.Path() + "/engine.stp", ManyParts(4));
    const std::string outdir = temp.Path() + "/out";
    // Ignored only while asmrep starts, which takes it over; this process
    // waits for it with the default again.
    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ignore, &previous);
    const pid_t split = StartAsmrep({"split", source, outdir, "--jobs", "2"});
    sigaction(SIGCHLD, &previous, nullptr);
    ASSERT_GT(split, 0);
    int status = 0;
    pid_t ended = 0;
    const auto started = std::chrono::steady_clock::now();
    while ((ended = waitpid(split, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(30)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
        kill(split, SIGKILL);
        waitpid(split, nullptr, 0);
        FAIL() << "the split still waits for its workers after 30 s";
    }
    ASSERT_EQ(ended, split);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    TestJson manifest;
    ASSERT_TRUE(ReadManifest(outdir, "engine", manifest));
    EXPECT_EQ(manifest["summary"]["written"].Integer(), 4);
}

// kill -9 of asmrep split while its workers run: no worker may go on
// writing into the folder without it, and a rerun finishes the split.
TEST(SplitWorkers, WorkersEndWithAKilledSplitAndARerunFinishes)
{
#if !defined(__linux__)
    GTEST_SKIP() << "workers end with their split on Linux only";
#else
    ZEMBTempDir temp;
    const std::string source = WriteFixtureAssembly(temp.Path() + "/engine.stp", ManyParts(6));
    const std::string outdir = temp.Path() + "/out";
    const std::string pids = temp.Path() + "/pids.txt";
    // Every worker notes its process id and then does not end by itself.
    WriteScript(temp.Path() + "/stuck.sh", "echo $$ >> '" + pids + "'\nexec sleep 120\n");
    pid_t split = -1;
    {
        ScopedEnvironment wrapper("ASMREP_WORKER_WRAPPER", temp.Path() + "/stuck.sh");
        split = StartAsmrep({"split", source, outdir, "--jobs", "3"});
    }
    ASSERT_GT(split, 0);
    std::vector<int> workers;
    const auto started = std::chrono::steady_clock::now();
    while (workers.size() < 3 && std::chrono::steady_clock::now() - started < std::chrono::seconds(30)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        workers.clear();
        for (const std::string& line : ReadLines(pids)) {
            workers.push_back(std::stoi(line));
        }
    }
    kill(split, SIGKILL);
    waitpid(split, nullptr, 0);
    ASSERT_EQ(workers.size(), 3u) << "the split did not start its three workers";

    std::vector<int> left = workers;
    const auto killed = std::chrono::steady_clock::now();
    while (!left.empty() && std::chrono::steady_clock::now() - killed < std::chrono::seconds(10)) {
        left.erase(std::remove_if(left.begin(), left.end(), [](int pid) { return !StillRunning(pid); }), left.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int pid : left) {
        ADD_FAILURE() << "worker " << pid << " outlived its split";
        kill(pid, SIGKILL);
    }
    EXPECT_EQ(ReadLines(pids).size(), 3u) << "no worker was started after the split was killed";

    AsmrepRun rerun = RunAsmrep({"split", source, outdir, "--jobs", "3"});
    EXPECT_EQ(rerun.m_exitStatus, 0) << rerun.Describe();
    TestJson manifest;
    ASSERT_TRUE(ReadManifest(outdir, "engine", manifest));
    EXPECT_EQ(manifest["summary"]["written"].Integer(), 6);
    EXPECT_TRUE(HiddenFiles(outdir).empty());
    ExpectSameStructure(ReadInfoStructure(source), ReadInfoStructure(outdir + "/engine.stp"), "after the rerun");
#endif
}

struct UnwritableCase {
    std::string m_row;
    std::string m_outdir; // relative to the test's folder, or absolute
    bool m_needsPermissions;
};

void PrintTo(const UnwritableCase& row, std::ostream* out)
{
    *out << row.m_row;
}

class SplitUnwritableOutput : public ::testing::TestWithParam<UnwritableCase>
{
};

TEST_P(SplitUnwritableOutput, ClearErrorAndExitOne)
{
    const UnwritableCase& row = GetParam();
    if (row.m_needsPermissions && geteuid() == 0) {
        GTEST_SKIP() << "running as root: permissions do not stop writes";
    }
    ZEMBTempDir temp;
    temp.AddFile("file", "not a folder");
    temp.AddDirectory("locked");
    fs::permissions(temp.Path() + "/locked", fs::perms::owner_read | fs::perms::owner_exec);
    const std::string outdir = row.m_outdir.front() == '/' ? row.m_outdir : temp.Path() + "/" + row.m_outdir;
    std::set<std::string> before = ListTree(temp.Path());

    AsmrepRun split = RunAsmrep({"split", kCar, outdir});
    fs::permissions(temp.Path() + "/locked", fs::perms::owner_all);
    EXPECT_EQ(split.m_exitStatus, 1) << row.m_row << ": " << split.Describe();
    std::vector<std::string> lines = split.StderrLines();
    ASSERT_FALSE(lines.empty()) << row.m_row;
    EXPECT_EQ(lines.front().compare(0, 8, "asmrep: "), 0) << row.m_row << ": " << lines.front();
    EXPECT_NE(split.m_stderr.find(outdir), std::string::npos) << row.m_row << ": names the folder: " << split.m_stderr;
    EXPECT_NE(split.m_stderr.find("cannot"), std::string::npos) << row.m_row << ": " << split.m_stderr;
    EXPECT_TRUE(split.m_stdout.empty()) << row.m_row << ": " << split.m_stdout;
    EXPECT_EQ(ListTree(temp.Path()), before) << row.m_row;
}

INSTANTIATE_TEST_SUITE_P(Rows, SplitUnwritableOutput,
                         ::testing::Values(UnwritableCase{"UnderARegularFile", "file/out", false},
                                           UnwritableCase{"TheFolderIsAFile", "file", false},
                                           UnwritableCase{"InProc", "/proc/asmrep-split-test", false},
                                           UnwritableCase{"ReadOnlyFolder", "locked", true},
                                           UnwritableCase{"UnderAReadOnlyFolder", "locked/out", true}),
                         [](const ::testing::TestParamInfo<UnwritableCase>& row) { return row.param.m_row; });

// A rerun says what it converted itself: nothing when every part was
// written before, only the missing part after one was deleted.
// Many small parts share a worker; one that cannot be written there is
// told and recorded as a worker of its own would tell it, the parts after
// it in its worker's list are written all the same, and a rerun writes it
// once the way is clear. A time limit gives every part a worker of its own:
// that run is the reference.
TEST(SplitWorkers, APartThatFailsAmongOthersInOneWorkerIsToldAsAloneAndTheRestWritten)
{
    ZEMBTempDir temp;
    const std::string source = WriteFixtureAssembly(temp.Path() + "/many.stp", ManyParts(40));
    const std::string blocked = "Part 17.stp";
    std::map<std::string, AsmrepRun> runs;
    std::map<std::string, std::map<std::string, std::string>> statuses; // by qualifier
    for (const std::string how : {"lists", "one worker per part"}) {
        SCOPED_TRACE(how);
        const std::string outdir = temp.Path() + "/" + (how == "lists" ? "a" : "b") + "/out";
        // A folder where the part's file goes: its worker cannot write it.
        fs::create_directories(outdir + "/" + blocked);
        std::vector<std::string> args = {"split", source, outdir, "--jobs", "1"};
        if (how != "lists") {
            args.insert(args.end(), {"--part-timeout", "100000"});
        }
        runs[how] = RunAsmrep(args);
        EXPECT_EQ(runs[how].m_exitStatus, 1) << runs[how].Describe();
        TestJson manifest;
        ASSERT_TRUE(ReadManifest(outdir, "many", manifest));
        ASSERT_EQ(manifest["parts"].Size(), 40u);
        for (const TestJson& part : manifest["parts"].Items()) {
            const std::string& file = part["file"].String();
            statuses[how][part["qualifier"].String()] = part["status"].String() + " " + part["error"].String();
            if (file != blocked) {
                EXPECT_EQ(part["status"].String(), "written") << file;
                const std::string text = ReadText(outdir + "/" + file);
                EXPECT_NE(text.find("END-ISO-10303-21;"), std::string::npos) << file;
            }
        }
        EXPECT_EQ(statuses[how]["p17"].rfind("failed ", 0), 0u) << statuses[how]["p17"];
        EXPECT_TRUE(HiddenFiles(outdir).empty());
        fs::remove(outdir + "/" + blocked);
        AsmrepRun rerun = RunAsmrep({"split", source, outdir, "--jobs", "1"});
        EXPECT_EQ(rerun.m_exitStatus, 0) << rerun.Describe();
        EXPECT_EQ(rerun.m_stdout,
                  outdir + "/many.stp: 40 parts, 40 written, 0 not written; 39 of them written by an earlier run, 1 "
                           "converted now\n");
    }
    auto same = [](std::string text, const std::string& outdir) {
        for (std::size_t at = text.find(outdir); at != std::string::npos; at = text.find(outdir)) {
            text.replace(at, outdir.size(), "OUT");
        }
        return text;
    };
    EXPECT_EQ(same(runs["lists"].m_stderr, temp.Path() + "/a/out"),
              same(runs["one worker per part"].m_stderr, temp.Path() + "/b/out"));
    EXPECT_EQ(same(statuses["lists"]["p17"], temp.Path() + "/a/out"),
              same(statuses["one worker per part"]["p17"], temp.Path() + "/b/out"));
}

TEST(SplitRerun, SaysWhatItConvertedItself)
{
    ZEMBTempDir temp;
    const std::string outdir = temp.Path() + "/out";
    struct Step {
        const char* m_name;
        const char* m_delete; // part file removed before the run, or null
        const char* m_expected;
    };
    const Step steps[] = {
        {"first run", nullptr, "6 parts, 6 written, 0 not written\n"},
        {"rerun", nullptr,
         "6 parts, 6 written, 0 not written; nothing to convert: every part was written by an "
         "earlier run\n"},
        {"rerun after a part file was deleted", "Rim.stp",
         "6 parts, 6 written, 0 not written; 5 of them written by an earlier run, 1 converted now\n"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.m_name);
        if (step.m_delete != nullptr) {
            ASSERT_TRUE(fs::remove(outdir + "/" + step.m_delete));
        }
        AsmrepRun run = RunAsmrep({"split", kCar, outdir, "--jobs", "2"});
        EXPECT_EQ(run.m_exitStatus, 0) << run.Describe();
        EXPECT_EQ(run.m_stdout, outdir + "/car.stp: " + step.m_expected);
    }
}

} // namespace
