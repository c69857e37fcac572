// The framework's log while asmrep split or part converts: each message a
// line on standard error, prefixed with the tool and the file it concerns.
// The sink is installed for the lifetime of the object and the one before
// it put back afterwards.
#pragma once

#include <string>

#include "ZEMBLog.h"

class AsmrepToolLog : public ZEMBLogSink
{
public:
    explicit AsmrepToolLog(std::string file);
    ~AsmrepToolLog() override;
    AsmrepToolLog(const AsmrepToolLog&) = delete;
    AsmrepToolLog& operator=(const AsmrepToolLog&) = delete;

    void Write(Level level, const std::string& message) override;
    // An error was written: the caller adds no line of its own.
    bool Reported() const { return m_reported; }

private:
    bool m_reported = false;
    std::string m_file;
    ZEMBLogSink* m_previous;
};
