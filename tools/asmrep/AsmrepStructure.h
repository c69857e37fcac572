// The structure of an opened assembly, read once through the assembly
// exporter: each definition once with its components, and what the
// expanded tree holds (instances and levels below each definition, how
// often each is used, the totals), counted over the graph rather than by
// walking every instance path. info, bom, report and diff are renderings
// of it, so two commands cannot disagree on a count, and shared
// sub-assemblies cost their size once however often they are used.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "AsmrepCommon.h"

class AsmrepFinder;

// A referenced file that was not found, with the paths the finder tried.
struct AsmrepMissingFile {
    std::string m_stored;
    std::string m_referencedBy;
    std::vector<std::string> m_tried;
};

struct AsmrepStructure {
    // A component of a definition (or of the file's root): one instance.
    struct Instance {
        std::string m_name;
        std::string m_id;
        int m_definition = -1; // index into m_definitions
        double m_matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        bool m_placed = false; // the exporter gave m_matrix
    };
    // A distinct child definition of a parent and how many of the parent's
    // components use it.
    struct Use {
        int m_definition = -1;
        std::uint64_t m_count = 0;
    };
    // What the file states of a definition beyond the structure, converted
    // to mm, kg and their products. Unset values are not stated.
    struct Properties {
        std::string m_definitionDescription; // PRODUCT_DEFINITION's own
        std::string m_revision;              // the formation's id
        std::string m_category;              // the product's categories, "; "-separated
        std::string m_material;
        std::optional<double> m_density;                 // kg/m^3
        std::optional<double> m_volume;                  // mm^3
        std::optional<double> m_area;                    // mm^2
        std::optional<std::array<double, 3>> m_centroid; // mm, in its own coordinates
        std::optional<double> m_accuracy;                // mm, stated for the values above
        bool m_fromSubShapes = false;                    // the sums of values stated for its solids
        // Volume times density, where both are stated.
        std::optional<double> Mass() const
        {
            if (m_volume && m_density) {
                return *m_volume * 1e-9 * *m_density;
            }
            return std::nullopt;
        }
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
        // A part's storage name as the exporter answers it (the file it was
        // read from, or the name its reference gives); "" for the others.
        std::string m_storage;
        std::string m_ownBodyOf; // qualifier of the assembly whose own body this is
        bool m_subAssembly = false;
        // Its file is referenced but was not found: it stands in as a part.
        bool m_fileMissing = false;
        int m_modelIndex = -1; // in ZEMBStepAssemblyModel::Definitions()
        Properties m_properties;
        std::vector<Instance> m_components;
        std::vector<Use> m_uses; // in the order of the first component of each
        // How often the expanded tree holds this definition.
        std::uint64_t m_quantity = 0;
        // Instances below one use of it, and the levels below it (0 for a
        // part).
        std::uint64_t m_instancesBelow = 0;
        int m_levelsBelow = 0;
        // Of a part whose geometry was compared (AsmrepFindIdentical): the
        // index of the first definition of its geometry, its own when it is
        // the first; -1 when not compared or without geometry.
        int m_identicalTo = -1;
    };
    // What info, bom and report show as the totals. The counts of the
    // expanded tree are held at the largest 64-bit value (AsmrepMultiplyAdd)
    // and are then lower bounds, which the flags say.
    struct Totals {
        std::uint64_t m_instances = 0;
        std::size_t m_uniqueParts = 0;
        std::size_t m_subAssemblies = 0;
        std::size_t m_definitions = 0;
        std::size_t m_roots = 0; // the top-level products of the file itself
        int m_depth = 0;
        std::size_t m_files = 0;
        bool m_instancesSaturated = false; // m_instances and some m_instancesBelow
        bool m_quantitySaturated = false;  // some m_quantity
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
    bool m_unitKnown = false;
    double m_toMillimetre = 1.0;
    // The code pages raw 8-bit names were read in, ", "-separated in file
    // order; "" when no file has such names.
    std::string m_encodings;
    // The same for the code pages \X\ escapes were read in, and for those
    // they look like where auto read them as ISO 8859-1.
    std::string m_escapeEncodings;
    std::string m_escapesDetected;
    Totals m_totals;
    // AsmrepFindIdentical() has compared the parts' geometry.
    bool m_identicalFound = false;
    // In the order of the model's missing references.
    std::vector<AsmrepMissingFile> m_missing;
};

// Reads the structure of `exporter`'s assembly into `structure`, with the
// files `finder` looked for and did not find. False with a one-line
// message in `error` when a sub-assembly contains itself; `structure` then
// holds what was read up to there.
bool AsmrepReadStructure(const AsmrepFinder& finder, ZEMBStepAssemblyExporter& exporter, AsmrepStructure& structure,
                         std::string& error);

// The names of the counts of `totals` that are held at the largest value,
// as info --json lists them: "instances", "quantity".
std::vector<std::string> AsmrepSaturatedCounts(const AsmrepStructure::Totals& totals);
// One line, for standard error and the report's problems, saying which
// counts of `totals` exceed 64 bits and that they are `treatedAs`
// ("shown", "compared") as the largest value; "" when none does.
std::string AsmrepSaturationMessage(const AsmrepStructure::Totals& totals, const char* treatedAs);

// Says on standard error, once per referencing file and name, that each is
// missing and where it was looked for.
void AsmrepTellMissing(const std::vector<AsmrepMissingFile>& missing);
// Says on standard error what `structure`, read from `file`, lacks: the
// missing files, and counts beyond 64 bits. True when anything is lacking,
// so that a command that still wrote what it read can exit with its
// failure status.
bool AsmrepTellIncomplete(const std::string& file, const AsmrepStructure& structure, const char* treatedAs);
