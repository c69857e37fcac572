// Faults around asmrep split that come from outside the tool: an output
// folder on a file system that fills up (before the assembly file, right
// after it, while one part is written), a part file of the source deleted
// between asmrep locate and asmrep split, and a read-only output folder for
// a user whom permissions stop (run as nobody when the tests run as root).
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SplitTestSupport.h"
#include "ZEMBTestSupport.h"

// Runs asmrep as a child process under three kinds of fault and judges it by exit status, output
// text, folder tree and manifest. Each fault has a row struct, a parameterized fixture and a list
// of rows. The full-disk and deleted-part tests follow one path: a split that must fail with exit
// 1, a check of what it left, the fault undone, then a second split into the same folder. A worker
// wrapper logs the qualifiers converted, so the log has to be removed between the two runs. The
// read-only test splits once and compares the tree before and after.
extern char** environ;

namespace fs = std::filesystem;

namespace
{

const std::string kCar = std::string(ZEMB_EXAMPLES_DIR) + "/car/car.stp";
const std::string kPlant = std::string(ZEMB_EXAMPLES_DIR) + "/plant";
// The text Linux gives for ENOSPC. The full-disk test looks for it both on standard error and in a
// failed part's "error" in the manifest.
const std::string kNoSpace = "No space left on device";

bool EndsLikeAStepFile(const std::string& path)
{
    // Line breaks after the closing keyword are dropped first, so a file counts as complete with
    // or without a final newline.
    std::string text = ReadText(path);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    const std::string end = "END-ISO-10303-21;";
    // The size test comes first because size() is unsigned: for a 5-byte text and the 17-byte
    // keyword the subtraction would wrap. An empty file is therefore simply not complete.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Nothing in `outdir` that looks complete and is not: every STEP file
// under its final name ends like one, no temporaries are left, and a
// manifest, when there is one, calls written only what is there complete.
void ExpectNothingHalfWritten(const std::string& outdir, const std::string& stem, const std::string& row)
{
    // ListTree gives paths relative to `outdir` and includes folders, so a temporary folder left
    // behind fails the dot check just as a file does.
    for (const std::string& name : ListTree(outdir)) {
        EXPECT_NE(fs::path(name).filename().string().front(), '.') << row << ": temporary left: " << name;
        if (fs::path(name).extension() == ".stp") {
            EXPECT_TRUE(EndsLikeAStepFile(outdir + "/" + name)) << row << ": " << name << " is cut short";
        }
    }
    // No manifest is accepted here, because a run can fail before it writes one. Callers that need
    // the manifest check for it themselves.
    if (!fs::exists(outdir + "/" + stem + ".manifest.json")) {
        return;
    }
    TestJson manifest;
    // A failed ASSERT returns from this helper only; the calling test goes on after it.
    ASSERT_TRUE(ReadManifest(outdir, stem, manifest)) << row;
    for (const TestJson& part : manifest["parts"].Items()) {
        const std::string file = outdir + "/" + part["file"].String();
        if (part["status"].String() == "written") {
            EXPECT_TRUE(fs::exists(file) && EndsLikeAStepFile(file))
                << row << ": the manifest claims " << file << " written";
        } else {
            // A part with any status other than "written" must have no file under its final name,
            // not even a complete one.
            EXPECT_FALSE(fs::exists(file)) << row << ": " << file << " is there but not written";
        }
    }
}

// Drops order and duplicates. Order has to go where two workers run at once; a part converted
// twice does not show in a comparison made through this set.
std::set<std::string> AsSet(const std::vector<std::string>& lines)
{
    return std::set<std::string>(lines.begin(), lines.end());
}

// How large the tmpfs under the output folder is, against the assembly
// file that the split writes first.
enum class DiskSize { BelowTheAssembly, TheAssemblyExactly, Roomy };

struct FullDiskCase {
    std::string m_row;
    DiskSize m_size;
    // When set, the worker wrapper fills the disk just before this part is
    // converted and frees it right after, as another program would.
    std::string m_fillForPart;
    bool m_assemblyNamed;                  // the error names the assembly file
    bool m_allPartsFail;                   // every part fails: one line names the first, counts the rest
    bool m_manifestNamed;                  // ... the manifest
    bool m_manifestWritten;                // the manifest is there after the failed run
    // Also adds the files of these parts to those that standard error must name. It is held
    // against the manifest only when m_manifestWritten is set.
    std::set<std::string> m_failed;        // qualifiers the manifest shows not written
    std::set<std::string> m_rerunConverts; // empty: every part
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in place
// of the raw bytes of the struct.
void PrintTo(const FullDiskCase& row, std::ostream* out)
{
    *out << row.m_row;
}

class SplitFullDisk : public ::testing::TestWithParam<FullDiskCase>
{
protected:
    // Splits once into a folder with room, sizes the tmpfs from the assembly file of that run,
    // then mounts it. A skip or a failed ASSERT here keeps the test body from running, but
    // TearDown still runs, which is why m_mounted exists.
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "mounting a small tmpfs as the full disk needs root";
        }
        // The sizes of a split of the car into a folder with room.
        AsmrepRun reference = RunAsmrep({"split", kCar, m_temp.Path() + "/reference", "--jobs", "1"});
        ASSERT_EQ(reference.m_exitStatus, 0) << reference.Describe();
        TestJson manifest;
        ASSERT_TRUE(ReadManifest(m_temp.Path() + "/reference", "car", manifest));
        // The reference run supplies the file name of each part, so the test body can expect names
        // in error messages without spelling them out.
        for (const TestJson& part : manifest["parts"].Items()) {
            m_partFiles[part["qualifier"].String()] = part["file"].String();
        }
        ASSERT_GE(m_partFiles.size(), 2u);
        const long page = sysconf(_SC_PAGESIZE);
        const auto assembly = static_cast<long>(fs::file_size(m_temp.Path() + "/reference/car.stp"));
        // tmpfs hands out whole pages, so the size is rounded up to pages. With 4096-byte pages
        // and an assembly of 10000 bytes this gives 3 pages: 12288 bytes hold it exactly and 8192
        // are one page short. The short case needs an assembly of more than one page, since tmpfs
        // takes size=0 as no limit.
        const long assemblyPages = (assembly + page - 1) / page;
        // 4 MiB for the Roomy rows, the same size that the remount before the rerun gives to every
        // row.
        long bytes = 4L << 20;
        if (GetParam().m_size == DiskSize::BelowTheAssembly) {
            bytes = (assemblyPages - 1) * page;
        } else if (GetParam().m_size == DiskSize::TheAssemblyExactly) {
            bytes = assemblyPages * page;
        }
        m_disk = m_temp.AddDirectory("disk");
        AsmrepRun mount = RunProgram({"mount", "-t", "tmpfs", "-o", "size=" + std::to_string(bytes), "tmpfs", m_disk});
        // Being root is not enough everywhere: a container may forbid mounting, and that skips the
        // row instead of failing it.
        if (mount.m_exitStatus != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here (" << mount.Describe() << ")";
        }
        // Set only after the mount succeeded, so TearDown never unmounts a folder that was not
        // mounted here.
        m_mounted = true;
    }

    void TearDown() override
    {
        // A plain umount fails while something still uses the disk; the lazy one detaches it
        // anyway. This happens before the fixture's members are destroyed, so the disk is off the
        // folder before m_temp goes.
        if (m_mounted && RunProgram({"umount", m_disk}).m_exitStatus != 0) {
            AsmrepRun lazy = RunProgram({"umount", "-l", m_disk});
            EXPECT_EQ(lazy.m_exitStatus, 0) << "tmpfs left mounted at " << m_disk << ": " << lazy.Describe();
        }
    }

    ZEMBTempDir m_temp;
    std::string m_disk;
    bool m_mounted = false;
    std::map<std::string, std::string> m_partFiles; // qualifier -> file name
};

TEST_P(SplitFullDisk, ClearErrorNothingHalfWrittenAndARerunFinishes)
{
    const FullDiskCase& row = GetParam();
    const std::string outdir = m_disk + "/out";
    const std::string log = m_temp.Path() + "/converted.txt";
    std::string special;
    if (!row.m_fillForPart.empty()) {
        special = "if [ \"$q\" = " + row.m_fillForPart + " ]; then\n  head -c 67108864 /dev/zero > '" + m_disk +
                  "/filler' 2>/dev/null\n  \"$@\"\n  status=$?\n  rm -f '" + m_disk + "/filler'\n  exit $status\nfi";
    }
    AsmrepRun split;
    {
        ScopedEnvironment wrapper("ASMREP_WORKER_WRAPPER",
                                  WriteWorkerWrapper(m_temp.Path() + "/fill.sh", log, special));
        split = RunAsmrep({"split", kCar, outdir, "--jobs", "1"});
    }
    EXPECT_EQ(split.m_exitStatus, 1) << row.m_row << ": " << split.Describe();
    EXPECT_NE(split.m_stderr.find(kNoSpace), std::string::npos) << row.m_row << ": " << split.m_stderr;
    std::vector<std::string> named;
    if (row.m_assemblyNamed) {
        named.push_back(outdir + "/car.stp");
    }
    if (row.m_manifestNamed) {
        named.push_back(outdir + "/car.manifest.json");
    }
    for (const auto& part : m_partFiles) {
        if (row.m_failed.count(part.first) != 0) {
            named.push_back(outdir + "/" + part.second);
        }
    }
    for (const std::string& file : named) {
        EXPECT_NE(split.m_stderr.find(file + ": write failed (" + kNoSpace + ")"), std::string::npos)
            << row.m_row << ": names " << file << ": " << split.m_stderr;
    }
    // The parts that met the full disk are one line, which says "asmrep:"
    // and the source once.
    std::vector<std::string> partLines;
    for (const std::string& line : split.StderrLines()) {
        if (line.find(": part '") != std::string::npos) {
            partLines.push_back(line);
        }
        EXPECT_EQ(line.find("asmrep: ", 1), std::string::npos) << row.m_row << ": " << line;
        EXPECT_EQ(line.find(kCar), line.rfind(kCar)) << row.m_row << ": " << line;
    }
    const std::size_t failing = row.m_allPartsFail ? m_partFiles.size() : row.m_failed.size();
    EXPECT_EQ(partLines.size(), failing == 0 ? 0u : 1u) << row.m_row << ": " << split.m_stderr;
    if (failing > 1 && !partLines.empty()) {
        const std::string more = "; " + std::to_string(failing - 1) + " more parts not written for want of space";
        const std::string& line = partLines[0];
        EXPECT_TRUE(line.size() > more.size() && line.substr(line.size() - more.size()) == more)
            << row.m_row << ": " << line;
        EXPECT_NE(partLines[0].find(": write failed (" + kNoSpace + ")"), std::string::npos) << partLines[0];
    }
    ExpectNothingHalfWritten(outdir, "car", row.m_row);
    EXPECT_EQ(fs::exists(outdir + "/car.manifest.json"), row.m_manifestWritten) << row.m_row;
    if (row.m_manifestWritten) {
        TestJson manifest;
        ASSERT_TRUE(ReadManifest(outdir, "car", manifest)) << row.m_row;
        for (const TestJson& part : manifest["parts"].Items()) {
            const std::string& qualifier = part["qualifier"].String();
            bool failed = row.m_failed.count(qualifier) != 0;
            EXPECT_EQ(part["status"].String(), failed ? "failed" : "written") << row.m_row << ": " << qualifier;
            if (failed) {
                EXPECT_NE(part["error"].String().find(kNoSpace), std::string::npos)
                    << row.m_row << ": " << qualifier << ": " << part["error"].String();
            }
        }
    }

    // Room again, as when another program's files are removed.
    AsmrepRun remount = RunProgram({"mount", "-o", "remount,size=4m", m_disk});
    ASSERT_EQ(remount.m_exitStatus, 0) << row.m_row << ": " << remount.Describe();
    fs::remove(log);
    ScopedEnvironment wrapper("ASMREP_WORKER_WRAPPER", WriteWorkerWrapper(m_temp.Path() + "/count.sh", log));
    AsmrepRun rerun = RunAsmrep({"split", kCar, outdir, "--jobs", "1"});
    EXPECT_EQ(rerun.m_exitStatus, 0) << row.m_row << ": " << rerun.Describe();
    std::set<std::string> expected = row.m_rerunConverts;
    if (expected.empty()) {
        for (const auto& part : m_partFiles) {
            expected.insert(part.first);
        }
    }
    EXPECT_EQ(AsSet(ReadLines(log)), expected) << row.m_row;
    ExpectNothingHalfWritten(outdir, "car", row.m_row + " after the rerun");
    TestJson finished;
    ASSERT_TRUE(ReadManifest(outdir, "car", finished)) << row.m_row;
    EXPECT_EQ(finished["summary"]["written"].Integer(), static_cast<long long>(m_partFiles.size())) << row.m_row;
    ExpectSameStructure(ReadInfoStructure(kCar), ReadInfoStructure(outdir + "/car.stp"), row.m_row);
}

// The last argument turns m_row into the test's name, so rows need unique names of ASCII letters
// and digits. The same holds for the other suites below.
INSTANTIATE_TEST_SUITE_P(
    Rows, SplitFullDisk,
    ::testing::Values(
        // Nothing fits: the assembly file fails first and nothing follows it.
        FullDiskCase{"AssemblyDoesNotFit", DiskSize::BelowTheAssembly, "", true, false, false, false, {}, {}},
        // The assembly fills the disk: every part fails, in one line, then the
        // manifest.
        FullDiskCase{"OnlyTheAssemblyFits", DiskSize::TheAssemblyExactly, "", false, true, true, false, {}, {}},
        // Full for one part only: the manifest records it, the rerun
        // converts it alone.
        FullDiskCase{"FullWhileOnePartIsWritten", DiskSize::Roomy, "rim", false, false, false, true, {"rim"}, {"rim"}}),
    [](const ::testing::TestParamInfo<FullDiskCase>& row) { return row.param.m_row; });

// Names one file in two ways: m_deleted is where it lies on disk, m_stored is the text in the
// source, which may use backslashes or an absolute Windows path.
struct DeletedPartCase {
    std::string m_row;
    std::string m_deleted;   // relative to the copied plant folder
    std::string m_qualifier; // of the part stored in it
    std::string m_stored;    // how the source names the file
};

void PrintTo(const DeletedPartCase& row, std::ostream* out)
{
    *out << row.m_row;
}

class SplitSourcePartDeleted : public ::testing::TestWithParam<DeletedPartCase>
{
};

TEST_P(SplitSourcePartDeleted, NamedFailedInTheManifestAndARerunConvertsOnlyIt)
{
    const DeletedPartCase& row = GetParam();
    ZEMBTempDir temp;
    const std::string plant = temp.Path() + "/plant";
    // The test deletes a file, so it works on a copy and leaves the examples as they are.
    fs::copy(kPlant, plant, fs::copy_options::recursive);
    const std::string source = plant + "/plant.stp";
    const std::string outdir = temp.Path() + "/out";
    const std::string log = temp.Path() + "/converted.txt";

    // Shows that the part is found while its file exists, so the failure that follows can only
    // come from the deletion.
    AsmrepRun locate = RunAsmrep({"locate", source});
    ASSERT_EQ(locate.m_exitStatus, 0) << row.m_row << ": " << locate.Describe();
    EXPECT_NE(locate.m_stdout.find(row.m_stored + " -> " + plant + "/" + row.m_deleted), std::string::npos)
        << row.m_row << ": " << locate.m_stdout;
    // fs::remove returns false when there was nothing to delete; without this check a mistyped
    // path in a row would leave the test without its fault.
    ASSERT_TRUE(fs::remove(plant + "/" + row.m_deleted)) << row.m_row;

    // Stays in force to the end of the test, so both splits log to the same file.
    ScopedEnvironment wrapper("ASMREP_WORKER_WRAPPER", WriteWorkerWrapper(temp.Path() + "/count.sh", log));
    AsmrepRun split = RunAsmrep({"split", source, outdir, "--jobs", "2"});
    EXPECT_EQ(split.m_exitStatus, 1) << row.m_row << ": " << split.Describe();
    EXPECT_NE(split.m_stderr.find("part '" + row.m_qualifier + "' failed: its file " + row.m_stored + " was not found"),
              std::string::npos)
        << row.m_row << ": " << split.m_stderr;
    ExpectNothingHalfWritten(outdir, "plant", row.m_row);
    TestJson manifest;
    ASSERT_TRUE(ReadManifest(outdir, "plant", manifest)) << row.m_row;
    // The plant has six parts: one must fail and the other five must still be written.
    ASSERT_EQ(manifest["parts"].Size(), 6u) << row.m_row;
    std::set<std::string> others;
    for (const TestJson& part : manifest["parts"].Items()) {
        const std::string& qualifier = part["qualifier"].String();
        if (qualifier == row.m_qualifier) {
            EXPECT_EQ(part["status"].String(), "failed") << row.m_row;
            EXPECT_NE(part["error"].String().find(row.m_stored), std::string::npos)
                << row.m_row << ": " << part["error"].String();
            EXPECT_FALSE(fs::exists(outdir + "/" + part["file"].String())) << row.m_row;
        } else {
            others.insert(qualifier);
            EXPECT_EQ(part["status"].String(), "written") << row.m_row << ": " << qualifier;
        }
    }
    // The missing part must be caught before a worker starts for it; a worker that ran and failed
    // would leave its qualifier in the log.
    EXPECT_EQ(AsSet(ReadLines(log)), others) << row.m_row << ": no worker for the missing part";

    // Without options copy_file throws if the target exists, so this also fails if the split put
    // something in the place of the deleted file.
    fs::copy_file(kPlant + "/" + row.m_deleted, plant + "/" + row.m_deleted);
    fs::remove(log);
    AsmrepRun rerun = RunAsmrep({"split", source, outdir, "--jobs", "2"});
    EXPECT_EQ(rerun.m_exitStatus, 0) << row.m_row << ": " << rerun.Describe();
    // Compared as a list and not as a set, so a second conversion of the same part fails as well.
    EXPECT_EQ(ReadLines(log), std::vector<std::string>{row.m_qualifier}) << row.m_row;
    TestJson finished;
    ASSERT_TRUE(ReadManifest(outdir, "plant", finished)) << row.m_row;
    EXPECT_EQ(finished["summary"]["written"].Integer(), 6) << row.m_row;
    ExpectNothingHalfWritten(outdir, "plant", row.m_row + " after the rerun");
    // The source's structure is read only now, with the deleted file back in its place.
    ExpectSameStructure(ReadInfoStructure(source), ReadInfoStructure(outdir + "/plant.stp"), row.m_row);
}

// The stored text is expected in messages as it stands, while the deleted path is the resolved
// one: "D:\projects\plant\parts\motor.stp" has to be located at parts/motor.stp in the copy.
INSTANTIATE_TEST_SUITE_P(
    Rows, SplitSourcePartDeleted,
    ::testing::Values(DeletedPartCase{"RelativeWithSlashes", "parts/pump.stp", "pump", "parts/pump.stp"},
                      DeletedPartCase{"RelativeWithBackslashes", "lib/valve.stp", "valve", "lib\\valve.stp"},
                      DeletedPartCase{"AbsoluteWindowsPath", "parts/motor.stp", "motor",
                                      "D:\\projects\\plant\\parts\\motor.stp"},
                      DeletedPartCase{"ReferencedFromASubAssembly", "lib/elbow.stp", "elbow", "..\\lib\\elbow.stp"}),
    [](const ::testing::TestParamInfo<DeletedPartCase>& row) { return row.param.m_row; });

// The words that run a command as a user whom permissions stop: none when
// the tests are not root, else nobody through setpriv or runuser, the first
// that can run asmrep on `source`. False when there is no such way.
bool UnprivilegedPrefix(const std::string& source, std::vector<std::string>& prefix, std::string& tried)
{
    if (geteuid() != 0) {
        prefix.clear();
        return true;
    }
    const std::vector<std::vector<std::string>> ways = {
        {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"}, {"runuser", "-u", "nobody", "--"}};
    for (const std::vector<std::string>& way : ways) {
        std::vector<std::string> probe = way;
        // A harmless "info" run shows that the user can both execute the binary and read `source`,
        // which the mere presence of setpriv or runuser would not.
        probe.insert(probe.end(), {ASMREP_PATH, "info", source});
        AsmrepRun run = RunProgram(probe);
        if (run.m_exitStatus == 0) {
            prefix = way;
            return true;
        }
        // Gathers why each way failed for the caller's skip message; `prefix` is left untouched
        // unless a way works.
        tried += " " + way.front() + ": " + run.Describe();
    }
    return false;
}

struct ReadOnlyCase {
    std::string m_row;
    std::string m_outdir; // relative to the test's folder
};

void PrintTo(const ReadOnlyCase& row, std::ostream* out)
{
    *out << row.m_row;
}

class SplitReadOnlyOutput : public ::testing::TestWithParam<ReadOnlyCase>
{
};

TEST_P(SplitReadOnlyOutput, ClearErrorAndExitOneForAUserPermissionsStop)
{
    const ReadOnlyCase& row = GetParam();
    ZEMBTempDir temp;
    // Opens the test's folder to rwxr-xr-x so that nobody can reach the source. It has to come
    // before the probe, which reads the source as that user.
    fs::permissions(temp.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    const std::string source = temp.Path() + "/car.stp";
    fs::copy_file(kCar, source);
    std::vector<std::string> command;
    std::string tried;
    if (!UnprivilegedPrefix(source, command, tried)) {
        GTEST_SKIP() << "running as root and no way to run asmrep as nobody:" << tried;
    }
    temp.AddDirectory("locked");
    // r-xr-xr-x takes write permission from the owner too, which matters when the tests do not run
    // as root and the owner itself runs asmrep.
    fs::permissions(temp.Path() + "/locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                                 fs::perms::group_exec | fs::perms::others_read |
                                                 fs::perms::others_exec);
    const std::string outdir = temp.Path() + "/" + row.m_outdir;
    // Taken after "locked" is made, so the comparison at the end shows only what the split added
    // or removed.
    std::set<std::string> before = ListTree(temp.Path());

    command.insert(command.end(), {ASMREP_PATH, "split", source, outdir});
    AsmrepRun split = RunProgram(command);
    // Restored before the first ASSERT, which could leave the test early with the folder still
    // locked.
    fs::permissions(temp.Path() + "/locked", fs::perms::owner_all);
    EXPECT_EQ(split.m_exitStatus, 1) << row.m_row << ": " << split.Describe();
    std::vector<std::string> lines = split.StderrLines();
    // An ASSERT, because lines.front() below needs at least one line.
    ASSERT_EQ(lines.size(), 1u) << row.m_row << ": one error line: " << split.m_stderr;
    EXPECT_EQ(lines.front().compare(0, 8, "asmrep: "), 0) << row.m_row << ": " << lines.front();
    EXPECT_NE(split.m_stderr.find(outdir), std::string::npos) << row.m_row << ": names the folder: " << split.m_stderr;
    EXPECT_NE(split.m_stderr.find("cannot"), std::string::npos) << row.m_row << ": " << split.m_stderr;
    EXPECT_NE(split.m_stderr.find("Permission denied"), std::string::npos) << row.m_row << ": " << split.m_stderr;
    EXPECT_TRUE(split.m_stdout.empty()) << row.m_row << ": " << split.m_stdout;
    EXPECT_EQ(ListTree(temp.Path()), before) << row.m_row;
}

// In the first row the folder exists and cannot be written into; in the second it does not exist
// and cannot be created.
INSTANTIATE_TEST_SUITE_P(Rows, SplitReadOnlyOutput,
                         ::testing::Values(ReadOnlyCase{"ReadOnlyFolder", "locked"},
                                           ReadOnlyCase{"UnderAReadOnlyFolder", "locked/out"}),
                         [](const ::testing::TestParamInfo<ReadOnlyCase>& row) { return row.param.m_row; });

} // namespace
