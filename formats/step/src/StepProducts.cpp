// The tree of the structure: products, their formations and definitions,
// the usages that put one definition in another, and the shape
// representations of each definition.

#include "StepProductStructureBuilder.h"

namespace stepstructure
{

bool StepProductStructureBuilder::readProducts(StepProductStructure& out)
{
    StepEntityScan scan;
    out.m_products.reserve(ofRole(Role::Product).size());
    if (!forEachOfRole(Role::Product, scan, [&](std::uint64_t id, const auto&, const auto& p) {
            out.m_productIndex.emplace(id, out.m_products.size());
            out.m_products.push_back(StepProduct{id, text(p, 0), text(p, 1), text(p, 2)});
            return true;
        })) {
        return false;
    }
    out.m_formations.reserve(ofRole(Role::Formation).size());
    if (!forEachOfRole(Role::Formation, scan, [&](std::uint64_t id, const auto&, const auto& p) {
            std::uint64_t product = 0;
            if (!reference(id, p, 2, Role::Product, product))
                return false;
            out.m_formations.push_back(StepFormation{id, text(p, 0), text(p, 1), product});
            return true;
        })) {
        return false;
    }
    out.m_definitions.reserve(ofRole(Role::Definition).size());
    if (!forEachOfRole(Role::Definition, scan, [&](std::uint64_t id, const auto& e, const auto& p) {
            std::uint64_t formation = 0;
            if (!reference(id, p, 2, Role::Formation, formation))
                return false;
            StepDefinition d;
            d.m_entityId = id;
            d.m_id = text(p, 0);
            d.m_description = text(p, 1);
            d.m_formation = formation;
            d.m_product = out.m_formations[slotIn(formation, Role::Formation)].m_product;
            // documents_associated: attribute 5 of the subtype, or the only
            // attribute of its part in a complex instance.
            if (const auto* part = e.part("PRODUCT_DEFINITION_WITH_ASSOCIATED_DOCUMENTS")) {
                const std::size_t at = e.complex() ? 0 : 4;
                if (part->size() > at) {
                    forEachItem((*part)[at], [&](const auto& v) {
                        if (v.isReference())
                            m_associatedDocuments[id].push_back(v.reference());
                        return true;
                    });
                }
            }
            out.m_definitionIndex.emplace(id, out.m_definitions.size());
            out.m_definitions.push_back(std::move(d));
            return true;
        })) {
        return false;
    }
    return true;
}

bool StepProductStructureBuilder::readUsages(StepProductStructure& out)
{
    StepEntityScan scan;
    out.m_usages.reserve(ofRole(Role::Usage).size());
    if (!forEachOfRole(Role::Usage, scan, [&](std::uint64_t id, const auto&, const auto& p) {
            StepUsage u;
            if (!reference(id, p, 3, Role::Definition, u.m_parent) ||
                !reference(id, p, 4, Role::Definition, u.m_child)) {
                return false;
            }
            u.m_entityId = id;
            u.m_id = text(p, 0);
            u.m_name = text(p, 1);
            u.m_description = text(p, 2);
            u.m_referenceDesignator = text(p, 5);
            out.m_definitions[slotIn(u.m_parent, Role::Definition)].m_children.push_back(out.m_usages.size());
            out.m_usages.push_back(std::move(u));
            return true;
        })) {
        return false;
    }
    return true;
}

bool StepProductStructureBuilder::readShapes(StepProductStructure& out)
{
    StepEntityScan scan;
    m_shapeTarget.assign(ofRole(Role::DefinitionShape).size(), 0);
    if (!forEachOfRole(Role::DefinitionShape, scan, [&](std::uint64_t id, const auto&, const auto& p) {
            m_shapeTarget[slotIn(id, Role::DefinitionShape)] = optionalReference(p, 2);
            return true;
        })) {
        return false;
    }
    if (!forEachOfRole(Role::ShapeDefinitionRepresentation, scan, [&](std::uint64_t, const auto&, const auto& p) {
            // Shapes of usages and of other things carry no representation of a definition.
            const auto definition = targetSlot(shapeTarget(optionalReference(p, 0)), Role::Definition);
            const auto rep = optionalReference(p, 1);
            if (definition != kNoSlot && rep != 0)
                out.m_definitions[definition].m_shapeRepresentations.push_back(rep);
            return true;
        })) {
        return false;
    }
    return true;
}

} // namespace stepstructure
