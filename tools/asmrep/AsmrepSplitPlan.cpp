#include "AsmrepSplitPlan.h"

#include <filesystem>

#include "AsmrepPlan.h"

namespace fs = std::filesystem;

bool AsmrepWriteSplitPlan(const std::string& plan, const std::string& self, const std::string& source,
                          const std::vector<std::string>& workerArguments, std::vector<AsmrepPartState*>& todo,
                          std::string& error)
{
    std::string arguments;
    for (const std::string& arg : workerArguments) {
        arguments += " " + AsmrepShellWord(arg);
    }
    std::vector<AsmrepPlanCommand> commands;
    for (const AsmrepPartState* state : todo) {
        AsmrepPlanCommand command;
        command.m_qualifier = state->m_part.m_qualifier;
        command.m_head = AsmrepShellWord(self) + " part " + AsmrepShellWord(fs::absolute(source).string());
        command.m_tail = " --output " + AsmrepShellWord(fs::absolute(state->m_part.m_file).string()) + arguments;
        commands.push_back(std::move(command));
    }
    const bool written = AsmrepWritePlan(plan, "a split without --plan converts it", commands, error);
    for (std::size_t i = 0; i < todo.size(); ++i) {
        if (!commands[i].m_status.empty()) {
            todo[i]->m_status = commands[i].m_status;
            todo[i]->m_error = commands[i].m_error;
        }
    }
    return written;
}
