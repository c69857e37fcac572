#include "AsmrepProgram.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace
{

thread_local const std::string* t_program = nullptr;

} // namespace

std::string AsmrepProgram()
{
    if (t_program != nullptr) {
        return *t_program;
    }
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("asmrep") : self.string();
}

AsmrepProgramScope::AsmrepProgramScope(std::string program) : m_program(std::move(program)), m_previous(t_program)
{
    if (!m_program.empty()) {
        t_program = &m_program;
    }
}

AsmrepProgramScope::~AsmrepProgramScope()
{
    t_program = m_previous;
}
