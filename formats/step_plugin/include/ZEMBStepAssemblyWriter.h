// The assembly importer of STEP documents: writes the target assembly as a
// STEP file whose parts are stored in files of their own beside it,
// referenced as external documents, with the source's product structure and
// placements. Part file paths come from GetPartSavePath (".stp" added), the
// part settings from the importer's user options, translations go through
// Scale. It writes over no file of the source model: the assembly file is
// refused, a part file takes the next free name; part file names too long
// for the file system are shortened and kept unique. The part files
// themselves are converted one by one afterwards (asmrep runs one
// `asmrep part` per part); the writer leaves the list of them, the split
// plan, in its target document.
#pragma once

#include <string>
#include <vector>

#include "ZEMBDefaultAssemblyImporter.h"

struct ZEMBStepSplitPart {
    std::string m_qualifier; // UTF-8 throughout
    std::string m_name;
    std::string m_storage;    // the source's storage name, if any
    std::string m_file;       // the part file to write
    std::string m_targetType; // from the part settings
    bool m_binary = true;
    std::string m_representations;
    bool m_renamed = false; // the file name differs from the source's name
    // The file an external reference names for this part, when it was not
    // found: the part's shape is not in the source that was read.
    std::string m_missingSource;
};

struct ZEMBStepSplitPlan {
    std::string m_assemblyFile;
    std::vector<ZEMBStepSplitPart> m_parts;
};

class ZEMBStepAssemblyWriter : public ZEMBDefaultAssemblyImporter
{
public:
    // Name of the user option that asks for ASCII part file names.
    static const char* const AsciiNamesOption;

    explicit ZEMBStepAssemblyWriter(ZEMBDocument& document);
    ~ZEMBStepAssemblyWriter() override;

protected:
    ZEMBResult DoImport(ZEMBExportRepresentation* exporter) override;

private:
    // The file of one part: its save path with ".stp", shortened when the
    // folder cannot hold so long a name, never one of `inputs`.
    std::string PartFile(ZEMBAssemblyExporter& exporter, const ZEMBIdentifier& definition, bool unicodeAllowed,
                         const std::vector<std::string>& inputs, ZEMBResult& result);
};

// Writes `text` to `path` so that the file appears complete or not at all:
// where the file system can, as a file without a name that is given its
// name once complete (nothing of the folder is locked meanwhile, so that
// many processes write into one folder side by side); else into a
// temporary file that is then renamed. The temporary lies in the folder's
// temporary area (ZEMBStepTemporaryArea) when the folder has one, else
// beside the file; its name is short whatever the length of `path`, is
// never taken over an existing file, and has the form
// ZEMBStepIsTemporaryName recognises, which no part file (".stp") has.
// A failed write removes its temporary; a killed one leaves it. The data
// reaches the disk before the name does, unless `flush` is false: the
// caller then flushes the file system itself before it relies on the file
// (asmrep split does so for its workers' parts, once for all of them).
bool ZEMBStepWriteFileAtomically(const std::string& path, const std::string& text, std::string& error,
                                 bool flush = true);

// The name of a folder's temporary area: a sub-folder that asmrep split
// makes in its output folder for the time of a run.
extern const char* const ZEMBStepTemporaryArea;
// True for the names of the temporaries ZEMBStepWriteFileAtomically makes.
bool ZEMBStepIsTemporaryName(const std::string& name);

// `stem` + `extension` as a file name that `folder` can hold: unchanged
// when it fits, else the start of `stem` (whole UTF-8 characters), "~" and
// eight hex digits of a hash of the whole stem, then `extension`.
std::string ZEMBStepFittingFileName(const std::string& folder, const std::string& stem, const std::string& extension);

// True when both paths name one existing file (the same device and file
// number), however they are spelt: hard links and symbolic links included.
bool ZEMBStepSameFile(const std::string& a, const std::string& b);
