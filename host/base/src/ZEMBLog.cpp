/*
 * Formats printf-style messages and passes them to the installed sink, or to standard error when
 * there is none. ZEMBWarning::Printf and ZEMBError::Printf both run through Format and
 * ZEMBLog::Write and differ only in the level.
 */
#include "ZEMBLog.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

ZEMBLogSink::~ZEMBLogSink() = default;

namespace
{

ZEMBLogSink* g_sink = nullptr;

#if defined(__GNUC__)
__attribute__((format(printf, 1, 0)))
#endif
std::string
Format(const char* format, va_list arguments)
{
    if (format == nullptr) {
        return std::string();
    }
    // The arguments are read twice, first to measure and then to write, and a va_list cannot be
    // used again after vsnprintf has consumed it.
    va_list copy;
    va_copy(copy, arguments);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A negative result is a formatting error; it gives an empty message, as an empty text does.
    if (n <= 0) {
        return std::string();
    }
    // vsnprintf writes a terminating zero that its result leaves out: "ab" gives 2 but needs 3.
    std::vector<char> buffer(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

} // namespace

ZEMBLogSink* ZEMBLog::SetSink(ZEMBLogSink* sink)
{
    ZEMBLogSink* previous = g_sink;
    g_sink = sink;
    return previous;
}

void ZEMBLog::Write(ZEMBLogSink::Level level, const std::string& message)
{
    if (g_sink != nullptr) {
        g_sink->Write(level, message);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", level == ZEMBLogSink::Warning ? "warning" : "error", message.c_str());
}

void ZEMBWarning::Printf(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string message = Format(format, arguments);
    va_end(arguments);
    ZEMBLog::Write(ZEMBLogSink::Warning, message);
}

void ZEMBError::Printf(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string message = Format(format, arguments);
    va_end(arguments);
    ZEMBLog::Write(ZEMBLogSink::Error, message);
}
