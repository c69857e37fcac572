#include "AsmrepMessages.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "AsmrepCommon.h"

namespace
{

thread_local AsmrepCapture* t_capture = nullptr;

// A va_list form of the printf-like callers below: the format they were
// checked against is passed on.
std::string Formatted(const char* format, va_list arguments) ASMREP_PRINTF(1, 0);
std::string Formatted(const char* format, va_list arguments)
{
    va_list again;
    va_copy(again, arguments);
    const int size = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    if (size <= 0) {
        return std::string();
    }
    std::vector<char> text(static_cast<std::size_t>(size) + 1);
    std::vsnprintf(text.data(), text.size(), format, arguments);
    return std::string(text.data(), static_cast<std::size_t>(size));
}

void Print(bool warning, const std::string& file, const std::string& message)
{
    const std::string line = AsmrepMessageLine(warning, file, message);
    if (t_capture != nullptr && !warning) {
        t_capture->m_errors.push_back(line.substr(std::string("asmrep: ").size()));
    }
    std::fputs((line + "\n").c_str(), stderr);
}

} // namespace

std::string AsmrepMessageLine(bool warning, const std::string& file, const std::string& message)
{
    return std::string("asmrep: ") + (warning ? "warning: " : "") + (file.empty() ? "" : AsmrepShown(file) + ": ") +
           AsmrepShown(message);
}

void AsmrepError(const std::string& file, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const std::string message = Formatted(format, arguments);
    va_end(arguments);
    Print(false, file, message);
}

void AsmrepWarning(const std::string& file, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const std::string message = Formatted(format, arguments);
    va_end(arguments);
    Print(true, file, message);
}

void AsmrepError(const std::string& message)
{
    Print(false, std::string(), message);
}

void AsmrepWarning(const std::string& message)
{
    Print(true, std::string(), message);
}

void AsmrepUsageError(const std::string& command, const std::string& message, const std::string& usage)
{
    if (t_capture != nullptr) {
        t_capture->m_errors.push_back(command + ": " + AsmrepShown(message));
    }
    const std::string text =
        command + ": " + AsmrepShown(message) + "\n" + (usage.empty() ? std::string() : "usage: " + usage + "\n");
    std::fputs(text.c_str(), stderr);
}

void AsmrepPrint(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const std::string text = Formatted(format, arguments);
    va_end(arguments);
    if (t_capture != nullptr) {
        t_capture->m_output += text;
    } else {
        std::fputs(text.c_str(), stdout);
    }
}

void AsmrepPrintText(std::string_view text)
{
    if (t_capture != nullptr) {
        t_capture->m_output += text;
    } else {
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
}

AsmrepCaptureScope::AsmrepCaptureScope(AsmrepCapture& capture) : m_previous(t_capture)
{
    t_capture = &capture;
}

AsmrepCaptureScope::~AsmrepCaptureScope()
{
    t_capture = m_previous;
}
