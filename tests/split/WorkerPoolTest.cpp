// The worker pool on its own, with shell commands as workers: how each
// worker ended (exit status, signal, timeout, never started) and what it
// wrote, each task ended exactly once, never more than `jobs` workers at
// a time, a worker that writes more than the pipe holds, and a caller that
// left SIGCHLD ignored.
#if !defined(_WIN32)
#include <algorithm>
#include <csignal>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AsmrepWorkerPool.h"
#include "ZEMBTestSupport.h"

namespace
{

// The shell script a task runs, its end as the pool tells it.
struct Row {
    const char* name;
    const char* script; // null: the command refuses to start the task
    AsmrepWorkerEnd::Kind kind;
    int code;
    const char* output;
};

const Row kRows[] = {
    {"exit 0 with output", "echo hello", AsmrepWorkerEnd::Exited, 0, "hello\n"},
    {"exit 3, standard error on the same pipe", "echo out; echo err >&2; exit 3", AsmrepWorkerEnd::Exited, 3,
     "out\nerr\n"},
    {"killed by a signal", "kill -9 $$", AsmrepWorkerEnd::Signalled, SIGKILL, ""},
    {"past the timeout", "exec sleep 30", AsmrepWorkerEnd::TimedOut, 0, ""},
    {"refused by the command", nullptr, AsmrepWorkerEnd::NotStarted, 0, ""},
};

struct Ends {
    std::map<std::size_t, std::vector<AsmrepWorkerEnd>> m_byTask;
    AsmrepWorkerPool::Ended Recorder()
    {
        return [this](std::size_t task, const AsmrepWorkerEnd& end) { m_byTask[task].push_back(end); };
    }
};

void RunScripts(const AsmrepWorkerPool& pool, const std::vector<std::string>& scripts, Ends& ends)
{
    std::size_t lastDone = 0;
    pool.Run(
        scripts.size(),
        [&](std::size_t task, std::vector<std::string>& arguments, std::string& why) {
            if (scripts[task].empty()) {
                why = "refused";
                return false;
            }
            arguments.insert(arguments.end(), {"-c", scripts[task]});
            return true;
        },
        ends.Recorder(),
        [&](std::size_t done) {
            EXPECT_GE(done, lastDone);
            EXPECT_LE(done, scripts.size());
            lastDone = done;
        });
}

TEST(WorkerPool, EachTaskEndsOnceAsItsWorkerDid)
{
    std::vector<std::string> scripts;
    for (const Row& row : kRows) {
        scripts.push_back(row.script != nullptr ? row.script : "");
    }
    Ends ends;
    RunScripts(AsmrepWorkerPool("/bin/sh", 3, 0.5), scripts, ends);
    ASSERT_EQ(ends.m_byTask.size(), std::size(kRows));
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        const Row& row = kRows[i];
        ASSERT_EQ(ends.m_byTask[i].size(), 1u) << row.name;
        const AsmrepWorkerEnd& end = ends.m_byTask[i][0];
        EXPECT_EQ(end.m_kind, row.kind) << row.name;
        EXPECT_EQ(end.m_code, row.code) << row.name;
        EXPECT_EQ(end.m_output, row.output) << row.name;
        EXPECT_EQ(end.m_error, row.script == nullptr ? "cannot start a worker: refused" : "") << row.name;
    }
}

TEST(WorkerPool, AProgramNotOnPathStartsNoWorker)
{
    Ends ends;
    bool asked = false;
    AsmrepWorkerPool("no-such-program-of-the-pool-test", 2, 0)
        .Run(
            3,
            [&](std::size_t, std::vector<std::string>&, std::string&) {
                asked = true;
                return true;
            },
            ends.Recorder(), [](std::size_t) {});
    EXPECT_FALSE(asked);
    ASSERT_EQ(ends.m_byTask.size(), 3u);
    for (auto& task : ends.m_byTask) {
        ASSERT_EQ(task.second.size(), 1u);
        EXPECT_EQ(task.second[0].m_kind, AsmrepWorkerEnd::NotStarted);
        EXPECT_EQ(task.second[0].m_error, "cannot start a worker: no program no-such-program-of-the-pool-test on PATH");
    }
}

// Each worker counts the workers running beside it by the marker files in
// a folder: it makes its own first and removes it last.
TEST(WorkerPool, NeverMoreWorkersThanJobs)
{
    ZEMBTempDir dir;
    std::vector<std::string> scripts;
    for (int i = 0; i < 12; ++i) {
        const std::string marker = dir.Path() + "/" + std::to_string(i);
        scripts.push_back("touch '" + marker + "'; ls '" + dir.Path() + "' | wc -l; sleep 0.1; rm '" + marker + "'");
    }
    Ends ends;
    RunScripts(AsmrepWorkerPool("/bin/sh", 3, 0), scripts, ends);
    ASSERT_EQ(ends.m_byTask.size(), scripts.size());
    for (auto& task : ends.m_byTask) {
        ASSERT_EQ(task.second.size(), 1u);
        EXPECT_EQ(task.second[0].m_kind, AsmrepWorkerEnd::Exited);
        EXPECT_EQ(task.second[0].m_code, 0);
        EXPECT_LE(std::stoi(task.second[0].m_output), 3) << "task " << task.first;
    }
}

// A worker that writes far more than a pipe holds is not left blocked on
// it; what it wrote is kept up to the cap.
TEST(WorkerPool, AWorkerThatSaysMuchIsDrained)
{
    Ends ends;
    RunScripts(AsmrepWorkerPool("/bin/sh", 1, 0), {"head -c 4000000 /dev/zero; exit 5"}, ends);
    ASSERT_EQ(ends.m_byTask[0].size(), 1u);
    const AsmrepWorkerEnd& end = ends.m_byTask[0][0];
    EXPECT_EQ(end.m_kind, AsmrepWorkerEnd::Exited);
    EXPECT_EQ(end.m_code, 5);
    EXPECT_GE(end.m_output.size(), 65536u);
    EXPECT_LT(end.m_output.size(), 65536u + 65536u);
}

// A caller that inherited SIGCHLD ignored would have its workers reaped by
// the system and never see them end.
TEST(WorkerPool, EndsAreSeenWhenTheCallerIgnoredSigchld)
{
    struct Restore {
        void (*m_previous)(int) = std::signal(SIGCHLD, SIG_IGN);
        ~Restore() { std::signal(SIGCHLD, m_previous); }
    } restore;
    Ends ends;
    RunScripts(AsmrepWorkerPool("/bin/sh", 2, 0), {"exit 0", "exit 7"}, ends);
    ASSERT_EQ(ends.m_byTask.size(), 2u);
    EXPECT_EQ(ends.m_byTask[0][0].m_kind, AsmrepWorkerEnd::Exited);
    EXPECT_EQ(ends.m_byTask[1][0].m_code, 7);
}

} // namespace
#endif
