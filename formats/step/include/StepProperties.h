// What a STEP file states about each product definition beyond its
// structure: the geometric validation properties (volume, surface area,
// centroid), the material name and density, and the categories of its
// product, with every measure converted out of the file's own units. Read
// once per file by the assembly model beside the product structure; the
// tools show it per definition.
#pragma once

#include "StepFile.h"
#include "StepProductStructure.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct StepDefinitionProperties {
    std::optional<double> m_volume;                  // mm^3
    std::optional<double> m_area;                    // mm^2
    std::optional<std::array<double, 3>> m_centroid; // mm, in the definition's own coordinates
    // The distance accuracy the file states for the context of those
    // values, in mm; unset when it states none.
    std::optional<double> m_accuracy;
    // The values were stated for sub-shapes (SHAPE_ASPECT) only and are
    // their sum (the centroid weighted by volume).
    bool m_fromSubShapes = false;
    std::u16string m_material;
    std::optional<double> m_density; // kg/m^3
    // PRODUCT_RELATED_PRODUCT_CATEGORY names of its product, in file order.
    std::vector<std::u16string> m_categories;

    bool empty() const
    {
        return !m_volume && !m_area && !m_centroid && m_material.empty() && !m_density && m_categories.empty();
    }
};

class StepProperties
{
public:
    // Decodes only the PROPERTY_DEFINITION_REPRESENTATION and
    // PRODUCT_RELATED_PRODUCT_CATEGORY entities and what they refer to. A
    // property that cannot be read (a dangling reference, a unit that is
    // not one of length, mass or their products) is left out.
    static StepProperties read(const StepFile& file, const StepProductStructure& structure);

    // The properties of the PRODUCT_DEFINITION `definition`; nullptr when
    // the file states none.
    const StepDefinitionProperties* of(std::uint64_t definition) const;

private:
    std::unordered_map<std::uint64_t, StepDefinitionProperties> m_byDefinition;

    friend class StepPropertiesReader;
};
