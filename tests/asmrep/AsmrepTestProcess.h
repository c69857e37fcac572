// Runs the asmrep executable as a child process and collects what it
// wrote to standard output and standard error, its exit status and the
// signal that ended it, if any. Used by every asmrep test.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

struct AsmrepRun {
    std::string m_stdout;
    std::string m_stderr;
    int m_exitStatus = -1; // -1 when the process did not exit normally
    int m_signal = 0;      // the signal that ended it, 0 when none
    bool m_started = false;

    // "exit 1" / "signal 11" / "not started", for failure messages.
    std::string Describe() const;
    // Exited (no signal) with a status a crash or sanitizer report
    // would not give.
    bool EndedCleanly() const { return m_started && m_signal == 0 && m_exitStatus >= 0 && m_exitStatus <= 128; }
    std::vector<std::string> StderrLines() const;
    std::vector<std::string> StdoutLines() const;
};

// Runs asmrep with `args` (no shell), standard input from /dev/null.
AsmrepRun RunAsmrep(const std::vector<std::string>& args);
// Runs `words` the same way, the program looked up in PATH.
AsmrepRun RunProgram(const std::vector<std::string>& words);
// Starts asmrep with `args`, its output thrown away, without waiting for
// it; its process id, or -1 when it cannot be started.
pid_t StartAsmrep(const std::vector<std::string>& args);
