#include "AsmrepCommon.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "AsmrepMessages.h"
#include "ZEMBLog.h"

#if defined(_WIN32)
#include <io.h>
#define ASMREP_ISATTY _isatty
#define ASMREP_FILENO _fileno
#else
#include <unistd.h>
#define ASMREP_ISATTY isatty
#define ASMREP_FILENO fileno
#endif

namespace
{

// The reader's warnings (a placement it could not read, say) shown as
// asmrep shows its own, unless the command has taken the log itself.
class OpenLog : public ZEMBLogSink
{
public:
    OpenLog() : m_previous(ZEMBLog::SetSink(this)) {}
    ~OpenLog() override { ZEMBLog::SetSink(m_previous); }
    OpenLog(const OpenLog&) = delete;
    OpenLog& operator=(const OpenLog&) = delete;
    void Write(Level level, const std::string& message) override
    {
        if (m_previous != nullptr) {
            m_previous->Write(level, message);
            return;
        }
        if (level == Warning) {
            AsmrepWarning(message);
        } else {
            AsmrepError(message);
        }
    }

private:
    ZEMBLogSink* m_previous;
};

} // namespace

bool AsmrepOpen(const std::string& path, const ZEMBStepModelOptions& options, AsmrepAssembly& assembly,
                std::string& error)
{
    OpenLog log;
    ZEMBDocumentFactory& factory = ZEMBDocumentFactory::Global();
    if (!factory.IsRegistered(ZEMBString("STEP"))) {
        ZEMBStepRegister(factory);
    }
    ZEMBDocument* created = nullptr;
    if (factory.CreateDocument(ZEMBString("STEP"), nullptr, created, false) != ZEMB_S_OK || created == nullptr) {
        error = path + ": cannot create a STEP document";
        return false;
    }
    assembly.m_document = ZEMBDocumentHandle(created);
    created->SetFilePath(ZEMBFilePath(ZEMBString(path.c_str())));
    ZEMBStepDocument* document = assembly.Document();
    if (!document->Load(options)) {
        error = document->LoadError();
        return false;
    }
    ZEMBExportRepresentation* exporter = nullptr;
    if (document->CreateExporter(ZEMBRepType("Assembly"), nullptr, exporter) != ZEMB_S_OK || exporter == nullptr) {
        error = path + ": cannot read the assembly";
        return false;
    }
    assembly.m_exporter = ZEMBHandle<ZEMBExportRepresentation>(exporter);
    exporter->LowerReference();
    return true;
}

std::vector<std::string> AsmrepInputsOf(const AsmrepAssembly& assembly)
{
    std::vector<std::string> inputs;
    if (assembly.Document() != nullptr && assembly.Document()->Model() != nullptr) {
        for (const ZEMBStepAssemblyModel::File& file : assembly.Document()->Model()->Files()) {
            inputs.push_back(file.m_path);
        }
    }
    return inputs;
}

bool AsmrepReadFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return true;
}

bool AsmrepStepFileComplete(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return false;
    }
    std::streamoff size = in.tellg();
    if (size < 20) {
        return false;
    }
    std::streamoff tail = std::min<std::streamoff>(size, 64);
    in.seekg(size - tail);
    std::string end(static_cast<std::size_t>(tail), '\0');
    in.read(&end[0], tail);
    return end.find("END-ISO-10303-21;") != std::string::npos;
}

// A last percentage of -1 means that nothing has been drawn yet, so the first call of Advance
// draws even at 0% and the destructor has no line to clear without it.
AsmrepProgress::AsmrepProgress(const char* label, std::size_t total, std::size_t worthShowing)
    : m_label(label), m_total(total),
      m_enabled(total >= worthShowing && total > 0 && ASMREP_ISATTY(ASMREP_FILENO(stderr)) != 0), m_lastPercent(-1)
{
}

AsmrepProgress::~AsmrepProgress()
{
    if (m_enabled && m_lastPercent >= 0) {
        // Returns to the start of the line and erases it, so later output does not mix with the
        // bar.
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
}

void AsmrepProgress::Advance(std::size_t done)
{
    if (!m_enabled || m_total == 0) {
        return;
    }
    int percent = static_cast<int>(done * 100 / m_total);
    // Redrawing on a new percentage alone limits the output to about a hundred writes however many
    // steps there are. With 1000 of 4000 done, percent is 25, and 7 marks and 23 blanks fill the
    // 30 places. `done` is expected not to pass the total.
    if (percent == m_lastPercent) {
        return;
    }
    m_lastPercent = percent;
    int filled = percent * 30 / 100;
    std::fprintf(stderr, "\r%s [%.*s%*s] %3d%% (%zu/%zu)", m_label, filled, "##############################",
                 30 - filled, "", percent, done, m_total);
    std::fflush(stderr);
}

std::string AsmrepUtf8(const ZEMBString& text)
{
    return text.toUtf8();
}

ZEMBString AsmrepText(const std::string& text)
{
    ZEMBString result;
    std::size_t start = 0;
    for (;;) {
        // c_str() ends at a NUL, so the text is converted in pieces between NULs and each NUL is
        // appended by itself: "a", NUL, "b" takes two rounds.
        std::size_t zero = text.find('\0', start);
        result = result + ZEMBString(text.substr(start, zero - start).c_str());
        if (zero == std::string::npos) {
            return result;
        }
        result = result + ZEMBString(u'\0');
        start = zero + 1;
    }
}

namespace
{

// The code point of the three-byte UTF-8 sequence at `text[i]` when it is
// one a terminal acts on instead of showing: the line and paragraph
// separators (U+2028, U+2029) and the bidirectional controls (U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), which reorder the
// rest of the line as shown. 0 otherwise.
unsigned ActingCodePoint(const std::string& text, std::size_t i)
{
    const auto at = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    if (at(0) == 0xD8 && at(1) == 0x9C) {
        return 0x061C;
    }
    if (at(0) != 0xE2 || (at(1) != 0x80 && at(1) != 0x81) || (at(2) & 0xC0) != 0x80) {
        return 0;
    }
    const unsigned code = 0x2000u | ((at(1) & 0x3Fu) << 6) | (at(2) & 0x3Fu);
    const bool acting =
        code == 0x200E || code == 0x200F || (code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
    return acting ? code : 0;
}

} // namespace

std::string AsmrepBytesShown(const std::string& bytes)
{
    std::string shown;
    char escape[8];
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            shown += escape;
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string AsmrepShown(const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    char escape[16]; // room for any value the format could be given
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        const unsigned acting = c >= 0xD8 ? ActingCodePoint(text, i) : 0;
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            shown += escape;
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            std::snprintf(escape, sizeof escape, "\\u%04X", next);
            shown += escape;
            ++i;
        } else if (acting != 0) {
            std::snprintf(escape, sizeof escape, "\\u%04X", acting);
            shown += escape;
            i += acting == 0x061C ? 1 : 2;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

std::string AsmrepDisplayPath(const std::string& path)
{
#if defined(_WIN32)
    return path;
#else
    std::string display = path;
    std::replace(display.begin(), display.end(), '\\', '/');
    // Dots are resolved by text alone, without asking the file system: "a\..\b.stp" becomes
    // "b.stp".
    if (display.find("/..") != std::string::npos || display.find("/./") != std::string::npos) {
        display = std::filesystem::path(display).lexically_normal().string();
    }
    return display;
#endif
}

std::string AsmrepCanonicalPath(const std::string& path)
{
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    return error ? path : canonical.string();
}

std::string AsmrepFinderPath(const std::string& path)
{
#if defined(_WIN32)
    return path;
#else
    // The path finder walks up a directory at its "\" separators only;
    // the host maps them back to "/" when it asks the file system.
    std::string text = path;
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
#endif
}

std::string AsmrepPad(const std::string& text, std::size_t width)
{
    std::size_t units = 0;
    for (unsigned char c : text) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte
        // letter padded to 3 gets two blanks. Longer text is returned uncut.
        units += (c & 0xC0) != 0x80 ? 1 : 0;
    }
    return units >= width ? text : text + std::string(width - units, ' ');
}
