// Shared pieces of the asmrep commands: exit statuses, opening a STEP
// document through the framework's document factory, and the progress bar.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ZEMBDocument.h"
#include "ZEMBStepAssemblyExporter.h"
#include "ZEMBStepDocument.h"

// Exit statuses: 0 success, 1 a failure on the user's data (missing files,
// malformed input), 2 a usage error.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// An opened STEP document with its assembly exporter; both are released
// with the object.
struct AsmrepAssembly {
    ZEMBDocumentHandle m_document;
    ZEMBHandle<ZEMBExportRepresentation> m_exporter;
    ZEMBStepAssemblyExporter* Exporter() const { return static_cast<ZEMBStepAssemblyExporter*>(m_exporter.Get()); }
    ZEMBStepDocument* Document() const { return static_cast<ZEMBStepDocument*>(m_document.Get()); }
};

// Opens `path` as a STEP document; on failure `error` holds a one-line
// message that names the file and the place.
bool AsmrepOpen(const std::string& path, const ZEMBStepModelOptions& options, AsmrepAssembly& assembly,
                std::string& error);
// Every file the opened `assembly` was read from: none of them is written
// over.
std::vector<std::string> AsmrepInputsOf(const AsmrepAssembly& assembly);

// The whole of the file `path`, byte for byte; false when it cannot be read.
bool AsmrepReadFile(const std::string& path, std::string& text);
// True when the STEP file `path` is there and ends like one: our files are
// renamed into place when complete, so anything else is a leftover of
// something that went wrong.
bool AsmrepStepFileComplete(const std::string& path);

// A progress bar on standard error, shown only when it is a terminal and
// the work is long enough to be worth it.
class AsmrepProgress
{
public:
    // Shown only for at least `worthShowing` steps.
    AsmrepProgress(const char* label, std::size_t total, std::size_t worthShowing = 2000);
    ~AsmrepProgress();
    void Advance(std::size_t done);

private:
    const char* m_label;
    std::size_t m_total;
    bool m_enabled;
    int m_lastPercent;
};

std::string AsmrepUtf8(const ZEMBString& text);
// The framework's text of UTF-8 `text`, NUL characters included.
ZEMBString AsmrepText(const std::string& text);
// `text` as a line of text output may show it: control characters (C0,
// DEL and C1, NUL included) written as \xHH or \u00HH, the line and
// paragraph separators and the bidirectional controls (U+2028, U+202E ...)
// as \uHHHH, so that a name can neither cut the output, nor steer the
// terminal, nor reorder the line it is shown in. A backslash stays as it
// is: applied twice, the result is the same.
std::string AsmrepShown(const std::string& text);
// Bytes that are not UTF-8 (a file name in an old code page), each byte
// outside printable ASCII as \xHH, as the command line shows an argument
// it refuses.
std::string AsmrepBytesShown(const std::string& bytes);
// POSIX display form of a path the path finder built with "\".
std::string AsmrepDisplayPath(const std::string& path);
// A directory given on the command line in the form the path finder walks.
std::string AsmrepFinderPath(const std::string& path);
// `path` absolute, with links and dots resolved as far as it exists, so
// that two names of one file compare equal; `path` itself when that fails.
std::string AsmrepCanonicalPath(const std::string& path);
// `text` padded with blanks to `width` characters (not bytes).
std::string AsmrepPad(const std::string& text, std::size_t width);
