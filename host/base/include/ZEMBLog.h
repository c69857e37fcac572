// The framework's log. Messages go to standard error unless a sink is
// installed; tests and tools install one to capture them.
#pragma once

#include <string>

#include "ZEMBBaseExport.h"

class ZEMB_BASE_API ZEMBLogSink
{
public:
    enum Level { Warning, Error };
    virtual ~ZEMBLogSink();
    virtual void Write(Level level, const std::string& message) = 0;
};

class ZEMB_BASE_API ZEMBLog
{
public:
    // Installs `sink` (null: standard error) and returns the previous one.
    // Not owned.
    static ZEMBLogSink* SetSink(ZEMBLogSink* sink);
    static void Write(ZEMBLogSink::Level level, const std::string& message);
};

class ZEMB_BASE_API ZEMBWarning
{
public:
    static void Printf(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 1, 2)))
#endif
        ;
};

class ZEMB_BASE_API ZEMBError
{
public:
    static void Printf(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 1, 2)))
#endif
        ;
};
