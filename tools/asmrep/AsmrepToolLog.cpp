#include "AsmrepToolLog.h"

#include <cstdio>
#include <utility>

#include "AsmrepCommon.h"

AsmrepToolLog::AsmrepToolLog(std::string file) : m_file(std::move(file)), m_previous(ZEMBLog::SetSink(this))
{
}

AsmrepToolLog::~AsmrepToolLog()
{
    ZEMBLog::SetSink(m_previous);
}

void AsmrepToolLog::Write(Level level, const std::string& message)
{
    // The reader's and writers' errors name their file themselves.
    const bool named = message.compare(0, m_file.size() + 1, m_file + ":") == 0;
    std::fprintf(stderr, "asmrep: %s%s%s%s\n", level == Warning ? "warning: " : "",
                 named ? "" : AsmrepShown(m_file).c_str(), named ? "" : ": ", AsmrepShown(message).c_str());
    m_reported = m_reported || level != Warning;
}
