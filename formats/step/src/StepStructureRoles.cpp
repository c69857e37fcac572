// Sorts the entities of a file by the role they play in the product
// structure, and reads ahead on worker threads what the phases read of
// each (the digests).

#include "StepProductStructureBuilder.h"

namespace stepstructure
{

namespace
{

struct RoleName {
    std::string_view m_name;
    Role m_role;
};

// Subtypes are listed with their supertype: their first attributes are the
// supertype's, so the same positions are read for both.
constexpr RoleName kRoleNames[] = {
    {"PRODUCT", Role::Product},
    {"PRODUCT_DEFINITION_FORMATION", Role::Formation},
    {"PRODUCT_DEFINITION_FORMATION_WITH_SPECIFIED_SOURCE", Role::Formation},
    {"PRODUCT_DEFINITION", Role::Definition},
    {"PRODUCT_DEFINITION_WITH_ASSOCIATED_DOCUMENTS", Role::Definition},
    {"COMPOSITE_ASSEMBLY_DEFINITION", Role::Definition},
    {"COMPOSITE_ASSEMBLY_SEQUENCE_DEFINITION", Role::Definition},
    {"NEXT_ASSEMBLY_USAGE_OCCURRENCE", Role::Usage},
    {"PRODUCT_DEFINITION_SHAPE", Role::DefinitionShape},
    {"SHAPE_DEFINITION_REPRESENTATION", Role::ShapeDefinitionRepresentation},
    {"CONTEXT_DEPENDENT_SHAPE_REPRESENTATION", Role::ContextDependentShape},
    {"APPLIED_DOCUMENT_REFERENCE", Role::AppliedDocumentReference},
    {"APPLIED_EXTERNAL_IDENTIFICATION_ASSIGNMENT", Role::ExternalIdentification},
    {"PROPERTY_DEFINITION", Role::PropertyDefinition},
    {"PROPERTY_DEFINITION_REPRESENTATION", Role::PropertyDefinitionRepresentation},
    {"DOCUMENT_FILE", Role::DocumentFile},
};

} // namespace

Role roleOfName(std::string_view name)
{
    for (const auto& r : kRoleNames) {
        if (r.m_name == name)
            return r.m_role;
    }
    return Role::None;
}

std::string_view baseName(Role role)
{
    switch (role) {
    case Role::Product: return "PRODUCT";
    case Role::Formation: return "PRODUCT_DEFINITION_FORMATION";
    case Role::Definition: return "PRODUCT_DEFINITION";
    case Role::Usage: return "NEXT_ASSEMBLY_USAGE_OCCURRENCE";
    case Role::DefinitionShape: return "PRODUCT_DEFINITION_SHAPE";
    case Role::ShapeDefinitionRepresentation: return "SHAPE_DEFINITION_REPRESENTATION";
    case Role::ContextDependentShape: return "CONTEXT_DEPENDENT_SHAPE_REPRESENTATION";
    case Role::AppliedDocumentReference: return "APPLIED_DOCUMENT_REFERENCE";
    case Role::ExternalIdentification: return "APPLIED_EXTERNAL_IDENTIFICATION_ASSIGNMENT";
    case Role::PropertyDefinition: return "PROPERTY_DEFINITION";
    case Role::PropertyDefinitionRepresentation: return "PROPERTY_DEFINITION_REPRESENTATION";
    case Role::DocumentFile: return "DOCUMENT_FILE";
    case Role::None: break;
    }
    return {};
}

RoleDigestRule digestRule(Role role)
{
    switch (role) {
    case Role::Product: return {3, 3, {0, 1, 2}};
    case Role::Formation: return {3, 2, {0, 1}};
    case Role::Definition: return {3, 2, {0, 1}};
    case Role::Usage: return {5, 4, {0, 1, 2, 5}};
    case Role::DefinitionShape: return {3, 0, {}};
    case Role::ShapeDefinitionRepresentation: return {2, 0, {}};
    case Role::ContextDependentShape: return {2, 0, {}};
    case Role::PropertyDefinition: return {3, 0, {}};
    default: break;
    }
    return {};
}

void StepProductStructureBuilder::digest(std::string_view body, Role role, StepEntityScan& scan, Digest& d) const
{
    if (!scan.scan(body, m_file.options().m_maxNesting))
        return;
    const ScannedEntity e{scan};
    const auto* p = attributes(e, role);
    const RoleDigestRule rule = digestRule(role);
    if (p == nullptr || p->size() < rule.m_minCount ||
        (role == Role::Definition && e.part("PRODUCT_DEFINITION_WITH_ASSOCIATED_DOCUMENTS") != nullptr)) {
        return;
    }
    d.m_size = static_cast<std::uint8_t>(p->size());
    for (std::size_t k = 0; k < Digest::kKept && k < p->size(); ++k) {
        d.m_kinds[k] = (*p)[k].kind();
        d.m_references[k] = (*p)[k].m_reference;
    }
    std::size_t texts = 0;
    for (std::size_t t = 0; t < rule.m_textCount; ++t) {
        const std::size_t k = rule.m_texts[t];
        if (k < p->size()) {
            d.m_text += (*p)[k].decodedString(m_file.options().m_legacyEncoding);
            // Texts of 4 G characters are left to the slow way.
            if (d.m_text.size() > 0xFFFFFFFFu) {
                d.m_text = std::u16string();
                return;
            }
            d.m_textIndex[texts] = static_cast<std::uint8_t>(k);
            d.m_textEnd[texts++] = static_cast<std::uint32_t>(d.m_text.size());
        }
    }
    d.m_fast = true;
}

void StepProductStructureBuilder::digestRoles(std::initializer_list<Role> roles)
{
    std::vector<std::pair<Role, std::uint32_t>> work;
    for (const Role r : roles) {
        auto& digests = m_digests[static_cast<std::size_t>(r)];
        digests.assign(m_byRole[static_cast<std::size_t>(r)].size(), Digest());
        for (std::size_t k = 0; k < digests.size(); ++k)
            work.emplace_back(r, static_cast<std::uint32_t>(k));
    }
    // In file order, so that each worker sweeps forward over its part of the file.
    const auto idOf = [&](const std::pair<Role, std::uint32_t>& w) {
        return m_byRole[static_cast<std::size_t>(w.first)][w.second];
    };
    std::sort(work.begin(), work.end(), [&](const auto& a, const auto& b) { return idOf(a) < idOf(b); });
    parallelSlices(m_file, work.size(), [&](std::size_t begin, std::size_t end, std::size_t) {
        StepEntityScan scan;
        PageSweep sweep(m_file);
        for (std::size_t k = begin; k < end; ++k) {
            const auto [r, slot] = work[k];
            digest(sweep.body(idOf(work[k])), r, scan, m_digests[static_cast<std::size_t>(r)][slot]);
        }
    });
}

void StepProductStructureBuilder::classifyEntities()
{
    m_roleOfType.assign(m_file.typeCount(), Role::None);
    for (std::size_t t = 0; t < m_file.typeCount(); ++t) {
        for (const auto& part : m_file.type(static_cast<std::uint32_t>(t)).m_parts) {
            const Role r = roleOfName(part);
            // PRODUCT_DEFINITION_SHAPE is a kind of PROPERTY_DEFINITION; the
            // more specific role wins in complex instances.
            if (r != Role::None && (m_roleOfType[t] == Role::None || m_roleOfType[t] == Role::PropertyDefinition)) {
                m_roleOfType[t] = r;
            }
        }
    }
    m_byRole.assign(static_cast<std::size_t>(Role::DocumentFile) + 1, {});
    {
        std::vector<std::uint8_t> wanted(m_roleOfType.size(), 0);
        for (std::size_t t = 0; t < wanted.size(); ++t)
            wanted[t] = m_roleOfType[t] != Role::None;
        for (const auto id : m_file.entitiesOfTypes(wanted))
            m_byRole[static_cast<std::size_t>(m_roleOfType[m_file.typeIndexOf(id)])].push_back(id);
    }

    m_digests.resize(m_byRole.size());
    digestRoles({Role::Product, Role::Formation, Role::Definition, Role::Usage, Role::DefinitionShape,
                 Role::ShapeDefinitionRepresentation, Role::ContextDependentShape, Role::PropertyDefinition});
}

} // namespace stepstructure
