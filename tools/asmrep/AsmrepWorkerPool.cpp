#include "AsmrepWorkerPool.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <utility>

#if !defined(_WIN32)
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
extern char** environ;
#endif

std::string AsmrepWorkerWrapper()
{
    const char* variable = std::getenv("ASMREP_WORKER_WRAPPER");
    return variable != nullptr ? variable : "";
}

AsmrepWorkerPool::AsmrepWorkerPool(std::string program, int jobs, double timeout)
    : m_program(std::move(program)), m_jobs(jobs), m_timeout(timeout)
{
}

#if defined(_WIN32)

void AsmrepWorkerPool::Run(std::size_t tasks, const Command&, const Ended& ended, const Tick&) const
{
    AsmrepWorkerEnd end;
    end.m_error = "worker processes are not supported on this platform";
    for (std::size_t task = 0; task < tasks; ++task) {
        ended(task, end);
    }
}

#else

namespace
{

// The program `name` stands for: itself when it holds a slash, else the
// first executable file of that name on PATH. Looked up here because the
// worker's side of StartWorker may only make system calls. Empty when
// there is none.
std::string ProgramPath(const std::string& name)
{
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* variable = std::getenv("PATH");
    const std::string path = variable != nullptr && *variable != 0 ? variable : "/bin:/usr/bin";
    for (std::size_t start = 0;;) {
        const std::size_t end = path.find(':', start);
        const std::string folder = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        struct stat about {
        };
        if (::stat(candidate.c_str(), &about) == 0 && S_ISREG(about.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (end == std::string::npos) {
            return std::string();
        }
        start = end + 1;
    }
}

// Starts the program at `path` with `argv`, its standard output and error
// going to `output`; 0, or the errno of what failed. With vfork nothing of
// this process, which may hold large mapped files, is copied for a worker.
// On Linux the worker asks, before it runs the program, to be killed when
// the thread that started it ends; the request survives the exec of a
// wrapper such as nice.
int StartWorker(const char* path, char* const* argv, int output, pid_t& pid)
{
#if defined(__linux__)
    const pid_t parent = ::getpid();
    volatile int failure = 0;
    const pid_t child = ::vfork();
    if (child == 0) {
        // Until the exec, only system calls: the memory is this process's.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
            failure = errno;
            ::_exit(127);
        }
        // The parent died before the request was made: nobody waits for
        // this worker.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        for (int target : {STDOUT_FILENO, STDERR_FILENO}) {
            // The same descriptor keeps its close-on-exec flag through dup2.
            if (output == target ? ::fcntl(target, F_SETFD, 0) != 0 : ::dup2(output, target) < 0) {
                failure = errno;
                ::_exit(127);
            }
        }
        ::execve(path, argv, environ);
        failure = errno;
        ::_exit(127);
    }
    if (child < 0) {
        return errno;
    }
    if (failure != 0) {
        ::waitpid(child, nullptr, 0);
        return failure;
    }
    pid = child;
    return 0;
#else
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);
    const int spawned = posix_spawn(&pid, path, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned;
#endif
}

// A descriptor that becomes readable when the process `pid` ends, or -1
// where the system has none; the loop then looks for ended workers every
// few milliseconds.
int EndWatch(pid_t pid)
{
#if defined(__linux__) && defined(SYS_pidfd_open)
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

struct Running {
    std::size_t m_task;
    std::chrono::steady_clock::time_point m_start;
    int m_output;              // the read end of the worker's standard output and error
    int m_ended;               // readable once the worker has ended; -1 when there is none
    bool m_outputDone = false; // every writer of the pipe has closed it
    bool m_timedOut = false;   // killed by the pool
    std::string m_log;         // what it wrote there
};

// Reads what a worker has written so far; a worker never blocks on a full
// pipe for long.
void Drain(Running& worker)
{
    char buffer[4096];
    while (!worker.m_outputDone) {
        ssize_t n = ::read(worker.m_output, buffer, sizeof buffer);
        if (n > 0) {
            // A worker is expected to say little: what is past the cap is
            // read and dropped.
            if (worker.m_log.size() < 65536) {
                worker.m_log.append(buffer, static_cast<std::size_t>(n));
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        worker.m_outputDone = n == 0;
        return;
    }
}

// Starts the worker of `task`; false with the reason when it cannot run.
bool Start(const std::string& name, const std::string& program, std::size_t task,
           const AsmrepWorkerPool::Command& command, std::map<pid_t, Running>& running, std::string& why)
{
    if (program.empty()) {
        why = "no program " + name + " on PATH";
        return false;
    }
    std::vector<std::string> args{name};
    if (!command(task, args, why)) {
        return false;
    }
    int output[2] = {-1, -1};
    if (::pipe2(output, O_CLOEXEC) != 0) {
        why = std::strerror(errno);
        return false;
    }
    ::fcntl(output[0], F_SETFL, O_NONBLOCK);
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = StartWorker(program.c_str(), argv.data(), output[1], pid);
    ::close(output[1]);
    if (spawned != 0) {
        ::close(output[0]);
        why = std::strerror(spawned);
        return false;
    }
    running[pid] = {task, std::chrono::steady_clock::now(), output[0], EndWatch(pid), false, false, std::string()};
    return true;
}

// How long the loop may sleep: until a part's time is up, or a second.
int SleepFor(const std::map<pid_t, Running>& running, double timeout, std::vector<pollfd>& watched)
{
    int wait = 1000;
    watched.clear();
    const auto now = std::chrono::steady_clock::now();
    for (const auto& entry : running) {
        if (!entry.second.m_outputDone) {
            watched.push_back({entry.second.m_output, POLLIN, 0});
        }
        if (entry.second.m_ended >= 0) {
            watched.push_back({entry.second.m_ended, POLLIN, 0});
        } else {
            wait = std::min(wait, 2);
        }
        if (timeout > 0 && !entry.second.m_timedOut) {
            const double left = timeout - std::chrono::duration<double>(now - entry.second.m_start).count();
            wait = std::min(wait, std::max(0, static_cast<int>(left * 1000) + 1));
        }
    }
    return wait;
}

// Reports and forgets every worker that has ended; the number of them.
std::size_t Reap(std::map<pid_t, Running>& running, const AsmrepWorkerPool::Ended& ended)
{
    std::size_t reaped = 0;
    int status = 0;
    pid_t finished = 0;
    while ((finished = ::waitpid(-1, &status, WNOHANG)) > 0) {
        auto found = running.find(finished);
        if (found == running.end()) {
            continue;
        }
        Running& worker = found->second;
        Drain(worker);
        ::close(worker.m_output);
        if (worker.m_ended >= 0) {
            ::close(worker.m_ended);
        }
        AsmrepWorkerEnd end;
        end.m_output = std::move(worker.m_log);
        if (worker.m_timedOut) {
            end.m_kind = AsmrepWorkerEnd::TimedOut;
        } else if (WIFSIGNALED(status)) {
            end.m_kind = AsmrepWorkerEnd::Signalled;
            end.m_code = WTERMSIG(status);
        } else {
            end.m_kind = AsmrepWorkerEnd::Exited;
            end.m_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        const std::size_t task = worker.m_task;
        running.erase(found);
        ended(task, end);
        ++reaped;
    }
    return reaped;
}

} // namespace

void AsmrepWorkerPool::Run(std::size_t tasks, const Command& command, const Ended& ended, const Tick& tick) const
{
    const std::string program = ProgramPath(m_program);
    // Whoever started this process may have left SIGCHLD ignored, which it
    // inherits: its ended workers would then be reaped by the system and
    // never reported, and the pool would wait for them for ever.
    std::signal(SIGCHLD, SIG_DFL);
    std::map<pid_t, Running> running;
    std::size_t next = 0;
    std::size_t done = 0;
    std::vector<pollfd> watched;
    while (next < tasks || !running.empty()) {
        while (static_cast<int>(running.size()) < m_jobs && next < tasks) {
            const std::size_t task = next++;
            std::string why;
            if (!Start(m_program, program, task, command, running, why)) {
                AsmrepWorkerEnd end;
                end.m_error = "cannot start a worker: " + why;
                ended(task, end);
                ++done;
            }
        }
        if (running.empty()) {
            continue;
        }
        // Sleep until a worker writes or ends, a worker's time is up, or a
        // second has passed.
        const int wait = SleepFor(running, m_timeout, watched);
        if (::poll(watched.data(), watched.size(), wait) < 0 && errno != EINTR) {
            // Cannot happen with valid descriptors; do not spin if it does.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (auto& entry : running) {
            Drain(entry.second);
        }
        done += Reap(running, ended);
        tick(done);
        const auto later = std::chrono::steady_clock::now();
        for (auto& entry : running) {
            const double seconds = std::chrono::duration<double>(later - entry.second.m_start).count();
            if (m_timeout > 0 && seconds > m_timeout && !entry.second.m_timedOut) {
                entry.second.m_timedOut = true;
                ::kill(entry.first, SIGKILL);
            }
        }
    }
}

#endif
