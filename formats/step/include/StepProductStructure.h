// The assembly structure of a STEP file: products, their definitions,
// the assembly usages between definitions with the placement of each
// component, length units and references to parts kept in other files.
// Built once from an indexed StepFile; it decodes only the entities the
// structure needs. The assembly exporter and asmrep read it.
#pragma once

#include "StepFile.h"
#include "StepResult.h"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// Row-major 4x4 matrix acting on column vectors: p_parent = M * p_child.
using StepMatrix4 = std::array<double, 16>;

inline constexpr StepMatrix4 kStepIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

struct StepLengthUnit {
    std::string m_name = "millimetre"; // "millimetre", "centimetre", "metre", "inch", ...
    double m_toMillimetre = 1.0;
    bool m_known = false; // false when the file states no length unit
};

struct StepProduct {
    std::uint64_t m_entityId = 0;
    std::u16string m_id;
    std::u16string m_name;
    std::u16string m_description;
};

struct StepFormation {
    std::uint64_t m_entityId = 0;
    std::u16string m_id;
    std::u16string m_description;
    std::uint64_t m_product = 0; // entity id of the PRODUCT
};

struct StepDefinition {
    std::uint64_t m_entityId = 0;
    std::u16string m_id;
    std::u16string m_description;
    std::uint64_t m_formation = 0;                     // entity id of the formation
    std::uint64_t m_product = 0;                       // entity id of the PRODUCT
    std::vector<std::size_t> m_children;               // indices into usages(), in file order
    std::vector<std::uint64_t> m_shapeRepresentations; // through PRODUCT_DEFINITION_SHAPE
    StepLengthUnit m_lengthUnit;
    // Name of the file holding this definition when it is an external
    // reference (UTF-8, as written, relative to the referencing file).
    std::string m_externalFile;
    std::uint64_t m_externalDocument = 0; // DOCUMENT_FILE entity id, 0 when none

    bool isAssembly() const { return !m_children.empty(); }
};

struct StepUsage {
    std::uint64_t m_entityId = 0;
    std::u16string m_id;
    std::u16string m_name;
    std::u16string m_description;
    std::u16string m_referenceDesignator;
    std::uint64_t m_parent = 0; // PRODUCT_DEFINITION entity ids
    std::uint64_t m_child = 0;
    // Child coordinates to parent coordinates, in the parent's length unit.
    StepMatrix4 m_transform = kStepIdentity;
    bool m_hasPlacement = false; // false: no placement found, identity used
};

// A usage whose placement could not be read as the file states it: the
// reason, and what was taken instead. Tools show these as warnings.
struct StepPlacementWarning {
    std::uint64_t m_usage = 0; // NEXT_ASSEMBLY_USAGE_OCCURRENCE entity id
    std::string m_message;
};

namespace stepstructure
{
class StepProductStructureBuilder;
}

class StepProductStructure
{
public:
    static StepResult<StepProductStructure> build(const StepFile& file);

    const std::vector<StepProduct>& products() const { return m_products; }
    const std::vector<StepFormation>& formations() const { return m_formations; }
    const std::vector<StepDefinition>& definitions() const { return m_definitions; }
    const std::vector<StepUsage>& usages() const { return m_usages; }
    // In usage entity order.
    const std::vector<StepPlacementWarning>& placementWarnings() const { return m_placementWarnings; }

    const StepDefinition* definition(std::uint64_t entityId) const;
    const StepProduct* product(std::uint64_t entityId) const;
    const StepProduct* productOf(const StepDefinition& definition) const { return product(definition.m_product); }
    // Definitions that are no usage's child, in file order.
    std::vector<const StepDefinition*> roots() const;
    std::vector<const StepUsage*> children(const StepDefinition& definition) const;
    // Unit of the first root's shape, or of the first definition that has one.
    StepLengthUnit lengthUnit() const { return m_lengthUnit; }

private:
    std::vector<StepProduct> m_products;
    std::vector<StepFormation> m_formations;
    std::vector<StepDefinition> m_definitions;
    std::vector<StepUsage> m_usages;
    std::vector<StepPlacementWarning> m_placementWarnings;
    std::unordered_map<std::uint64_t, std::size_t> m_definitionIndex;
    std::unordered_map<std::uint64_t, std::size_t> m_productIndex;
    StepLengthUnit m_lengthUnit;

    friend class stepstructure::StepProductStructureBuilder;
};
