// The assembly importer of STEP documents: writes the target assembly as a
// STEP file whose parts are stored in files of their own beside it,
// referenced as external documents, with the source's product structure and
// placements. Part file paths come from GetPartSavePath with the assembly
// file's extension added (".step" or ".stp" as it is spelt, else ".stp"), the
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

struct ZEMBStepAssemblyDescription;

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
    // The extension of the part files: that of the assembly file when it is
    // a STEP one, so parts read like the assembly a user named.
    static std::string PartExtension(const std::string& assemblyFile);
    // The file of one part: its save path with `extension`, shortened when
    // the folder cannot hold so long a name, never one of `inputs`.
    std::string PartFile(ZEMBAssemblyExporter& exporter, const ZEMBIdentifier& definition, bool unicodeAllowed,
                         const std::vector<std::string>& inputs, const std::string& extension, ZEMBResult& result);
    // Phases of DoImport, in the order it runs them.
    bool AsciiNamesWanted(); // the user option; false when not set
    // The instances take the walk's transforms, which are let go of.
    void PlaceInstances(std::vector<ZEMBAssemblyComponentTransform>& transforms,
                        ZEMBStepAssemblyDescription& description) const;
    void DescribeUnit(ZEMBStepAssemblyDescription& description); // the target document's unit, if any
    // Each part's target type, save format and representations, from the part settings.
    void SetPartSettings(ZEMBAssemblyExporter& exporter, ZEMBStepSplitPlan& plan);
};
