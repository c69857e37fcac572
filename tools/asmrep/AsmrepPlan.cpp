#include "AsmrepPlan.h"

#include <filesystem>
#include <sstream>
#include <system_error>

#include "ZEMBStepFiles.h"

namespace fs = std::filesystem;

namespace
{

// The qualifier of the `planned`-th part as arguments of its command; empty
// with the part failed when it cannot be one.
std::string QualifierArgument(const std::string& plan, const std::string& instead, std::size_t planned,
                              AsmrepPlanCommand& command)
{
    const std::string& qualifier = command.m_qualifier;
    // A command line holds at most 128 KiB in one argument.
    if (qualifier.size() > 65536) {
        command.m_status = "failed";
        command.m_error =
            "its qualifier is too long for a command line (" + std::to_string(qualifier.size()) + " bytes); " + instead;
        return std::string();
    }
    if (qualifier.find_first_of("\r\n") == std::string::npos) {
        return " --qualification-name " + AsmrepShellWord(qualifier);
    }
    // The plan has one command a line: a qualifier holding a line break
    // goes in a file beside the plan.
    const fs::path folderOfQualifiers = fs::absolute(plan + ".qualifiers");
    const fs::path qualifierFile = folderOfQualifiers / (std::to_string(planned) + ".txt");
    std::error_code made;
    fs::create_directories(folderOfQualifiers, made);
    std::string problem;
    if (made || !ZEMBStepWriteFileAtomically(qualifierFile.string(), qualifier, problem)) {
        command.m_status = "failed";
        command.m_error = "its qualifier holds a line break and cannot be written beside the plan (" +
                          (made ? made.message() : problem) + ")";
        return std::string();
    }
    return " --qualification-name-file " + AsmrepShellWord(qualifierFile.string());
}

} // namespace

std::string AsmrepShellWord(const std::string& arg)
{
    std::string quoted = "'";
    for (char c : arg) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

bool AsmrepWritePlan(const std::string& plan, const std::string& instead, std::vector<AsmrepPlanCommand>& commands,
                     std::string& error)
{
    std::ostringstream lines;
    std::size_t planned = 0;
    for (AsmrepPlanCommand& command : commands) {
        const std::string qualifierArgument = QualifierArgument(plan, instead, ++planned, command);
        if (qualifierArgument.empty()) {
            continue;
        }
        command.m_status = "planned";
        lines << command.m_head << qualifierArgument << command.m_tail << "\n";
    }
    return ZEMBStepWriteFileAtomically(plan, lines.str(), error);
}
