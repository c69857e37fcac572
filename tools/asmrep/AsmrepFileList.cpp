#include "AsmrepFileList.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "AsmrepCommandLine.h"
#include "AsmrepCommon.h"
#include "AsmrepJson.h"
#include "StepText.h"
#include "AsmrepMessages.h"

namespace
{

// The whole of LIST, or of standard input for "-"; false with the reason
// in `error`.
bool ReadList(const std::string& list, std::string& text, std::string& error)
{
    const bool standardInput = list == "-";
    std::FILE* in = standardInput ? stdin : std::fopen(list.c_str(), "rb");
    if (in == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    char block[65536];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, in)) > 0) {
        text.append(block, got);
    }
    const bool failed = std::ferror(in) != 0;
    if (failed) {
        error = std::strerror(errno);
    }
    if (!standardInput) {
        std::fclose(in);
    }
    return !failed;
}

} // namespace

void AsmrepAddFileArguments(CLI::App& command, AsmrepFileArguments& files)
{
    CLI::Option* file = command
                            .add_option("FILE", files.m_files,
                                        "the STEP files to read, one after another; over several the output names "
                                        "each file")
                            ->required()
                            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    CLI::Option* list =
        command
            .add_option(
                "--files-from", files.m_filesFrom,
                "the files to read, one name a line, after any FILE (- for standard input; the output then names "
                "each file, as for several FILE arguments)")
            ->type_name("LIST")
            ->check(AsmrepNotEmpty())
            // A list stands in for FILE; options' callbacks run before the
            // required ones are checked.
            ->each([file](const std::string&) { file->required(false); });
    command
        .add_flag("--null", files.m_null,
                  "the names of --files-from LIST end in a NUL byte, as find -print0 writes them, not in a line "
                  "break")
        ->needs(list);
    command.footer(command.get_footer() + "; over several files the worst status of any of them");
}

AsmrepFileTurn::AsmrepFileTurn(const std::string& file, AsmrepFraming framing, bool several, bool& anyWritten)
    : m_file(file), m_framing(framing), m_several(several), m_anyWritten(anyWritten)
{
}

bool AsmrepFileTurn::Begin()
{
    if (m_begun) {
        return false;
    }
    m_begun = true;
    const bool first = !m_anyWritten;
    m_anyWritten = true;
    if (m_several && m_framing == AsmrepFraming::kHeaders) {
        AsmrepPrint("%s==> %s <==\n", first ? "" : "\n", AsmrepShown(m_file).c_str());
    }
    return first;
}

int AsmrepFileTurn::Fail(const std::string& message)
{
    std::fflush(stdout);
    AsmrepError(message);
    if (m_several && m_framing == AsmrepFraming::kJsonLines) {
        AsmrepJson line;
        line["file"] = m_file;
        line["error"] = message;
        AsmrepPrint("%s\n", AsmrepJsonText(line).c_str());
        std::fflush(stdout);
    }
    return kExitFailure;
}

int AsmrepForEachFile(const std::string& command, const AsmrepFileArguments& files, AsmrepFraming framing,
                      const AsmrepFileWork& work)
{
    std::vector<std::string> names = files.m_files;
    if (!files.m_filesFrom.empty()) {
        std::string text;
        std::string error;
        if (!ReadList(files.m_filesFrom, text, error)) {
            AsmrepUsageError("asmrep " + command, "cannot read --files-from " + files.m_filesFrom + ": " + error);
            return kExitFailure;
        }
        // Empty entries (a last line break, a blank line) name nothing.
        const char end = files.m_null ? '\0' : '\n';
        std::size_t start = 0;
        std::size_t entry = 0;
        while (start < text.size()) {
            std::size_t stop = text.find(end, start);
            if (stop == std::string::npos) {
                stop = text.size();
            }
            const std::string name = text.substr(start, stop - start);
            start = stop + 1;
            ++entry;
            if (name.empty()) {
                continue;
            }
            // As on the command line: a name in another code page would
            // name another file once read as the framework's text.
            if (!stepBytesAreUtf8(name)) {
                AsmrepUsageError("asmrep " + command, "--files-from " + files.m_filesFrom + ": name " +
                                                          std::to_string(entry) + ", '" + AsmrepBytesShown(name) +
                                                          "', is not UTF-8; asmrep takes file names in UTF-8");
                return kExitUsage;
            }
            names.push_back(name);
        }
    }
    const bool several = names.size() > 1 || !files.m_filesFrom.empty();
    bool anyWritten = false;
    int worst = kExitOk;
    for (const std::string& name : names) {
        AsmrepFileTurn turn(name, framing, several, anyWritten);
        const int status = work(turn);
        std::fflush(stdout);
        worst = std::max(worst, status);
    }
    return worst;
}
