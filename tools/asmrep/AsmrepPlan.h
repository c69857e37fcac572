// A plan of worker commands, one shell command a line, written by a
// command's --plan (split, mesh) for the user to run elsewhere (a job
// runner, another machine) instead of the command's own workers. Each
// command runs on one part, named by its qualifier; the caller words the
// rest of the command.
#pragma once

#include <string>
#include <vector>

// One part's command: the shell text before its qualifier's argument and
// after it; the status and error are what writing the plan made of it.
struct AsmrepPlanCommand {
    std::string m_qualifier;
    std::string m_head;
    std::string m_tail;
    std::string m_status; // "planned", or "failed" with m_error
    std::string m_error;
};

// `arg` as one word of a POSIX shell.
std::string AsmrepShellWord(const std::string& arg);

// Writes `commands` into `plan`, each as head, the qualifier's argument
// (--qualification-name Q, or --qualification-name-file F for a qualifier
// that holds a line break, F in a folder beside the plan) and tail. A part
// whose qualifier cannot go on a command line is failed, its error ending
// in `instead` (what runs it instead). False with `error` when the plan
// cannot be written.
bool AsmrepWritePlan(const std::string& plan, const std::string& instead, std::vector<AsmrepPlanCommand>& commands,
                     std::string& error);
