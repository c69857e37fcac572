// A pool of worker processes: one command per task, at most `jobs` of them
// running at once, each slot given to the next task as soon as its worker
// ends. asmrep split converts its parts with it; any command that hands
// tasks to processes of its own can. The pool knows nothing of what the
// tasks are: the caller builds each command and reads each end.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// The program ASMREP_WORKER_WRAPPER names, or "": it runs each worker
// command of split and mesh (for instance nice, a job runner, or a test's
// fault injector), receiving the command as its arguments.
std::string AsmrepWorkerWrapper();

// How one task's worker ended.
struct AsmrepWorkerEnd {
    enum Kind {
        Exited,     // m_code holds its exit status
        Signalled,  // m_code holds the signal that ended it
        TimedOut,   // stopped by the pool when its time was up
        NotStarted, // m_error says why
    };
    Kind m_kind = NotStarted;
    int m_code = 0;
    // What the worker wrote on its standard output and error (they share a
    // pipe), its first 64 KiB or so.
    std::string m_output;
    std::string m_error;
};

class AsmrepWorkerPool
{
public:
    // Builds the command of task `task`: the arguments that follow the
    // program's name. False, with `why` in one line, when the task cannot
    // be started.
    using Command = std::function<bool(std::size_t task, std::vector<std::string>& arguments, std::string& why)>;
    // Called once for every task, started or not, when it is over.
    using Ended = std::function<void(std::size_t task, const AsmrepWorkerEnd& end)>;
    // Called at least once a second with the number of tasks over.
    using Tick = std::function<void(std::size_t done)>;

    // `program` is a path, or a name looked up on PATH; every worker runs
    // it. A worker that runs for more than `timeout` seconds is killed;
    // 0 is no limit.
    AsmrepWorkerPool(std::string program, int jobs, double timeout);

    // Runs the tasks 0 to `tasks` - 1, each in exactly one worker, and
    // returns when all are over. The loop sleeps in poll() on the workers'
    // pipes and end descriptors, never for a fixed time. Workers are
    // started from the calling thread, which must live as long as they do
    // (on Linux they are killed when it ends, so that a command that is
    // killed leaves none behind).
    void Run(std::size_t tasks, const Command& command, const Ended& ended, const Tick& tick) const;

private:
    std::string m_program;
    int m_jobs;
    double m_timeout;
};
