#include "AsmrepToolLog.h"

#include <utility>

#include "AsmrepMessages.h"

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
    const std::string file = named ? std::string() : m_file;
    if (level == Warning) {
        AsmrepWarning(file, "%s", message.c_str());
    } else {
        AsmrepError(file, "%s", message.c_str());
    }
    m_reported = m_reported || level != Warning;
}
