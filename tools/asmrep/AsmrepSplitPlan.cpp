#include "AsmrepSplitPlan.h"

#include <filesystem>
#include <sstream>
#include <system_error>

#include "ZEMBStepFiles.h"

namespace fs = std::filesystem;

namespace
{

// `arg` as one word of a POSIX shell.
std::string Quote(const std::string& arg)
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

// The qualifier of the `planned`-th part as arguments of its command; empty
// with the part failed when it cannot be one.
std::string QualifierArgument(const std::string& plan, std::size_t planned, AsmrepPartState& state)
{
    const std::string& qualifier = state.m_part.m_qualifier;
    // A command line holds at most 128 KiB in one argument.
    if (qualifier.size() > 65536) {
        state.m_status = "failed";
        state.m_error = "its qualifier is too long for a command line (" + std::to_string(qualifier.size()) +
                        " bytes); a split without --plan converts it";
        return std::string();
    }
    if (qualifier.find_first_of("\r\n") == std::string::npos) {
        return " --qualification-name " + Quote(qualifier);
    }
    // The plan has one command a line: a qualifier holding a line break
    // goes in a file beside the plan.
    const fs::path folderOfQualifiers = fs::absolute(plan + ".qualifiers");
    const fs::path qualifierFile = folderOfQualifiers / (std::to_string(planned) + ".txt");
    std::error_code made;
    fs::create_directories(folderOfQualifiers, made);
    std::string problem;
    if (made || !ZEMBStepWriteFileAtomically(qualifierFile.string(), qualifier, problem)) {
        state.m_status = "failed";
        state.m_error = "its qualifier holds a line break and cannot be written beside the plan (" +
                        (made ? made.message() : problem) + ")";
        return std::string();
    }
    return " --qualification-name-file " + Quote(qualifierFile.string());
}

} // namespace

bool AsmrepWriteSplitPlan(const std::string& plan, const std::string& self, const std::string& source,
                          const std::vector<std::string>& workerArguments, std::vector<AsmrepPartState*>& todo,
                          std::string& error)
{
    std::ostringstream commands;
    std::size_t planned = 0;
    for (AsmrepPartState* state : todo) {
        const std::string qualifierArgument = QualifierArgument(plan, ++planned, *state);
        if (qualifierArgument.empty()) {
            continue;
        }
        state->m_status = "planned";
        commands << Quote(self) << " part " << Quote(fs::absolute(source).string()) << qualifierArgument << " --output "
                 << Quote(fs::absolute(state->m_part.m_file).string());
        for (const std::string& arg : workerArguments) {
            commands << " " << Quote(arg);
        }
        commands << "\n";
    }
    return ZEMBStepWriteFileAtomically(plan, commands.str(), error);
}
