// The files info, bom and locate read: FILE arguments and --files-from
// LIST, and the loop that runs the command's work once per file. Over
// several files each file's output is framed so that it can be told apart:
// a line naming the file before its text, JSON Lines (with a line that
// holds the error for a file that could not be read), or nothing for a
// table that names the assembly in a column of its own. The work renders
// one file as it would alone; with one FILE the output is that alone.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

struct AsmrepFileArguments {
    std::vector<std::string> m_files;
    std::string m_filesFrom; // "-" for standard input
    bool m_null = false;     // the list's names end in NUL, not in a line break
};

// FILE... and --files-from LIST with --null on `command`; FILE is needed
// unless --files-from is given.
void AsmrepAddFileArguments(CLI::App& command, AsmrepFileArguments& files);

enum class AsmrepFraming {
    kHeaders,   // "==> FILE <==" before each file's text, as head(1) writes
    kJsonLines, // one JSON document per line; {"file", "error"} for a failure
    kNone,      // the outputs one after another
};

// One file's turn in the loop. The work calls Begin before it writes to
// standard output and Fail, instead of writing anything, when the file
// cannot be read.
class AsmrepFileTurn
{
public:
    AsmrepFileTurn(const std::string& file, AsmrepFraming framing, bool several, bool& anyWritten);
    const std::string& File() const { return m_file; }
    // True when the output is framed: several FILE arguments, or a list.
    bool Several() const { return m_several; }
    // Writes the frame's line naming the file, when there is one; true for
    // the first file of the run that writes.
    bool Begin();
    // Says `message` (which names the file) on standard error, and in JSON
    // Lines writes it as the file's line; returns the failure's exit status.
    int Fail(const std::string& message);

private:
    const std::string& m_file;
    AsmrepFraming m_framing;
    bool m_several;
    bool& m_anyWritten;
    bool m_begun = false;
};

using AsmrepFileWork = std::function<int(AsmrepFileTurn& turn)>;

// Runs `work` for each file of `files` in order and returns the worst exit
// status of them (usage 2, failure 1, success 0). A list that cannot be
// read, or that holds a name that is not UTF-8, stops the run before any
// file is read. `command` names the command in those messages.
int AsmrepForEachFile(const std::string& command, const AsmrepFileArguments& files, AsmrepFraming framing,
                      const AsmrepFileWork& work);
