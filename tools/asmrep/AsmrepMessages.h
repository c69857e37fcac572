// The one voice of asmrep on standard error, after bsdtar's lafe_warnc and
// lafe_errc: every error and warning is a line "asmrep: FILE: message" or
// "asmrep: warning: FILE: message" ("asmrep: message" when the message
// names its file itself, as the reader's do, or concerns none). File and
// message are escaped as all terminal text is (AsmrepShown), so that no
// path or name can cut the line or steer the terminal. The commands, the
// log sinks that show the reader's and the library's messages, and the
// command line's usage errors all print through it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#if defined(__GNUC__)
#define ASMREP_PRINTF(formatAt, firstAt) __attribute__((format(printf, formatAt, firstAt)))
#else
#define ASMREP_PRINTF(formatAt, firstAt)
#endif

// The line an error (or a warning) about `file` says, without its line
// break; an empty `file` names none.
std::string AsmrepMessageLine(bool warning, const std::string& file, const std::string& message);

// "asmrep: FILE: message", the message printf-formatted.
void AsmrepError(const std::string& file, const char* format, ...) ASMREP_PRINTF(2, 3);
// "asmrep: warning: FILE: message", the message printf-formatted.
void AsmrepWarning(const std::string& file, const char* format, ...) ASMREP_PRINTF(2, 3);
// A message that names its file itself, or concerns none.
void AsmrepError(const std::string& message);
void AsmrepWarning(const std::string& message);

// A command line, or a list of files it names, refused: "asmrep COMMAND:
// message", and the usage line under it unless `usage` is empty.
void AsmrepUsageError(const std::string& command, const std::string& message, const std::string& usage = "");

// What a command writes on standard output, printf-formatted: there, or
// into the capture of the in-process caller that runs it.
void AsmrepPrint(const char* format, ...) ASMREP_PRINTF(1, 2);
// The same for text made whole (a tree, a table), written as it stands.
void AsmrepPrintText(std::string_view text);

// What an in-process caller keeps of a command it runs on its own thread
// (Asmrep.h's calls): the error lines, without "asmrep: ", which still go to
// standard error as well, and what the command writes on standard output,
// which goes nowhere else.
struct AsmrepCapture {
    std::vector<std::string> m_errors;
    std::string m_output;
};

// Makes `capture` this thread's for as long as the object lives.
class AsmrepCaptureScope
{
public:
    explicit AsmrepCaptureScope(AsmrepCapture& capture);
    ~AsmrepCaptureScope();
    AsmrepCaptureScope(const AsmrepCaptureScope&) = delete;
    AsmrepCaptureScope& operator=(const AsmrepCaptureScope&) = delete;

private:
    AsmrepCapture* m_previous;
};
