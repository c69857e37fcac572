// Every command that writes (split, part, pack, pack --zip, merge, report)
// killed at moments drawn from a fixed seed, over the output of an earlier
// run, then run again: the rerun succeeds and leaves no temporary behind,
// neither the writers' own nor an archive library's.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include <sys/wait.h>

#include "SplitTestSupport.h"
#include "ZEMBTestSupport.h"

namespace fs = std::filesystem;

namespace
{

// What a killed write may leave: a writer's temporary, split's temporary
// area, an archive library's temporary beside the archive.
std::vector<std::string> Leftovers(const std::string& dir)
{
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".asmrep-", 0) == 0 || name.find(".tmp-") != std::string::npos ||
            name.find(".zip.") != std::string::npos) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

struct Writer {
    const char* m_name;
    std::function<std::vector<std::string>(const std::string& out)> m_args;
};

TEST(KilledWriters, ARerunAfterAKillAtAnyMomentLeavesNothingBehind)
{
    ZEMBTempDir temp;
    std::vector<FixturePart> fixture;
    for (int i = 0; i < 40; ++i) {
        fixture.push_back({"p" + std::to_string(i), "Part " + std::to_string(i), 1 + i % 3, ""});
    }
    const std::string assembly = WriteFixtureAssembly(temp.Path() + "/engine.stp", fixture);
    fs::copy(ZEMB_SAME_NAME_PARTS_DIR, temp.Path() + "/in", fs::copy_options::recursive);
    const std::string top = temp.Path() + "/in/top.stp";
    ASSERT_EQ(RunAsmrep({"split", assembly, temp.Path() + "/first"}).m_exitStatus, 0);
    TestJson manifest;
    ASSERT_TRUE(ReadManifest(temp.Path() + "/first", "engine", manifest));
    const std::string qualifier = manifest["parts"][0]["qualifier"].String();
    const Writer writers[] = {
        {"split",
         [&](const std::string& out) {
             return std::vector<std::string>{"split", assembly, out};
         }},
        {"part",
         [&](const std::string& out) {
             return std::vector<std::string>{"part",    assembly,   "--qualification-name",
                                             qualifier, "--output", out + "/p.stp"};
         }},
        {"pack",
         [&](const std::string& out) {
             return std::vector<std::string>{"pack", top, out};
         }},
        {"pack --zip",
         [&](const std::string& out) {
             return std::vector<std::string>{"pack", top, "--zip", out + "/o.zip"};
         }},
        {"merge",
         [&](const std::string& out) {
             return std::vector<std::string>{"merge", top, out + "/m.stp"};
         }},
        {"report",
         [&](const std::string& out) {
             return std::vector<std::string>{"report", top, "--output", out + "/r.html"};
         }},
    };
    std::mt19937 random(31);
    int killedWithLeftovers = 0;
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.m_name);
        const std::string out = temp.Path() + "/out-" + std::to_string(&writer - writers);
        fs::create_directories(out);
        // The earlier run, whose output the killed runs write over; it also
        // says how long a run takes.
        const auto start = std::chrono::steady_clock::now();
        AsmrepRun first = RunAsmrep(writer.m_args(out));
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(first.m_exitStatus, 0) << first.Describe();
        for (int kill = 0; kill < 4; ++kill) {
            std::uniform_int_distribution<long long> moment(
                0, std::chrono::duration_cast<std::chrono::microseconds>(took).count());
            const pid_t pid = StartAsmrep(writer.m_args(out));
            ASSERT_GT(pid, 0);
            std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
            killedWithLeftovers += Leftovers(out).empty() ? 0 : 1;
            AsmrepRun rerun = RunAsmrep(writer.m_args(out));
            EXPECT_EQ(rerun.m_exitStatus, 0) << rerun.Describe();
            EXPECT_EQ(Leftovers(out), std::vector<std::string>()) << "after kill " << kill;
        }
    }
    std::printf("kills that left a temporary for the rerun to remove: %d of 24\n", killedWithLeftovers);
}

} // namespace
