// The definition graph of an opened assembly, read once through the
// assembly exporter: each definition once with its components, and how
// often the expanded tree uses it, counted over the graph rather than by
// walking every instance path. bom and diff both work on it, so shared
// sub-assemblies cost their size once however often they are used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AsmrepCommon.h"

struct AsmrepStructure {
    // A component of a definition (or of the file's root): one instance.
    struct Instance {
        std::string m_name;
        std::string m_id;
        int m_definition = -1; // index into m_definitions
        double m_matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    };
    // A distinct child definition of a parent and how many of the parent's
    // components use it.
    struct Use {
        int m_definition = -1;
        std::uint64_t m_count = 0;
    };
    struct Definition {
        std::string m_name;
        std::string m_qualifier;
        // The product's own id as the file stores it; unlike the qualifier
        // it carries no entity number where ids repeat.
        std::string m_productId;
        // Its name and description as stored: m_name shows the id where
        // the name is empty.
        std::string m_productName;
        std::string m_description;
        // The file that holds the definition, as the finder found it (or as
        // the reference names it when it was not found).
        std::string m_file;
        // The file name the referencing assembly stores for it, when it is
        // stored apart; "" for a definition in the same file.
        std::string m_storedReference;
        std::string m_ownBodyOf; // qualifier of the assembly whose own body this is
        bool m_subAssembly = false;
        // Its file is referenced but was not found: it stands in as a part.
        bool m_fileMissing = false;
        int m_modelIndex = -1; // in ZEMBStepAssemblyModel::Definitions()
        std::vector<Instance> m_components;
        std::vector<Use> m_uses; // in the order of the first component of each
        // How often the expanded tree holds this definition; saturates at
        // the largest 64-bit value (m_overflow is then set).
        std::uint64_t m_quantity = 0;
    };

    std::vector<Instance> m_roots;
    // The file's one root assembly, whose components m_roots are: only its
    // names are filled in. m_hasRoot is false for a file with several roots
    // or a single part, whose m_roots stand for the root products.
    Definition m_root;
    bool m_hasRoot = false;
    std::vector<Use> m_rootUses;
    // In the order a depth-first walk of the tree first meets them.
    std::vector<Definition> m_definitions;
    std::string m_unit; // the length unit's name, or "unknown"
    double m_toMillimetre = 1.0;
    bool m_overflow = false;
};

// Reads the structure of `exporter`'s assembly into `structure`.
void AsmrepReadStructure(ZEMBStepAssemblyExporter& exporter, AsmrepStructure& structure);

class AsmrepFinder;

// A referenced file that was not found, with the paths the finder tried.
struct AsmrepMissingFile {
    std::string m_stored;
    std::string m_referencedBy;
    std::vector<std::string> m_tried;
};

// The files `exporter`'s model references and the finder did not find.
std::vector<AsmrepMissingFile> AsmrepMissingFiles(const AsmrepFinder& finder, ZEMBStepAssemblyExporter& exporter);
// Says on standard error, once per referencing file and name, that each is
// missing and where it was looked for.
void AsmrepTellMissing(const std::vector<AsmrepMissingFile>& missing);
// Says on standard error what `structure`, read from `file`, lacks: the
// missing files, and a quantity beyond 64 bits, which the command then
// `treatedAs` ("shown", "compared") as the largest. True when anything is
// lacking, so that a command that still wrote what it read can exit with
// its failure status.
bool AsmrepTellIncomplete(const std::string& file, const AsmrepStructure& structure,
                          const std::vector<AsmrepMissingFile>& missing, const char* treatedAs);
