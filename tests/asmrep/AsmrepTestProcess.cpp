/*
 * Spawns a program directly, without a shell, and records how it ended and what it wrote.
 * RunAsmrep puts the executable's path before the arguments and hands over to RunProgram, which
 * sends the child's two output streams to unlinked temporary files, waits for it to end and then
 * reads both files back. Files are used because a child cannot block on them as it would on a full
 * pipe that is not read until it ends. StartAsmrep only launches the process and leaves the rest
 * to its caller.
 */
#include "AsmrepTestProcess.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; passing it on gives the child the test's own
// environment.
extern char** environ;

namespace
{

std::string ReadAll(int fd)
{
    std::string text;
    // The child wrote through a duplicate of this descriptor and so moved the shared offset;
    // without the rewind its output would be missed.
    lseek(fd, 0, SEEK_SET);
    char block[65536];
    for (;;) {
        ssize_t got = read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        text.append(block, static_cast<std::size_t>(got));
    }
    return text;
}

// An unlinked temporary file: the child writes into it, the parent reads
// it back; nothing is left behind however the test ends.
// `words` as an argument vector for posix_spawn; `words` must outlive it.
std::vector<char*> ArgumentVector(std::vector<std::string>& words)
{
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    return argv;
}

int TemporaryFile()
{
    // mkstemp overwrites the X characters with the chosen name, so this must be a writable array.
    char name[] = "/tmp/asmrep_test_XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) {
        unlink(name);
    }
    return fd;
}

} // namespace

std::string AsmrepRun::Describe() const
{
    if (!m_started) {
        return "not started";
    }
    // After a signal m_exitStatus is still -1, so the signal is looked at first.
    if (m_signal != 0) {
        return "signal " + std::to_string(m_signal);
    }
    return "exit " + std::to_string(m_exitStatus) + "; stderr: " + m_stderr.substr(0, 2000);
}

namespace
{
// A final newline adds no empty line, but blank lines within the text are kept: "a\n\nb\n" gives
// three lines.
std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}
} // namespace

std::vector<std::string> AsmrepRun::StderrLines() const
{
    return LinesOf(m_stderr);
}

std::vector<std::string> AsmrepRun::StdoutLines() const
{
    return LinesOf(m_stdout);
}

// The caller has to wait for the returned process, or it stays a zombie after it ends. Standard
// input is inherited from the test here, unlike in RunProgram.
pid_t StartAsmrep(const std::vector<std::string>& args)
{
    std::vector<std::string> words = {ASMREP_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = ArgumentVector(words);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, ASMREP_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

AsmrepRun RunProgram(const std::vector<std::string>& program)
{
    AsmrepRun run;
    int out = TemporaryFile();
    int err = TemporaryFile();
    if (out < 0 || err < 0) {
        return run;
    }
    std::vector<std::string> words = program;
    std::vector<char*> argv = ArgumentVector(words);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t child = 0;
    int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned == 0) {
        int status = 0;
        // A signal handled by the test process can interrupt the wait, which is then simply
        // repeated.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        run.m_started = true;
        if (WIFEXITED(status)) {
            run.m_exitStatus = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            run.m_signal = WTERMSIG(status);
        }
        run.m_stdout = ReadAll(out);
        run.m_stderr = ReadAll(err);
    }
    close(out);
    close(err);
    return run;
}

AsmrepRun RunAsmrep(const std::vector<std::string>& args)
{
    std::vector<std::string> words;
    words.push_back(ASMREP_PATH);
    words.insert(words.end(), args.begin(), args.end());
    return RunProgram(words);
}
